#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QString>

#include <functional>
#include <memory>

#include "terminal/BackgroundSpeech.h"
#include "terminal/ChannelBuffers.h"
#include "terminal/ReviewKeys.h"
#include "window/SpeechSettings.h"
#include "window/StorageNotices.h"

class QAction;
class QMenu;
class QWidget;
class TTerminalView;

// Playing by ear, in the window: the review keys, the channel buffers and
// the speech while the window is in the background, over the pane's lines.
//
// - Alt+1 … Alt+9 and Alt+0 say a line of the current review buffer, from
//   anywhere in the window; twice within half a second copy it. Alt+PageUp
//   and Alt+PageDown step through the buffers. None of these types anything
//   in the pane or a box (Alt alone types nothing there), and none moves the
//   focus, a caret or a selection.
// - The pane's context menu gains "Channels…" and "Speak while in the
//   background" (kept in the config folder, TSpeechSettings).
// - Scripts reach it through Capture and Speak, one call each.
//
// The window calls Arrived after each chunk the pane took and Disconnected
// once the pane has been emptied at Disconnect.
class TPlayByEar : public QObject, private TSpeechOutput {
    Q_OBJECT

public:
    TPlayByEar(QWidget& window, TTerminalView& pane, QMenu& menu, TStorageNotices& notices);
    ~TPlayByEar() override;

    void Arrived();
    void Disconnected();
    // What a screen reader should hear (the window's announcements).
    std::function<void(const QString&)> OnAnnounce;

    // A script's calls: a line copied into a channel buffer; words said
    // (with interrupt, at once in place of the client's own speech). A
    // silenced line reaches neither: the pane marks it (TLineVoice).
    void Capture(const QString& name, const QString& line);
    void Speak(const QString& text, bool interrupt);

    // What the keys and the menu do.
    void Review(int digit);
    void StepBuffer(int delta);
    void ShowChannels();
    void SetSpeakInBackground(bool on);

    const TChannelBuffers& Buffers() const { return buffers_; }
    TBackgroundSpeech& Speech() { return speech_; }
    QAction* ChannelsAction() const { return channels_; }
    QAction* SpeakInBackgroundAction() const { return speakInBackground_; }
    // Speech goes to output instead of speech-dispatcher (tests record it).
    void UseOutput(std::unique_ptr<TSpeechOutput> output);

private:
    void AddShortcuts();
    void AddMenuItems(QMenu& menu);
    // The window, or a dialog of it, is the active window.
    bool IsWindowActive() const;
    void ActivityChanged();
    // Reaches the output (speech-dispatcher starts if it must); a failure
    // is told once.
    void OpenOutput();
    void Announce(const QString& text);
    void TellFailure();
    TSpeechOutput& Output();

    // While the output speaks: one that broke off is told once, and opened
    // again the next time the window goes to the background.
    void Watch();

    // TSpeechOutput: the output in use, speech-dispatcher unless replaced.
    bool Open() override;
    bool Say(const QString& text) override;
    void Stop() override;

    QWidget& window_;
    TStorageNotices& notices_;
    TTerminalView& pane_;
    TChannelBuffers buffers_;
    TReviewKeys review_;
    TBackgroundSpeech speech_;
    TSpeechSettings settings_{notices_};
    std::unique_ptr<TSpeechOutput> output_;
    bool opened_ = false; // Open tried since the output was chosen
    QElapsedTimer clock_;
    QTimer watch_;
    QAction* channels_ = nullptr;
    QAction* speakInBackground_ = nullptr;
};

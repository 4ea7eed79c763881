#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>

class TTerminalLines;

// Where the client's own speech goes (speech-dispatcher in the program, a
// recorder in tests): one utterance at a time.
class TSpeechOutput {
public:
    virtual ~TSpeechOutput() = default;
    // Makes ready to speak; false when the output cannot be reached.
    virtual bool Open() { return true; }
    // Starts saying text. The owner calls TBackgroundSpeech::Finished once
    // it has been said (or cut off by another speaker); false when it cannot
    // be said at all.
    virtual bool Say(const QString& text) = 0;
    // Stops what is being said now; no Finished follows for it.
    virtual void Stop() = 0;
    // Asked while an utterance is under way: false once the output broke
    // off by itself (it tells no end then), and it needs Open again.
    virtual bool Alive() { return true; }
};

// Speech while the window is in the background, apart from any window: the
// lines that arrive in the pane while it is on and the window is not active
// are said through the output, in order, one after the other. None is lost
// silently: while more than MaxWaiting lines wait, they are summed up as
// "N more lines" (only their number is kept; the lines stay in the pane).
// When the window becomes active again the client's own speech stops at
// once, so that it never talks over the screen reader.
class TBackgroundSpeech {
public:
    static constexpr int MaxWaiting = 20;

    explicit TBackgroundSpeech(TSpeechOutput& output);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool on);
    void SetWindowActive(bool active);

    // After every chunk the pane took: its complete lines not yet seen are
    // said, unless the window is active, the speech off, the line silent
    // (TLineVoice) or without a letter or digit (blank, a bare prompt, a
    // ruler). A line still being received waits until it is complete.
    void Arrived(const TTerminalLines& lines);
    // The pane was emptied: its lines are numbered afresh.
    void Cleared();
    // The output has said (or given up) what it was saying.
    void Finished();
    // The output broke off by itself (the connection to it is lost).
    void Failed();
    // A script's own words: queued like a line, or, with interrupt, said
    // at once in place of whatever is being said or waits. Only while the
    // speech is on and the window in the background.
    void Speak(const QString& text, bool interrupt);

    // Told the first time the output fails; speech goes on being tried.
    std::function<void()> OnFailed;

    bool Speaking() const { return speaking_; }
    // Lines waiting now, and the most that ever waited at once.
    int Waiting() const { return summed_ > 0 ? summed_ : static_cast<int>(waiting_.size()); }
    int MostWaiting() const { return mostWaiting_; }
    // Texts held in memory (never more than MaxWaiting).
    std::size_t HeldTexts() const { return waiting_.size(); }

private:
    bool Speaks() const { return enabled_ && !active_; }
    void Queue(const QString& text);
    void SayNext();
    void StopAll();

    TSpeechOutput& output_;
    bool enabled_ = false;
    bool active_ = true;
    bool speaking_ = false;
    bool told_ = false;
    std::deque<QString> waiting_;
    int summed_ = 0; // lines waiting that are summed up; their texts are gone
    int mostWaiting_ = 0;
    // The number (DroppedCount() + index) of the first line not yet seen.
    std::uint64_t next_ = 0;
};

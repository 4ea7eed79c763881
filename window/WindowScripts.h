#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ServerAddress.h"
#include "script/ScriptSession.h"
#include "terminal/TerminalText.h"

class QFileSystemWatcher;

// The player's scripts in the window, for one session at a time.
//
// - Files: "scripts/init.lua" and the server's own "scripts/SCHEME-HOST-PORT.lua"
//   (named like its command history) under the config folder, run in that
//   order after a successful Connect; their rules end at Disconnect. With
//   neither file nothing is matched, added or sent, and the pane's text goes
//   by no filter at all.
// - Every load (the first at Connect, a file saved while connected, "Reload
//   scripts") runs the files and compiles their patterns off the window's
//   thread, and is put in force when ready. Until the session's first load
//   is decided, Loading() says so and the session holds what arrives and
//   what is sent (window/SessionHold). A later version that fails leaves
//   the rules in force and its error is shown.
// - Received lines go through the rules as the pane's line filter (gags take
//   a line back, silences keep it from speech, highlights colour it, echoes
//   follow it); prompts too.
// - Timers run on a QTimer of the window's thread.
// - What the scripts say (echo, errors, the send guard's pause) is a client
//   line in the pane, marked so that it is told from the game's text; speak
//   is an announcement. Nothing here throws, uses the status bar or opens a
//   box.
class TStorageNotices;

class TWindowScripts : public QObject, public TScriptHost, public TTerminalText::TLineFilter {
    Q_OBJECT

public:
    // The pane's text, whose received lines the rules see; it outlives this.
    explicit TWindowScripts(TTerminalText& pane, QObject* parent = nullptr);
    ~TWindowScripts() override;

    // A line of the client's own as the pane shows it: "vorn: " and the
    // text, in a colour and style no game sends by the eight colours.
    static TTerminalText::TClientLine ClientLine(const QString& text);

    // The folder and the files, worked out on every use (tests move XDG_*).
    static QString Folder();
    static QString InitPath();
    static QString ServerPath(const TServerIdentity& server);
    // Writes a short commented example as the server's file, 0600, unless
    // it exists; false with a reason when it cannot. The only script file
    // the client ever writes.
    static bool WriteExample(TStorageNotices& notices, const TServerIdentity& server, QString& reason);

    // After a successful Connect: starts loading the files off this thread
    // and watches them. With no file there is nothing to load, and nothing
    // is ever Loading().
    void Start(const TServerIdentity& server);
    // Disconnect: the rules, timers and watches end.
    void Stop();
    // "Reload scripts", or a file saved: read again and compiled off this
    // thread; rules turned off by an error or paused by the send guard come
    // back.
    void Reload();
    // Whether rules are in force (paused ones included).
    bool HasRules() const;
    // Whether the session's first load is still running: its rules are not
    // yet decided. A later reload leaves the rules in force meanwhile.
    bool Loading() const { return stage_ == TLoadStage::lsFirstLoad; }
    // Waits for the loads under way and puts the newest in force: only for
    // text that arrives faster than a load can finish.
    void AwaitLoad();
    // Waits up to limit for the rules in force to be matched at full speed
    // (their patterns' database built); for measuring the steady state.
    bool WaitForPatterns(std::chrono::milliseconds limit);

    // Runs on the compiling thread before each load (tests hold a load
    // there to make it slow). Read as a load starts.
    std::function<void()> BeforeCompile;

    // The player's command from the command box, through the aliases.
    std::vector<std::string> Command(const QString& typed);

    // After the pane took a chunk: its rules may have changed the timers.
    void ChunkHandled();

    // The channel buffer that keeps every script error told, for a player
    // who missed one ("Channels…", the review keys).
    static constexpr const char* ErrorsBuffer = "Errors";

    // The window's side.
    std::function<void(const std::string& command)> OnSend;
    std::function<void(const TTerminalText::TClientLine& line)> OnClientLine;
    std::function<void(const QString& text, TSpeech urgency)> OnSpeak;
    std::function<void(const QString& buffer, const QString& line)> OnCapture;

    // TScriptHost
    void Send(const std::string& command) override;
    void Echo(const std::string& text) override;
    void Speak(const std::string& text, TSpeech urgency) override;
    void Report(const std::string& message) override;
    void Capture(const std::string& buffer, const std::string& line) override;

    // TTerminalText::TLineFilter
    TTerminalText::TFilteredLine LineEnded(QStringView line) override;
    std::vector<TTerminalText::TClientLine> PromptShown(QStringView prompt) override;

signals:
    // A load was put in force (error empty) or refused (the error shown).
    void Loaded(const QString& error);

private:
    enum class TLoadStage { lsDecided, lsFirstLoad };

    std::vector<TScriptFile> ReadFiles() const;
    void Compile(const std::vector<TScriptFile>& files);
    void Adopt(TPreparation prepared);
    void Decided(const std::string& error);
    void Watch();
    void FilesChanged();
    void Reschedule();
    void RunTimers();
    // Carries out a call of the rules: its client lines go to `show`, which
    // puts them where they belong (after their line, after the chunk, in the
    // pane now); speech and captures go at once.
    void CarryOut(const THostCall& call, const std::function<void(TTerminalText::TClientLine)>& show);
    // A call made outside a line or a prompt: its client lines now.
    void CarryOutNow(const THostCall& call);
    void FollowState();

    TTerminalText& pane_;
    std::unique_ptr<TScriptSession> session_;
    std::optional<TServerIdentity> server_;
    std::vector<TScriptFile> loaded_; // what the files held at the last load tried
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer timer_;
    QThreadPool compiler_;
    unsigned generation_ = 0; // a compile finishing after Stop or a newer one is dropped
    TLoadStage stage_ = TLoadStage::lsDecided;

    std::string utf8_; // the line the rules match, in UTF-8 (only grows)
};

#pragma once

#include "engine/IdTelnet.h"
#include "script/ScriptSession.h"
#include "tools/pipe/ScriptedText.h"

#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// What the command line asked for.
struct PipeOptions {
    std::string host;
    int port = 0;
    TIdTransport transport = trPlain;
    std::set<std::string> trusted;  // SHA-256 fingerprints accepted although they do not verify
    std::string terminal = "dumb";
    int timeoutMs = -1;
    int writeTimeoutMs = 30000;  // a send that can go nowhere this long fails
    bool raw = false;  // send stdin bytes unchanged instead of line by line
    // Errors with the engine's class names, and every ECHO negotiation by its
    // name, for whoever debugs the engine; people get plain sentences.
    bool debug = false;
    std::string script;  // a Lua script's path: its rules run on this session
};

// One headless session: the server's text to stdout, what a person should know
// (a failure, the server starting or stopping to echo what is typed) to
// stderr, stdin to the server. The main loop waits in poll() on stdin, a
// wake-up pipe that the engine's hand-offs write to, and a signalfd for
// SIGINT and SIGTERM; the session's end comes as the engine's OnSessionEnded.
class PipeSession : private TScriptHost {
public:
    explicit PipeSession(PipeOptions options);
    ~PipeSession();

    PipeSession(const PipeSession&) = delete;
    PipeSession& operator=(const PipeSession&) = delete;

    // Connects and runs until the server closes, a signal arrives, or a send
    // fails. Returns the process exit code.
    int Run();

    // Loads the script named in the options (before Run); false, with the
    // error on stderr, when it does not load.
    bool LoadScript();

private:
    enum class Outcome { Running, Finished, Failed };

    Outcome ServeHandOffs();
    Outcome SendInput();
    Outcome SendLines(std::string_view bytes);
    void SendTyped(std::string_view bytes);
    void Received(const std::string& buffer);
    void WriteReceived();
    void WriteOut(const std::string& bytes);
    void ReportEcho(TIdTelnetCommand status);
    // "vorn-pipe: <what> failed: <reason>", or with --debug the exception's
    // class and message.
    void ReportFailure(const std::string& what, const Exception& e) const;
    std::string FailureText(const std::string& what, const Exception& e) const;
    int PollTimeout() const;
    // With --debug: says once on stderr when the script's patterns are all
    // built (their faster matcher in force), for whoever measures.
    void ReportPatternsBuilt();

    // What the script's rules do, headless: sends go through the one send
    // path; the client's own lines and speech go to stderr, marked.
    void Send(const std::string& command) override;
    void Echo(const std::string& text) override;
    void Speak(const std::string& text, TSpeech urgency) override;
    void Report(const std::string& message) override;

    PipeOptions options_;
    TIdTelnet telnet_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int signalFd_ = -1;
    bool stdinOpen_ = true;
    bool stdoutBroken_ = false;
    bool serverEchoes_ = false;
    // Set by OnSessionEnded: the receive thread has handed on its last text.
    std::optional<TIdTelnetSessionEnd> ended_;
    std::string endFailure_;  // what to tell of a connection that broke
    std::unique_ptr<TScriptSession> script_;
    // The script, run but not yet in force: adopted once connected.
    std::optional<TPreparation> prepared_;
    // A rule's send failed: what to tell before the run ends (exit 1).
    std::optional<std::string> sendFailure_;
    bool patternsReported_ = false;
    std::unique_ptr<TScriptedText> scriptedText_;
    // Where the next chunk's prompts end, when the server marked them.
    std::optional<std::vector<std::size_t>> promptMarks_;
    // The chunk last handed on and its marks, taken through the rules and
    // written once its hand-off has returned, so that the receive thread
    // reads the next chunk meanwhile. At most one waits: a second one
    // writes it first.
    std::string receivedText_;
    std::optional<std::vector<std::size_t>> receivedMarks_;
    bool receivedPending_ = false;
    std::string typedLine_;  // stdin's unfinished line, aliased once it ends
};

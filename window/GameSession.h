#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/IdTelnet.h"
#include "engine/ServerAddress.h"
#include "script/ScriptHost.h"
#include "terminal/TerminalText.h"
#include "window/SessionLog.h"
#include "window/StoredHistory.h"

class QAction;
class QMenu;
class QWidget;
class TExceptionDisplay;
class TSessionHold;
class TStorageNotices;
class TWindowScripts;

// One connection to a game, kept apart from the window that shows it: the
// telnet engine, the player's scripts and what waits for their first load,
// the session log, and which server's command history is kept. Connect and
// Disconnect are its steps, and it builds the menu items of what it owns.
//
// The window keeps the controls and the keys. It hands the session the
// pane's text (what the scripts filter), the parent of the session's dialogs
// and its own notices and errors; the session hands back, through its events
// on the GUI thread, what the window shows. A chunk that arrives while the
// first load runs, and the session's end after it, reach the window only
// once the scripts are decided, in the order they came.
class TGameSession : public QObject {
public:
    // How a line from the command box goes out: a hidden line and a login
    // with its password as typed, no alias seeing them.
    enum class TCommandRoute { crAliased, crAsTyped };

    TGameSession(QWidget& window, TTerminalText& pane, TStorageNotices& notices, TExceptionDisplay& errors);
    ~TGameSession() override;
    TGameSession(const TGameSession&) = delete;
    TGameSession& operator=(const TGameSession&) = delete;

    // The engine, with the window's stored settings (Port 23, Terminal
    // "dumb", ReadTimeout 0) and its events bound to the session; Host, Port
    // and Transport are set at every Connect.
    TIdTelnet& Telnet() const { return *telnet_; }
    TWindowScripts& Scripts() const { return *scripts_; }
    // What waits for the session's first load of scripts (tests look at it).
    const TSessionHold& Held() const { return *held_; }
    TSessionLog& Log() { return log_; }
    const TSessionLog& Log() const { return log_; }
    bool Connected() const { return telnet_->Connected(); }
    // The server the commands sent go to, once a connect has succeeded.
    const std::optional<TServerIdentity>& Server() const { return server_; }

    // Connect to address (port when it names none): a new session starts in
    // white, the old session's load is dropped, and once the server is
    // reached its scripts start loading. What fails is thrown, the session
    // left as the engine left it.
    void Connect(const TServerAddress& address, int port);
    // Ends the session: the scripts, what waited for them and the log.
    void Disconnect();

    // What the player typed: a key from the pane, a line from the command
    // box; each goes out after what waits for the scripts.
    void SendKey(char32_t key);
    void SendCommand(const QString& command, TCommandRoute route);
    // A line the command box kept, written to the server's stored history.
    void KeepCommand(const QString& command) const;
    // What the server's stored history holds (empty before a connect).
    QStringList StoredCommands() const;

    // After the pane took a chunk: its rules may have changed the timers.
    void ChunkHandled();
    // After the pane took a chunk: what it showed, for the log.
    void ChunkShown(const TAnsiOutput& shown);

    // The log, from "Start log…" and "Stop log".
    void StartLog();
    void StopLog();
    // "Edit scripts…" and "Reload scripts".
    void EditScripts();
    void ReloadScripts();
    // "Start log…", "Stop log", "Edit scripts…" and "Reload scripts", each
    // enabled as the menu opens.
    void AddMenuItems(QMenu& menu);

    // The engine's events, as the window handles them.
    TNotifyEvent OnConnect;
    TNotifyEvent OnConnected;
    TIdTelnetCommandEvent OnEchoChange;
    // A chunk, with where its prompts end (byte offsets into it).
    std::function<void(TIdTelnet& sender, const std::string& buffer, const std::vector<std::size_t>& promptMarks)>
        OnDataAvailable;
    // The session ended by itself, after its last text.
    std::function<void(TIdTelnet& sender, TIdTelnetSessionEnd reason)> OnSessionEnded;
    // A connect succeeded (its certificate accepted).
    std::function<void(const TServerIdentity& server)> OnServerReached;
    // The log started or stopped.
    std::function<void()> OnLogChanged;
    // What a screen reader should hear.
    std::function<void(const QString& text)> OnAnnounce;
    // The scripts' client lines outside a chunk, their speech and captures.
    std::function<void(const TTerminalText::TClientLine& line)> OnClientLine;
    std::function<void(const QString& text, TSpeech urgency)> OnSpeak;
    std::function<void(const QString& buffer, const QString& line)> OnCapture;
    // The server the window's boxes name, whose script "Edit scripts…"
    // opens while no session is open.
    std::function<TServerIdentity()> OnServerNamed;

private:
    void BindEngine();
    void BindScripts();
    void AddLogItems(QMenu& menu);
    void AddScriptItems(QMenu& menu);
    void Received(const std::string& buffer);
    void Ended(TIdTelnetSessionEnd reason);
    // A line from the command box, once what came before it is handled.
    void SendNow(const QString& command, TCommandRoute route);
    // Disconnect or a new Connect while the scripts still load: the load is
    // dropped and what waited for it goes on as with no scripts, while the
    // old session is still open.
    void AbandonLoad();
    void ShowLogState();
    void Announce(const QString& text) const;

    QWidget& window_;
    TTerminalText& pane_;
    TStorageNotices& notices_;
    TExceptionDisplay& errors_;
    TStoredHistory storedHistory_;
    TSessionLog log_;
    std::unique_ptr<TWindowScripts> scripts_;
    std::unique_ptr<TSessionHold> held_;
    std::unique_ptr<TIdTelnet> telnet_;
    std::optional<TServerIdentity> server_;
    // Where the server marked prompts (IAC GA, IAC EOR) in the chunk about
    // to be handed on: byte offsets into its text, set just before it.
    std::vector<std::size_t> promptMarks_;
    QAction* startLog_ = nullptr;
    QAction* stopLog_ = nullptr;
    QAction* reloadScripts_ = nullptr;
};

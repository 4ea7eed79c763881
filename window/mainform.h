#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/IdTelnet.h"
#include "window/CommandHistory.h"
#include "window/ExceptionDisplay.h"
#include "window/RecentServers.h"
#include "window/SessionLog.h"
#include "window/StorageNotices.h"
#include "window/StoredHistory.h"
#include "decode/TextAttributes.h"

class QCheckBox;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QStatusBar;
class TEdit;
class TServerChooser;
class TSpinEdit;
class TPlayByEar;
class TReadBack;
class TSessionHold;
class TTerminalView;
class TWindowAccessibility;
class TWindowScripts;

// The program's one window: a server and port, Connect and Disconnect, the
// terminal pane with what the server sends, a command box and a status bar.
// It owns the telnet component and handles its events. Every handler runs on
// the GUI thread; an exception that leaves a click or key handler is shown in
// a message box and the window carries on as the handler left it.
class TfrmTelnetDemo : public QWidget {
    Q_OBJECT

public:
    explicit TfrmTelnetDemo(QWidget* parent = nullptr);
    ~TfrmTelnetDemo() override;

    // Controls, in tab order.
    TEdit* edtServer = nullptr;
    TSpinEdit* edtPort = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnDisconnect = nullptr;
    TTerminalView* Memo1 = nullptr;
    // Inside Memo1's rectangle: the history above it, its splitter bar and
    // the find bar (after Memo1 in the tab order); and the pane's context
    // menu, ReadBack->ContextMenu(), where the window's own pane commands go.
    TReadBack* ReadBack = nullptr;
    // Playing by ear: the review keys, the channel buffers and the speech in
    // the background (its items in the pane's context menu).
    TPlayByEar* PlayByEar = nullptr;
    TEdit* edtSendCommand = nullptr;
    QCheckBox* chkAnsiPassThrough = nullptr;
    // Controls that take no focus.
    QStatusBar* sbrStatus = nullptr;
    QLabel* lblServer = nullptr;
    QLabel* lblPort = nullptr;
    QLabel* Label1 = nullptr;

    // The telnet component, with the window's stored settings (Port 23,
    // Terminal "dumb", ReadTimeout 0) and its events bound to the handlers
    // below. Host, Port and Transport are set from the boxes at every
    // Connect (the server box may hold a telnet:// or telnets:// link).
    std::unique_ptr<TIdTelnet> IdTelnetDemo;

    // Button handlers.
    void btnConnectClick();
    void btnDisconnectClick();
    // Key handlers: the typed character, which the handler may change.
    void Memo1KeyPress(char32_t& key);
    void edtSendCommandKeyPress(char32_t& key);
    // Up and Down in the command box walk the commands sent; PageUp and
    // PageDown read back in the history; Ctrl+F finds.
    void edtSendCommandKeyDown(int& key, Qt::KeyboardModifiers modifiers);
    // Component events, GUI thread.
    void IdTelnetDemoConnected(TIdTCPConnection& sender);
    void IdTelnetDemoConnect(TIdTCPConnection& sender);
    void IdTelnetDemoDataAvailable(TIdTelnet& sender, const std::string& buffer);
    // The server's ECHO choice, before the text of its chunk is shown.
    void IdTelnetDemoEchoChange(TIdTelnet& sender, TIdTelnetCommand status);
    // The session ended by itself: nothing visible changes (Disconnect is
    // still the way back), but a screen reader is told.
    void IdTelnetDemoSessionEnded(TIdTelnet& sender, TIdTelnetSessionEnd reason);

    // True while the server echoes (it has taken over ECHO): the command box
    // hides what is typed, and the pane leaves showing typed keys to the
    // server.
    bool CommandMasked() const { return commandMasked_; }
    const TCommandHistory& History() const { return history_; }
    // The session log, started and stopped from the pane's context menu
    // ("Start log…", "Stop log"; AddLogActions puts them in a menu) and
    // stopped by Disconnect.
    void StartLog();
    void StopLog();
    const TSessionLog& SessionLog() const { return sessionLog_; }
    TSessionLog& SessionLog() { return sessionLog_; }
    void AddLogActions(QMenu* menu);

    // The player's scripts ("Edit scripts…" and "Reload scripts" in the
    // pane's context menu; AddScriptActions puts them in a menu).
    TWindowScripts& Scripts() const { return *scripts_; }
    // What waits for the session's first load of scripts: received text,
    // the session's end, commands and keys (tests look at it).
    const TSessionHold& Held() const { return *held_; }
    void EditScripts();
    void ReloadScripts();
    void AddScriptActions(QMenu* menu);

    // The recent servers the server box offers.
    TServerChooser* ServerChooser() const { return serverChooser_; }

    // How the player is told of a failure of a handler, and of the storage
    // (tests set their OnShow to record instead).
    TExceptionDisplay& Errors() { return errors_; }
    TStorageNotices& StorageNotices() { return storageNotices_; }

private:
    void CreateControls();
    void BindEvents();
    void CentreOnDesktop();
    void SetCommandMasked(bool masked);
    // The command box has the focus and holds text not yet sent.
    bool IsCommandHalfTyped() const;
    // After a successful connect (its certificate accepted): what the client
    // remembers of the server.
    void RememberServer(const TServerIdentity& server);
    // A command a rule sends, through the one send path.
    void SendFromRule(const std::string& command);
    // How a line from the command box goes out: a hidden line and a login
    // with its password as typed, no alias seeing them.
    enum class TCommandRoute { crAliased, crAsTyped };
    // A line from the command box, once what came before it is handled.
    void SendCommand(const QString& command, TCommandRoute route);
    // A chunk as the engine handed it: the prompts' offsets, then its text.
    void ShowChunk(const std::string& buffer, const std::vector<std::size_t>& promptMarks);
    // Disconnect or a new Connect while the scripts still load: the load is
    // dropped and what waited for it goes on as with no scripts, while the
    // old session is still open.
    void AbandonLoad();
    // A line of the client's own outside a received chunk, said as received
    // text is.
    void ShowClientLine(const QString& text, TTextAttributes attributes);
    // The caption and the menu's log actions say whether a log is written.
    void ShowLogState();
    // The focus is where a received chunk must leave it: a half-typed
    // command, the history, the find bar, a menu or a dialog of the window.
    bool IsFocusKeptFromPane() const;

    // How the player is told of a failure of a handler, and of the storage.
    TExceptionDisplay errors_;
    TStorageNotices storageNotices_;
    TWindowAccessibility* accessibility_ = nullptr;  // a child of the window
    TCommandHistory history_;
    TRecentServers recentServers_{storageNotices_};
    TServerChooser* serverChooser_ = nullptr;  // a child of edtServer
    TStoredHistory storedHistory_{storageNotices_};
    TSessionLog sessionLog_{storageNotices_};
    TWindowScripts* scripts_ = nullptr;  // a child of the window
    TSessionHold* held_ = nullptr;       // a child of the window
    QAction* reloadScripts_ = nullptr;
    QAction* startLog_ = nullptr;
    QAction* stopLog_ = nullptr;
    // The server the commands sent go to, once a connect has succeeded.
    std::optional<TServerIdentity> historyServer_;
    // Where the server marked prompts (IAC GA, IAC EOR) in the chunk about
    // to be handled: byte offsets into its text, set just before it.
    std::vector<std::size_t> promptMarks_;
    bool commandMasked_ = false;
};

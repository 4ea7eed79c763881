#pragma once

#include <QWidget>

#include <memory>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/IdTelnet.h"
#include "window/CommandHistory.h"
#include "window/ExceptionDisplay.h"
#include "window/GameSession.h"
#include "window/RecentServers.h"
#include "window/StorageNotices.h"
#include "decode/TextAttributes.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStatusBar;
class TEdit;
class TServerChooser;
class TSpinEdit;
class TPlayByEar;
class TReadBack;
class TTerminalView;
class TWindowAccessibility;

// The program's one window: a server and port, Connect and Disconnect, the
// terminal pane with what the server sends, a command box and a status bar.
// Its session (TGameSession) owns the connection; the window handles the
// session's events with its controls. Every handler runs on the GUI thread;
// an exception that leaves a click or key handler is shown in a message box
// and the window carries on as the handler left it.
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

    // The session's telnet component (TGameSession::Telnet), whose events
    // reach the handlers below through the session. Host, Port and
    // Transport are set from the boxes at every Connect (the server box may
    // hold a telnet:// or telnets:// link).
    TIdTelnet* IdTelnetDemo = nullptr;

    // Button handlers.
    void btnConnectClick();
    void btnDisconnectClick();
    // Key handlers: the typed character, which the handler may change.
    void Memo1KeyPress(char32_t& key);
    void edtSendCommandKeyPress(char32_t& key);
    // Up and Down in the command box walk the commands sent; PageUp and
    // PageDown read back in the history; Ctrl+F finds.
    void edtSendCommandKeyDown(int& key, Qt::KeyboardModifiers modifiers);
    // Component events as the session hands them on, GUI thread.
    void IdTelnetDemoConnected(TIdTCPConnection& sender);
    void IdTelnetDemoConnect(TIdTCPConnection& sender);
    // A chunk the session hands on once its scripts are decided, with where
    // its prompts end (byte offsets into it).
    void IdTelnetDemoDataAvailable(TIdTelnet& sender, const std::string& buffer,
                                   const std::vector<std::size_t>& promptMarks = {});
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
    // The connection: the engine, the scripts and what waits for them, the
    // session log (their items in the pane's context menu).
    TGameSession& Session() const { return *session_; }

    // The recent servers the server box offers.
    TServerChooser* ServerChooser() const { return serverChooser_; }

    // How the player is told of a failure of a handler, and of the storage
    // (tests set their OnShow to record instead).
    TExceptionDisplay& Errors() { return errors_; }
    TStorageNotices& StorageNotices() { return storageNotices_; }

private:
    void CreateControls();
    void BindEvents();
    void BindSession();
    void CentreOnDesktop();
    void SetCommandMasked(bool masked);
    // The command box has the focus and holds text not yet sent.
    bool IsCommandHalfTyped() const;
    // After a successful connect (its certificate accepted): what the window
    // remembers of the server.
    void RememberServer(const TServerIdentity& server);
    // A line of the client's own outside a received chunk, said as received
    // text is.
    void ShowClientLine(const QString& text, TTextAttributes attributes);
    // The caption says whether a log is written.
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
    std::unique_ptr<TGameSession> session_;
    bool commandMasked_ = false;
};

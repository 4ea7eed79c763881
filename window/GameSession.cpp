#include "window/GameSession.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include "window/CertificateTrust.h"
#include "window/ExceptionDisplay.h"
#include "window/SessionHold.h"
#include "window/Storage.h"
#include "window/StorageNotices.h"
#include "window/WindowScripts.h"

namespace {

// Received text held while the session's scripts load, at most; a game's
// login sends a few KiB.
constexpr std::size_t MaxHeldBytes = std::size_t{16} << 20;

}  // namespace

TGameSession::TGameSession(QWidget& window, TTerminalText& pane, TStorageNotices& notices, TExceptionDisplay& errors)
    : window_(window)
    , pane_(pane)
    , notices_(notices)
    , errors_(errors)
    , storedHistory_(notices)
    , log_(notices)
    , scripts_(std::make_unique<TWindowScripts>(pane))
    , telnet_(std::make_unique<TIdTelnet>())
{
    held_ = std::make_unique<TSessionHold>([this] { return scripts_->Loading(); },
                                           [this](const TSessionHold::TStep& step) { errors_.Guard(step); });
    connect(scripts_.get(), &TWindowScripts::Loaded, held_.get(), &TSessionHold::Resume);
    BindScripts();
    telnet_->Port = 23;
    telnet_->Terminal = "dumb";
    telnet_->ReadTimeout = 0;
    BindEngine();
}

TGameSession::~TGameSession()
{
    // The receive thread must have ended before what its hand-offs reach goes.
    telnet_.reset();
}

void TGameSession::BindEngine()
{
    telnet_->OnConnect = [this](TIdTCPConnection& sender) {
        if (OnConnect)
            OnConnect(sender);
    };
    telnet_->OnConnected = [this](TIdTCPConnection& sender) {
        if (OnConnected)
            OnConnected(sender);
    };
    telnet_->OnVerifyCertificate = [this](TIdTCPConnection&, const TIdCertificateProblem& problem) {
        TCertificateTrust::Decide(notices_, &window_, IdentityOf(*telnet_), problem);
        return true;
    };
    telnet_->OnCertificateVerified = [this](TIdTCPConnection&) {
        TCertificateTrust::Verified(notices_, IdentityOf(*telnet_));
    };
    telnet_->OnPromptMarks = [this](TIdTelnet&, const std::vector<std::size_t>& offsets) { promptMarks_ = offsets; };
    telnet_->OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) { Received(buffer); };
    telnet_->OnEchoChange = [this](TIdTelnet& sender, TIdTelnetCommand status) {
        if (OnEchoChange)
            OnEchoChange(sender, status);
    };
    telnet_->OnSessionEnded = [this](TIdTelnet&, TIdTelnetSessionEnd reason, const Exception&) { Ended(reason); };
}

void TGameSession::BindScripts()
{
    // A rule runs inside a handler of received text: what fails here is
    // caught by the scripts, which never let it leave the handler; the
    // broken connection meets the player at the next key typed, as any
    // failed send.
    scripts_->OnSend = [this](const std::string& command) { telnet_->SendLine(command); };
    scripts_->OnClientLine = [this](const TTerminalText::TClientLine& line) {
        if (OnClientLine)
            OnClientLine(line);
    };
    scripts_->OnSpeak = [this](const QString& text, TSpeech urgency) {
        if (OnSpeak)
            OnSpeak(text, urgency);
    };
    scripts_->OnCapture = [this](const QString& buffer, const QString& line) {
        if (OnCapture)
            OnCapture(buffer, line);
    };
}

// --- Connect and Disconnect -------------------------------------------------

void TGameSession::Connect(const TServerAddress& address, int port)
{
    // The pane is black at all times; a new session starts in white, in
    // whatever style the last one left.
    pane_.SetFontColor(clWhite);
    pane_.ResetDecoder();
    ApplyServerAddress(*telnet_, address, port);
    AbandonLoad();
    server_.reset();
    telnet_->Connect(-1);
    server_ = IdentityOf(*telnet_);
    if (OnServerReached)
        OnServerReached(*server_);
    scripts_->Start(*server_);
}

void TGameSession::Disconnect()
{
    AbandonLoad();
    telnet_->Disconnect();
    // After the last text Disconnect handed over.
    scripts_->Stop();
    StopLog();
}

void TGameSession::AbandonLoad()
{
    if (scripts_->Loading())
        scripts_->Stop();
    held_->ReleaseAll();
}

// --- Received ---------------------------------------------------------------

void TGameSession::Received(const std::string& buffer)
{
    std::vector<std::size_t> marks;
    marks.swap(promptMarks_);
    const auto handOn = [this, buffer, marks] {
        if (OnDataAvailable)
            OnDataAvailable(*telnet_, buffer, marks);
    };
    if (!held_->Holds()) {
        handOn();
        return;
    }
    // A flood that outruns the load is not held without end: past this the
    // window waits for the load, and the receive thread for the window.
    if (held_->WaitingBytes() > MaxHeldBytes)
        scripts_->AwaitLoad();
    held_->Handle(handOn, buffer.size());
}

void TGameSession::Ended(TIdTelnetSessionEnd reason)
{
    // After the last text, which may still wait for the scripts.
    held_->Handle([this, reason] {
        if (OnSessionEnded)
            OnSessionEnded(*telnet_, reason);
    });
}

void TGameSession::ChunkHandled()
{
    scripts_->ChunkHandled();
}

void TGameSession::ChunkShown(const TAnsiOutput& shown)
{
    if (log_.IsOpen() && !log_.Write(shown))
        StopLog();  // the player is told once this handler has returned
}

// --- Sent -------------------------------------------------------------------

void TGameSession::SendKey(char32_t key)
{
    held_->Handle([this, key] {
        if (telnet_->Connected())
            telnet_->SendKey(key);
    });
}

void TGameSession::SendCommand(const QString& command, TCommandRoute route)
{
    held_->Handle([this, command, route] { SendNow(command, route); });
}

void TGameSession::SendNow(const QString& command, TCommandRoute route)
{
    // The session may have ended while the line waited.
    if (!telnet_->Connected())
        return;
    if (route == TCommandRoute::crAsTyped) {
        telnet_->SendLine(command.toStdU16String());
        return;
    }
    for (const std::string& line : scripts_->Command(command))
        telnet_->SendLine(line);
}

void TGameSession::KeepCommand(const QString& command) const
{
    if (server_)
        storedHistory_.Append(*server_, command);
}

QStringList TGameSession::StoredCommands() const
{
    return server_ ? storedHistory_.Load(*server_) : QStringList();
}

// --- Scripts ------------------------------------------------------------------

void TGameSession::AddScriptItems(QMenu& menu)
{
    menu.addSeparator();
    QAction* edit = menu.addAction(QStringLiteral("&Edit scripts\u2026"), this,
                                   [this] { errors_.Guard([this] { EditScripts(); }); });
    edit->setObjectName(QStringLiteral("editScriptsAction"));
    reloadScripts_ = menu.addAction(QStringLiteral("&Reload scripts"), this,
                                    [this] { errors_.Guard([this] { ReloadScripts(); }); });
    reloadScripts_->setObjectName(QStringLiteral("reloadScriptsAction"));
    connect(&menu, &QMenu::aboutToShow, this, [this] { reloadScripts_->setEnabled(Connected()); });
    reloadScripts_->setEnabled(false);
}

void TGameSession::EditScripts()
{
    // The server connected to, or else the one the boxes name.
    std::optional<TServerIdentity> server;
    if (server_ && Connected())
        server = server_;
    else if (OnServerNamed)
        server = OnServerNamed();
    if (!server)
        return;
    QString reason;
    if (!TWindowScripts::WriteExample(notices_, *server, reason)) {
        notices_.Tell(QStringLiteral("scripts"),
                      QStringLiteral("The script %1 could not be made: %2.")
                          .arg(QDir::toNativeSeparators(TWindowScripts::ServerPath(*server)), reason));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(TWindowScripts::ServerPath(*server)));
}

void TGameSession::ReloadScripts()
{
    scripts_->Reload();
}

// --- Session log ------------------------------------------------------------

void TGameSession::AddMenuItems(QMenu& menu)
{
    AddLogItems(menu);
    AddScriptItems(menu);
}

void TGameSession::AddLogItems(QMenu& menu)
{
    menu.addSeparator();
    startLog_ = menu.addAction(QStringLiteral("Start &log\u2026"), this,
                               [this] { errors_.Guard([this] { StartLog(); }); });
    startLog_->setObjectName(QStringLiteral("startLogAction"));
    stopLog_ = menu.addAction(QStringLiteral("Stop lo&g"), this, [this] { errors_.Guard([this] { StopLog(); }); });
    stopLog_->setObjectName(QStringLiteral("stopLogAction"));
    // Whether connected can change without telling us (the server ends the
    // session), so it is looked at as the menu opens.
    connect(&menu, &QMenu::aboutToShow, this, &TGameSession::ShowLogState);
    ShowLogState();
}

void TGameSession::StartLog()
{
    if (log_.IsOpen() || !server_)
        return;
    QString reason;
    TStoredFile::MakeFolder(TSessionLog::Folder(), reason);  // where the dialog starts, if it can be made
    const QString suggested = TSessionLog::Folder() + QLatin1Char('/') +
                              TSessionLog::SuggestedName(*server_, QDateTime::currentDateTime());
    const QString path = log_.AskPath(&window_, suggested);
    // The session may have ended while the dialog was open.
    if (path.isEmpty() || !Connected() || !log_.Start(path))
        return;
    ShowLogState();
    Announce(QStringLiteral("Log started"));
}

void TGameSession::StopLog()
{
    if (!log_.IsOpen())
        return;
    log_.Stop();
    ShowLogState();
    Announce(QStringLiteral("Log stopped"));
}

void TGameSession::ShowLogState()
{
    if (startLog_) {
        startLog_->setEnabled(!log_.IsOpen() && server_ && Connected());
        stopLog_->setEnabled(log_.IsOpen());
    }
    if (OnLogChanged)
        OnLogChanged();
}

void TGameSession::Announce(const QString& text) const
{
    if (OnAnnounce)
        OnAnnounce(text);
}

#include "window/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>

#include <algorithm>

#include "engine/ServerAddress.h"
#include "terminal/AccessibleGate.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"
#include "terminal/TerminalView.h"
#include "vorn/Version.h"
#include "window/CertificateTrust.h"
#include "window/Edit.h"
#include "window/EditAccessible.h"
#include "window/ExceptionDisplay.h"
#include "window/PopupClickThrough.h"
#include "window/PlayByEar.h"
#include "window/ServerChooser.h"
#include "window/SessionHold.h"
#include "window/SpinEdit.h"
#include "window/Storage.h"
#include "window/WindowAccessibility.h"
#include "window/WindowScripts.h"

namespace {

// The window's client area, in pixels at 96 dpi (Qt scales on denser screens).
constexpr int ClientWidth = 683;
constexpr int ClientHeight = 542;

QFont WindowFont()
{
    // The designed face first; then faces of about its width, so that the
    // captions fit the places laid out for them; then the system's sans face.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QFontDatabase::systemFont(QFontDatabase::GeneralFont).family(),
                      QStringLiteral("Sans Serif")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// Received text held while the session's scripts load, at most; a game's
// login sends a few KiB.
constexpr std::size_t MaxHeldBytes = std::size_t{16} << 20;

// A caption never comes closer than this to the control beside it, nor to
// the window's edge.
constexpr int CaptionGap = 3;

// Widens a control sized to its caption when the face found is wider than
// the designed one: first to the right, up to right, then to the left, down
// to left, so that it stays where it was laid out whenever the caption fits
// there and never grows over its neighbours.
void FitCaption(QWidget* control, int left, int right)
{
    const int needed = control->sizeHint().width();
    if (needed <= control->width())
        return;
    const int end = std::min(control->x() + needed, right);
    const int start = std::max(end - needed, std::min(left, control->x()));
    control->setGeometry(start, control->y(), end - start, control->height());
}

}  // namespace

TfrmTelnetDemo::TfrmTelnetDemo(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , IdTelnetDemo(std::make_unique<TIdTelnet>())
{
    setObjectName(QStringLiteral("frmTelnetDemo"));
    ShowLogState();
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);

    CreateControls();
    // Offered in the server box, which keeps its default text until a
    // server is picked.
    serverChooser_ = new TServerChooser(*edtServer, *edtPort, recentServers_);
    accessibility_ = new TWindowAccessibility(*this);
    ReadBack->OnAnnounce = [this](const QString& text) { accessibility_->Announce(text); };
    AddLogActions(ReadBack->ContextMenu());
    // A click on another control closes the menu and reaches that control,
    // rather than leaving the focus (and the keys typed next) in the pane.
    TPopupClickThrough::Install(*ReadBack->ContextMenu());
    scripts_ = new TWindowScripts(Memo1->Terminal(), this);
    scripts_->OnSend = [this](const std::string& command) { SendFromRule(command); };
    scripts_->OnClientLine = [this](const TTerminalText::TClientLine& line) {
        ShowClientLine(line.Text, line.Attributes);
    };
    scripts_->OnSpeak = [this](const QString& text, TSpeech urgency) {
        PlayByEar->Speak(text, urgency == TSpeech::spAssertive);
    };
    scripts_->OnCapture = [this](const QString& buffer, const QString& line) { PlayByEar->Capture(buffer, line); };
    AddScriptActions(ReadBack->ContextMenu());
    held_ = new TSessionHold([this] { return scripts_->Loading(); },
                             [this](const TSessionHold::TStep& step) { errors_.Guard(step); }, this);
    connect(scripts_, &TWindowScripts::Loaded, held_, &TSessionHold::Resume);
    PlayByEar = new TPlayByEar(*this, *Memo1, *ReadBack->ContextMenu(), storageNotices_);
    PlayByEar->OnAnnounce = [this](const QString& text) { accessibility_->Announce(text); };

    IdTelnetDemo->Port = 23;
    IdTelnetDemo->Terminal = "dumb";
    IdTelnetDemo->ReadTimeout = 0;
    BindEvents();

    CentreOnDesktop();
    edtServer->setFocus(Qt::OtherFocusReason);
}

TfrmTelnetDemo::~TfrmTelnetDemo()
{
    // The receive thread must have ended before the controls it writes to go.
    IdTelnetDemo.reset();
    // The scripts filter the pane's text: they go before it does.
    delete scripts_;
}

void TfrmTelnetDemo::CreateControls()
{
    auto place = [](QWidget* control, const char* name, int left, int top, int width, int height) {
        control->setObjectName(QLatin1String(name));
        control->setGeometry(left, top, width, height);
    };

    edtServer = new TEdit(this);
    place(edtServer, "edtServer", 56, 6, 161, 21);
    edtServer->setText(QStringLiteral("localhost"));

    edtPort = new TSpinEdit(this);
    place(edtPort, "edtPort", 272, 5, 57, 22);
    edtPort->SetRange(1, 65535);
    edtPort->Increment = 1;
    edtPort->SetValue(4001);

    btnConnect = new QPushButton(QStringLiteral("&Connect"), this);
    place(btnConnect, "btnConnect", 352, 8, 75, 25);

    btnDisconnect = new QPushButton(QStringLiteral("&Disconnect"), this);
    place(btnDisconnect, "btnDisconnect", 440, 8, 75, 25);
    btnDisconnect->setEnabled(false);

    Memo1 = new TTerminalView(this);
    place(Memo1, "Memo1", 0, 72, 683, 451);
    // The find box is a box of the window's kind: a screen reader reads it
    // whole and as it takes the focus, like the others.
    ReadBack = new TReadBack(Memo1, new TEdit);

    edtSendCommand = new TEdit(this);
    place(edtSendCommand, "edtSendCommand", 104, 40, 489, 21);

    chkAnsiPassThrough = new QCheckBox(QStringLiteral("Ignore Ansi escape codes"), this);
    place(chkAnsiPassThrough, "chkAnsiPassThrough", 520, 8, 153, 17);

    sbrStatus = new QStatusBar(this);
    place(sbrStatus, "sbrStatus", 0, 523, 683, 19);
    sbrStatus->setSizeGripEnabled(false);

    lblServer = new QLabel(QStringLiteral("&Server:"), this);
    place(lblServer, "lblServer", 16, 6, 34, 13);
    lblServer->setBuddy(edtServer);

    lblPort = new QLabel(QStringLiteral("&Port"), this);
    place(lblPort, "lblPort", 248, 6, 19, 13);
    lblPort->setBuddy(edtPort);

    Label1 = new QLabel(QStringLiteral("Send command"), this);
    place(Label1, "Label1", 20, 44, 74, 13);

    // Labels and the check box size themselves to their caption, as laid out
    // for the designed face; a wider face widens them into the room beside
    // them rather than cutting the caption or covering the box a label names.
    FitCaption(lblServer, CaptionGap, edtServer->x() - CaptionGap);
    FitCaption(lblPort, edtServer->geometry().right() + 1 + CaptionGap, edtPort->x() - CaptionGap);
    FitCaption(Label1, CaptionGap, edtSendCommand->x() - CaptionGap);
    FitCaption(chkAnsiPassThrough, btnDisconnect->geometry().right() + 1 + CaptionGap, ClientWidth - CaptionGap);

    QWidget* const tabOrder[] = {edtServer,           edtPort,    btnConnect,     btnDisconnect,
                                 Memo1,               ReadBack->History(), ReadBack->FindBox(), edtSendCommand,
                                 chkAnsiPassThrough};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TfrmTelnetDemo::BindEvents()
{
    connect(btnConnect, &QPushButton::clicked, this,
            [this] { errors_.Guard([this] { btnConnectClick(); }); });
    connect(btnDisconnect, &QPushButton::clicked, this,
            [this] { errors_.Guard([this] { btnDisconnectClick(); }); });

    // A key handler that fails has the character dropped, as if the key had
    // not reached the control.
    Memo1->OnKeyPress = [this](char32_t& key) {
        if (!errors_.Guard([&] { Memo1KeyPress(key); }))
            key = 0;
    };
    edtSendCommand->OnKeyPress = [this](char32_t& key) {
        if (!errors_.Guard([&] { edtSendCommandKeyPress(key); }))
            key = 0;
    };
    edtSendCommand->OnKeyDown = [this](int& key, Qt::KeyboardModifiers modifiers) {
        if (!errors_.Guard([&] { edtSendCommandKeyDown(key, modifiers); }))
            key = 0;
    };

    IdTelnetDemo->OnConnected = [this](TIdTCPConnection& sender) { IdTelnetDemoConnected(sender); };
    IdTelnetDemo->OnConnect = [this](TIdTCPConnection& sender) { IdTelnetDemoConnect(sender); };
    IdTelnetDemo->OnVerifyCertificate = [this](TIdTCPConnection&, const TIdCertificateProblem& problem) {
        TCertificateTrust::Decide(storageNotices_, this, IdentityOf(*IdTelnetDemo), problem);
        return true;
    };
    IdTelnetDemo->OnCertificateVerified = [this](TIdTCPConnection&) {
        TCertificateTrust::Verified(storageNotices_, IdentityOf(*IdTelnetDemo));
    };
    IdTelnetDemo->OnPromptMarks = [this](TIdTelnet&, const std::vector<std::size_t>& offsets) {
        promptMarks_ = offsets;
    };
    IdTelnetDemo->OnDataAvailable = [this](TIdTelnet& sender, const std::string& buffer) {
        IdTelnetDemoDataAvailable(sender, buffer);
    };
    IdTelnetDemo->OnEchoChange = [this](TIdTelnet& sender, TIdTelnetCommand status) {
        IdTelnetDemoEchoChange(sender, status);
    };
    IdTelnetDemo->OnSessionEnded = [this](TIdTelnet& sender, TIdTelnetSessionEnd reason, const Exception&) {
        IdTelnetDemoSessionEnded(sender, reason);
    };
}

void TfrmTelnetDemo::CentreOnDesktop()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect desktop = screen->availableGeometry();
    const QPoint topLeft = desktop.center() - QPoint(width() / 2, height() / 2);
    move(std::max(topLeft.x(), std::max(desktop.left(), 0)), std::max(topLeft.y(), std::max(desktop.top(), 0)));
}

// --- Buttons ----------------------------------------------------------------

void TfrmTelnetDemo::btnConnectClick()
{
    // An address the box cannot read changes nothing but the error shown.
    const TServerAddress address = ParseServerAddress(edtServer->text().toStdString());
    btnConnect->setEnabled(false);
    btnDisconnect->setEnabled(true);
    // The pane is black at all times; a new session starts in white, in
    // whatever style the last one left.
    Memo1->Terminal().SetFontColor(clWhite);
    Memo1->Terminal().ResetDecoder();
    ApplyServerAddress(*IdTelnetDemo, address, edtPort->Value());
    AbandonLoad();
    historyServer_.reset();
    IdTelnetDemo->Connect(-1);
    RememberServer(IdentityOf(*IdTelnetDemo));
    scripts_->Start(*historyServer_);
}

void TfrmTelnetDemo::RememberServer(const TServerIdentity& server)
{
    recentServers_.Add(server);
    historyServer_ = server;
    history_.SetEarlier(storedHistory_.Load(server));
}

void TfrmTelnetDemo::btnDisconnectClick()
{
    btnConnect->setEnabled(true);
    btnDisconnect->setEnabled(false);
    AbandonLoad();
    SetCommandMasked(false);
    IdTelnetDemo->Disconnect();
    // After the last text Disconnect handed over.
    scripts_->Stop();
    StopLog();
    Memo1->Clear();
    PlayByEar->Disconnected();
    // The status bar keeps what it showed; a screen reader is told.
    accessibility_->Announce(QStringLiteral("Disconnected"));
}

// --- Keys -------------------------------------------------------------------

void TfrmTelnetDemo::Memo1KeyPress(char32_t& key)
{
    if (!IdTelnetDemo->Connected())
        return;
    // After the commands still waiting for the scripts, if any.
    held_->Handle([this, typed = key] {
        if (IdTelnetDemo->Connected())
            IdTelnetDemo->SendKey(typed);
    });
    // While the server echoes, showing what is typed is the server's part
    // (and a password stays off the screen).
    if (commandMasked_)
        key = 0;
}

void TfrmTelnetDemo::edtSendCommandKeyPress(char32_t& key)
{
    if (!IdTelnetDemo->Connected() || key != '\r')
        return;
    // A recalled login goes out as typed, not with the asterisks it shows.
    const QString command = commandMasked_ ? edtSendCommand->text() : history_.Recalled(edtSendCommand->text());
    const TCommandRoute route = commandMasked_ || TCommandHistory::CarriesPassword(command)
                                    ? TCommandRoute::crAsTyped
                                    : TCommandRoute::crAliased;
    held_->Handle([this, command, route] { SendCommand(command, route); });
    if (commandMasked_) {
        history_.EndWalk();  // a hidden line is never kept
    } else {
        history_.Add(command);
        if (historyServer_)
            storedHistory_.Append(*historyServer_, command);
    }
    // setText, not clear: clear keeps every line ever typed in the box's
    // undo history, which grows without end in a long session and lets Undo
    // show a password again once the server stops hiding the box.
    edtSendCommand->setText(QString());
    edtSendCommand->setFocus(Qt::OtherFocusReason);
}

void TfrmTelnetDemo::edtSendCommandKeyDown(int& key, Qt::KeyboardModifiers modifiers)
{
    // Keys a line edit leaves unused: reading back from the input line.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown) && mods == Qt::NoModifier) {
        if (key == Qt::Key_PageUp)
            ReadBack->PageUp();
        else
            ReadBack->PageDown();
        key = 0;
        return;
    }
    if (key == Qt::Key_F && mods == Qt::ControlModifier) {
        ReadBack->ShowFind();
        key = 0;
        return;
    }
    if ((key != Qt::Key_Up && key != Qt::Key_Down) || (modifiers & ~Qt::KeypadModifier))
        return;
    const bool older = key == Qt::Key_Up;
    key = 0;
    if (commandMasked_)
        return;  // no recalled command in a box that hides its text
    QString command;
    if (older ? history_.Older(edtSendCommand->text(), command) : history_.Newer(command))
        edtSendCommand->setText(command);
}

// --- Component events -------------------------------------------------------

void TfrmTelnetDemo::IdTelnetDemoConnected(TIdTCPConnection&)
{
    sbrStatus->showMessage(QStringLiteral("Connected"));
    // The status bar goes on to "Connect" before it is painted or read.
    accessibility_->Announce(QStringLiteral("Connected"));
}

void TfrmTelnetDemo::IdTelnetDemoConnect(TIdTCPConnection&)
{
    sbrStatus->showMessage(QStringLiteral("Connect"));
}

void TfrmTelnetDemo::IdTelnetDemoDataAvailable(TIdTelnet&, const std::string& buffer)
{
    std::vector<std::size_t> marks;
    marks.swap(promptMarks_);
    if (!held_->Holds()) {
        ShowChunk(buffer, marks);
        return;
    }
    // A flood that outruns the load is not held without end: past this the
    // window waits for the load, and the receive thread for the window.
    if (held_->WaitingBytes() > MaxHeldBytes)
        scripts_->AwaitLoad();
    held_->Handle([this, buffer, marks] { ShowChunk(buffer, marks); }, buffer.size());
}

void TfrmTelnetDemo::ShowChunk(const std::string& buffer, const std::vector<std::size_t>& promptMarks)
{
    // Told once the focus is where the chunk leaves it.
    const TAccessibleGate::TDeferral told(Memo1->AccessibleGate());
    Memo1->AppendReceived(buffer, chkAnsiPassThrough->isChecked(), promptMarks);
    scripts_->ChunkHandled();
    PlayByEar->Arrived();
    if (sessionLog_.IsOpen() && !sessionLog_.Write(Memo1->Terminal().LastShown()))
        StopLog();  // the player is told once this handler has returned
    Memo1->CaretToEnd();
    // A half-typed command keeps its keys: taking the focus now would send
    // the rest of the line key by key from the pane; so do the history, the
    // find bar, a menu and a dialog. The text is announced then, as a screen
    // reader speaks only the focused pane's text.
    if (IsFocusKeptFromPane())
        accessibility_->Announce(told.Inserted());
    else
        Memo1->TakeFocus();
}

bool TfrmTelnetDemo::IsFocusKeptFromPane() const
{
    if (IsCommandHalfTyped() || ReadBack->HasFocusInside())
        return true;
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return true;
    // Another window of ours on top (a dialog): its keys stay its own.
    const QWidget* active = QApplication::activeWindow();
    return active && active != this && active->parentWidget() && active->parentWidget()->window() == this;
}

bool TfrmTelnetDemo::IsCommandHalfTyped() const
{
    return focusWidget() == edtSendCommand && !edtSendCommand->text().isEmpty();
}

void TfrmTelnetDemo::IdTelnetDemoEchoChange(TIdTelnet&, TIdTelnetCommand status)
{
    SetCommandMasked(status == tncNoLocalEcho);
}

void TfrmTelnetDemo::IdTelnetDemoSessionEnded(TIdTelnet&, TIdTelnetSessionEnd reason)
{
    // A reset is told as a close: the window shows no error for the
    // session's end, which the next key typed meets.
    if (reason == tseReceivingFailed)
        return;
    // After the last text, which may still wait for the scripts.
    held_->Handle([this] { accessibility_->Announce(QStringLiteral("The server closed the connection")); });
}

void TfrmTelnetDemo::SetCommandMasked(bool masked)
{
    const bool changed = masked != commandMasked_;
    commandMasked_ = masked;
    edtSendCommand->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
    if (changed)
        TEditAccessible::EchoModeChanged(edtSendCommand);
    if (masked)
        history_.EndWalk();
}

// --- Scripts ------------------------------------------------------------------

// A rule runs inside a handler of received text: what fails here is caught
// by the scripts, which never let it leave the handler; the broken
// connection meets the player at the next key typed, as any failed send.
void TfrmTelnetDemo::SendFromRule(const std::string& command)
{
    IdTelnetDemo->SendLine(command);
}

void TfrmTelnetDemo::SendCommand(const QString& command, TCommandRoute route)
{
    // The session may have ended while the line waited.
    if (!IdTelnetDemo->Connected())
        return;
    if (route == TCommandRoute::crAsTyped) {
        IdTelnetDemo->SendLine(command.toStdU16String());
        return;
    }
    for (const std::string& line : scripts_->Command(command))
        IdTelnetDemo->SendLine(line);
}

void TfrmTelnetDemo::AbandonLoad()
{
    if (scripts_->Loading())
        scripts_->Stop();
    held_->ReleaseAll();
}

void TfrmTelnetDemo::ShowClientLine(const QString& text, TTextAttributes attributes)
{
    const TAccessibleGate::TDeferral told(Memo1->AccessibleGate());
    Memo1->AddClientLine(text, attributes);
    // The pane with the focus is read by the screen reader; elsewhere the
    // line is announced, as received text is.
    if (!Memo1->hasFocus())
        accessibility_->Announce(told.Inserted());
}

void TfrmTelnetDemo::AddScriptActions(QMenu* menu)
{
    menu->addSeparator();
    QAction* edit = menu->addAction(QStringLiteral("&Edit scripts\u2026"), this,
                                    [this] { errors_.Guard([this] { EditScripts(); }); });
    edit->setObjectName(QStringLiteral("editScriptsAction"));
    reloadScripts_ = menu->addAction(QStringLiteral("&Reload scripts"), this,
                                     [this] { errors_.Guard([this] { ReloadScripts(); }); });
    reloadScripts_->setObjectName(QStringLiteral("reloadScriptsAction"));
    connect(menu, &QMenu::aboutToShow, this, [this] { reloadScripts_->setEnabled(IdTelnetDemo->Connected()); });
    reloadScripts_->setEnabled(false);
}

void TfrmTelnetDemo::EditScripts()
{
    // The server connected to, or else the one the boxes name.
    const TServerIdentity server =
        historyServer_ && IdTelnetDemo->Connected() ? *historyServer_
                       : IdentityOf(ParseServerAddress(edtServer->text().toStdString()), edtPort->Value());
    QString reason;
    if (!TWindowScripts::WriteExample(storageNotices_, server, reason)) {
        storageNotices_.Tell(QStringLiteral("scripts"),
                             QStringLiteral("The script %1 could not be made: %2.")
                                 .arg(QDir::toNativeSeparators(TWindowScripts::ServerPath(server)), reason));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(TWindowScripts::ServerPath(server)));
}

void TfrmTelnetDemo::ReloadScripts()
{
    scripts_->Reload();
}

// --- Session log ------------------------------------------------------------

void TfrmTelnetDemo::AddLogActions(QMenu* menu)
{
    menu->addSeparator();
    startLog_ = menu->addAction(QStringLiteral("Start &log\u2026"), this,
                                [this] { errors_.Guard([this] { StartLog(); }); });
    startLog_->setObjectName(QStringLiteral("startLogAction"));
    stopLog_ = menu->addAction(QStringLiteral("Stop lo&g"), this,
                               [this] { errors_.Guard([this] { StopLog(); }); });
    stopLog_->setObjectName(QStringLiteral("stopLogAction"));
    // Whether connected can change without telling us (the server ends the
    // session), so it is looked at as the menu opens.
    connect(menu, &QMenu::aboutToShow, this, &TfrmTelnetDemo::ShowLogState);
    ShowLogState();
}

void TfrmTelnetDemo::StartLog()
{
    if (sessionLog_.IsOpen() || !historyServer_)
        return;
    QString reason;
    TStoredFile::MakeFolder(TSessionLog::Folder(), reason);  // where the dialog starts, if it can be made
    const QString suggested = TSessionLog::Folder() + QLatin1Char('/') +
                              TSessionLog::SuggestedName(*historyServer_, QDateTime::currentDateTime());
    const QString path = sessionLog_.AskPath(this, suggested);
    // The session may have ended while the dialog was open.
    if (path.isEmpty() || !IdTelnetDemo->Connected() || !sessionLog_.Start(path))
        return;
    ShowLogState();
    accessibility_->Announce(QStringLiteral("Log started"));
}

void TfrmTelnetDemo::StopLog()
{
    if (!sessionLog_.IsOpen())
        return;
    sessionLog_.Stop();
    ShowLogState();
    accessibility_->Announce(QStringLiteral("Log stopped"));
}

void TfrmTelnetDemo::ShowLogState()
{
    if (startLog_) {
        startLog_->setEnabled(!sessionLog_.IsOpen() && historyServer_ && IdTelnetDemo->Connected());
        stopLog_->setEnabled(sessionLog_.IsOpen());
    }
    // The notice at the caption's head says where the session is logged.
    const QString notice = sessionLog_.IsOpen()
                               ? QStringLiteral("Logging to %1").arg(QFileInfo(sessionLog_.Path()).fileName())
                               : QStringLiteral("Telnet client for text games");
    setWindowTitle(notice + QStringLiteral("  -  " VORN_PRODUCT_NAME " v" VORN_VERSION_SHORT));
}

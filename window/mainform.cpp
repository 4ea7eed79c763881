#include "window/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <algorithm>

#include "engine/ServerAddress.h"
#include "terminal/AccessibleGate.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"
#include "terminal/TerminalView.h"
#include "vorn/Version.h"
#include "window/Edit.h"
#include "window/EditAccessible.h"
#include "window/ExceptionDisplay.h"
#include "window/PopupClickThrough.h"
#include "window/PlayByEar.h"
#include "window/ServerChooser.h"
#include "window/SpinEdit.h"
#include "window/WindowAccessibility.h"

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
{
    setObjectName(QStringLiteral("frmTelnetDemo"));
    setFont(WindowFont());
    setFixedSize(ClientWidth, ClientHeight);

    CreateControls();
    // Offered in the server box, which keeps its default text until a
    // server is picked.
    serverChooser_ = new TServerChooser(*edtServer, *edtPort, recentServers_);
    accessibility_ = new TWindowAccessibility(*this);
    ReadBack->OnAnnounce = [this](const QString& text) { accessibility_->Announce(text); };
    session_ = std::make_unique<TGameSession>(*this, Memo1->Terminal(), storageNotices_, errors_);
    IdTelnetDemo = &session_->Telnet();
    session_->AddMenuItems(*ReadBack->ContextMenu());
    // A click on another control closes the menu and reaches that control,
    // rather than leaving the focus (and the keys typed next) in the pane.
    TPopupClickThrough::Install(*ReadBack->ContextMenu());
    PlayByEar = new TPlayByEar(*this, *Memo1, *ReadBack->ContextMenu(), storageNotices_);
    PlayByEar->OnAnnounce = [this](const QString& text) { accessibility_->Announce(text); };

    BindEvents();
    BindSession();
    ShowLogState();

    CentreOnDesktop();
    edtServer->setFocus(Qt::OtherFocusReason);
}

TfrmTelnetDemo::~TfrmTelnetDemo()
{
    // The session's receive thread writes to the controls, and its scripts
    // filter the pane's text: it goes before they do.
    session_.reset();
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
}

void TfrmTelnetDemo::BindSession()
{
    session_->OnConnect = [this](TIdTCPConnection& sender) { IdTelnetDemoConnect(sender); };
    session_->OnConnected = [this](TIdTCPConnection& sender) { IdTelnetDemoConnected(sender); };
    session_->OnServerReached = [this](const TServerIdentity& server) { RememberServer(server); };
    session_->OnDataAvailable = [this](TIdTelnet& sender, const std::string& buffer,
                                       const std::vector<std::size_t>& promptMarks) {
        IdTelnetDemoDataAvailable(sender, buffer, promptMarks);
    };
    session_->OnEchoChange = [this](TIdTelnet& sender, TIdTelnetCommand status) {
        IdTelnetDemoEchoChange(sender, status);
    };
    session_->OnSessionEnded = [this](TIdTelnet& sender, TIdTelnetSessionEnd reason) {
        IdTelnetDemoSessionEnded(sender, reason);
    };
    session_->OnClientLine = [this](const TTerminalText::TClientLine& line) {
        ShowClientLine(line.Text, line.Attributes);
    };
    session_->OnSpeak = [this](const QString& text, TSpeech urgency) {
        PlayByEar->Speak(text, urgency == TSpeech::spAssertive);
    };
    session_->OnCapture = [this](const QString& buffer, const QString& line) { PlayByEar->Capture(buffer, line); };
    session_->OnAnnounce = [this](const QString& text) { accessibility_->Announce(text); };
    session_->OnLogChanged = [this] { ShowLogState(); };
    session_->OnServerNamed = [this] {
        return IdentityOf(ParseServerAddress(edtServer->text().toStdString()), edtPort->Value());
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
    session_->Connect(address, edtPort->Value());
}

void TfrmTelnetDemo::RememberServer(const TServerIdentity& server)
{
    recentServers_.Add(server);
    history_.SetEarlier(session_->StoredCommands());
}

void TfrmTelnetDemo::btnDisconnectClick()
{
    btnConnect->setEnabled(true);
    btnDisconnect->setEnabled(false);
    SetCommandMasked(false);
    session_->Disconnect();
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
    session_->SendKey(key);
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
    using TRoute = TGameSession::TCommandRoute;
    const TRoute route =
        commandMasked_ || TCommandHistory::CarriesPassword(command) ? TRoute::crAsTyped : TRoute::crAliased;
    session_->SendCommand(command, route);
    if (commandMasked_) {
        history_.EndWalk();  // a hidden line is never kept
    } else {
        history_.Add(command);
        session_->KeepCommand(command);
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

void TfrmTelnetDemo::IdTelnetDemoDataAvailable(TIdTelnet&, const std::string& buffer,
                                               const std::vector<std::size_t>& promptMarks)
{
    // Told once the focus is where the chunk leaves it.
    const TAccessibleGate::TDeferral told(Memo1->AccessibleGate());
    Memo1->AppendReceived(buffer, chkAnsiPassThrough->isChecked(), promptMarks);
    session_->ChunkHandled();
    PlayByEar->Arrived();
    session_->ChunkShown(Memo1->Terminal().LastShown());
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
    accessibility_->Announce(QStringLiteral("The server closed the connection"));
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

// --- Session ------------------------------------------------------------------

void TfrmTelnetDemo::ShowClientLine(const QString& text, TTextAttributes attributes)
{
    const TAccessibleGate::TDeferral told(Memo1->AccessibleGate());
    Memo1->AddClientLine(text, attributes);
    // The pane with the focus is read by the screen reader; elsewhere the
    // line is announced, as received text is.
    if (!Memo1->hasFocus())
        accessibility_->Announce(told.Inserted());
}

void TfrmTelnetDemo::ShowLogState()
{
    // The notice at the caption's head says where the session is logged.
    const TSessionLog& log = session_->Log();
    const QString notice = log.IsOpen() ? QStringLiteral("Logging to %1").arg(QFileInfo(log.Path()).fileName())
                                        : QStringLiteral("Telnet client for text games");
    setWindowTitle(notice + QStringLiteral("  -  " VORN_PRODUCT_NAME " v" VORN_VERSION_SHORT));
}

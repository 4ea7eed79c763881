#include "window/PlayByEar.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QShortcut>
#include <QWindow>

#include "terminal/TerminalView.h"
#include "window/ChannelsDialog.h"
#include "window/SpeechDispatcher.h"
#include "window/Storage.h"

TPlayByEar::TPlayByEar(QWidget& window, TTerminalView& pane, QMenu& menu, TStorageNotices& notices)
    : QObject(&window)
    , window_(window)
    , notices_(notices)
    , pane_(pane)
    , buffers_(pane.Terminal().Lines())
    , review_(buffers_)
    , speech_(*this)
{
    clock_.start();
    speech_.OnFailed = [this] { TellFailure(); };
    // An output that dies mid-utterance never tells its end: without the
    // watch the queue would wait for it for good.
    watch_.setInterval(1000);
    connect(&watch_, &QTimer::timeout, this, [this] { Watch(); });
    AddShortcuts();
    AddMenuItems(menu);
    // Any change of the focused window: ours, one of our dialogs, another
    // program's, or none.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { ActivityChanged(); });
    // Kept on from an earlier run: speech-dispatcher is reached once the
    // window first goes to the background, not at start.
    const bool on = settings_.SpeakInBackground();
    speakInBackground_->setChecked(on);
    speech_.SetEnabled(on);
    speech_.SetWindowActive(IsWindowActive());
}

TPlayByEar::~TPlayByEar() = default;

void TPlayByEar::AddShortcuts()
{
    // Window shortcuts: the pane, the history and the boxes leave Alt with a
    // digit or PageUp/PageDown to the window, as they type nothing.
    for (int digit = 0; digit <= 9; ++digit) {
        auto* key = new QShortcut(QKeySequence(Qt::ALT | (Qt::Key_0 + digit)), &window_, [this, digit] { Review(digit); });
        key->setAutoRepeat(false); // held down, it must not turn into a copy
        key->setObjectName(QStringLiteral("reviewShortcut%1").arg(digit));
    }
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_PageUp), &window_, [this] { StepBuffer(-1); });
    back->setObjectName(QStringLiteral("previousBufferShortcut"));
    auto* on = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_PageDown), &window_, [this] { StepBuffer(1); });
    on->setObjectName(QStringLiteral("nextBufferShortcut"));
}

void TPlayByEar::AddMenuItems(QMenu& menu)
{
    menu.addSeparator();
    channels_ = menu.addAction(tr("C&hannels\u2026"), this, [this] { ShowChannels(); });
    channels_->setObjectName(QStringLiteral("channelsAction"));
    speakInBackground_ = menu.addAction(tr("&Speak while in the background"));
    speakInBackground_->setObjectName(QStringLiteral("speakInBackgroundAction"));
    speakInBackground_->setCheckable(true);
    connect(speakInBackground_, &QAction::triggered, this, [this](bool on) { SetSpeakInBackground(on); });
    connect(&menu, &QMenu::aboutToShow, this, [this] { channels_->setEnabled(buffers_.Count() > 1); });
}

// --- The window's part ------------------------------------------------------

void TPlayByEar::Arrived()
{
    speech_.Arrived(pane_.Terminal().Lines());
}

void TPlayByEar::Disconnected()
{
    buffers_.Clear();
    speech_.Cleared();
}

void TPlayByEar::ActivityChanged()
{
    const bool active = IsWindowActive();
    if (!active && speech_.Enabled() && !opened_)
        OpenOutput();
    speech_.SetWindowActive(active);
}

bool TPlayByEar::IsWindowActive() const
{
    for (const QWidget* active = QApplication::activeWindow(); active; active = active->parentWidget()) {
        if (active == &window_)
            return true;
    }
    return false;
}

void TPlayByEar::Announce(const QString& text)
{
    if (OnAnnounce)
        OnAnnounce(text);
}

// --- Scripts ------------------------------------------------------------------

void TPlayByEar::Capture(const QString& name, const QString& line)
{
    buffers_.Capture(name, line);
}

void TPlayByEar::Speak(const QString& text, bool interrupt)
{
    // The screen reader speaks it while the window is active; in the
    // background the client's own speech does, and only then.
    Announce(text);
    speech_.Speak(text, interrupt);
}

// --- Keys and menu ------------------------------------------------------------

void TPlayByEar::Review(int digit)
{
    const TReviewKeys::TAnswer answer = review_.Press(digit, clock_.elapsed());
    if (answer.Copied)
        QGuiApplication::clipboard()->setText(*answer.Copied);
    Announce(answer.Said);
}

void TPlayByEar::StepBuffer(int delta)
{
    Announce(review_.Step(delta));
}

void TPlayByEar::ShowChannels()
{
    auto* dialog = new TChannelsDialog(buffers_, &window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void TPlayByEar::SetSpeakInBackground(bool on)
{
    speakInBackground_->setChecked(on);
    settings_.SetSpeakInBackground(on);
    speech_.SetEnabled(on);
    if (on)
        OpenOutput(); // a failure is told while the player is here
}

void TPlayByEar::OpenOutput()
{
    opened_ = true;
    if (!Output().Open())
        speech_.Failed();
}

void TPlayByEar::TellFailure()
{
    QString reason;
    if (const auto* dispatcher = dynamic_cast<const TSpeechDispatcher*>(output_.get()))
        reason = QStringLiteral(" (%1)").arg(dispatcher->Error());
    const QString text =
        QStringLiteral("Speech in the background is not available%1. The game goes on; the screen reader still "
                       "speaks while the window is active.")
            .arg(reason);
    Announce(text);
    notices_.Tell(QStringLiteral("speech-dispatcher"), text);
}

// --- Output ---------------------------------------------------------------------

void TPlayByEar::UseOutput(std::unique_ptr<TSpeechOutput> output)
{
    speech_.SetEnabled(false); // what the old one was saying is over
    output_ = std::move(output);
    opened_ = false;
    speech_.SetEnabled(speakInBackground_->isChecked());
}

TSpeechOutput& TPlayByEar::Output()
{
    if (!output_) {
        auto dispatcher = std::make_unique<TSpeechDispatcher>();
        dispatcher->OnFinished = [this] { speech_.Finished(); };
        output_ = std::move(dispatcher);
    }
    return *output_;
}

bool TPlayByEar::Open()
{
    return Output().Open();
}

bool TPlayByEar::Say(const QString& text)
{
    if (!Output().Say(text)) {
        opened_ = false; // reached again the next time the window goes to the background
        return false;
    }
    watch_.start();
    return true;
}

void TPlayByEar::Stop()
{
    watch_.stop();
    if (output_)
        output_->Stop();
}

void TPlayByEar::Watch()
{
    if (!speech_.Speaking()) {
        watch_.stop();
        return;
    }
    if (Output().Alive())
        return;
    watch_.stop();
    opened_ = false;
    speech_.Failed();
}

#include "bench/soak/WindowSoak.h"

#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench/soak/FloodShape.h"
#include "window/Edit.h"
#include "window/ExceptionDisplay.h"
#include "window/SpinEdit.h"
#include "terminal/TerminalView.h"
#include "window/mainform.h"

namespace {

constexpr double Mebi = 1024.0 * 1024.0;
// The demo server's prompts, as they end the pane's last line.
const QString NamePrompt = QStringLiteral("By what name shall the realm know you? ");
const QString PasswordPrompt = QStringLiteral("Password: ");
const QString GamePrompt = QStringLiteral("> ");
constexpr const char* PlayerName = "soaker";
constexpr const char* Password = "rain";

double Mib(std::uint64_t bytes)
{
    return static_cast<double>(bytes) / Mebi;
}

}  // namespace

TWindowSoak::TWindowSoak(const TSoakOptions& options)
    : options_(options)
    , form_(std::make_unique<TfrmTelnetDemo>())
    , check_(std::make_unique<TFloodPaneCheck>(*form_->Memo1))
{
    // A message box would wait for a click nobody gives; what the player
    // would have been shown fails the soak instead.
    form_->Errors().OnShow = [this](const QString& text) { Fail("the window showed \"" + text.toStdString() + "\""); };

    const TIdTelnetDataAvailEvent handler = form_->IdTelnetDemo->OnDataAvailable;
    form_->IdTelnetDemo->OnDataAvailable = [this, handler](TIdTelnet& sender, const std::string& buffer) {
        try {
            handler(sender, buffer);
        } catch (const Exception& e) {
            // Back on the receive thread this ends receiving: the soak stalls.
            Fail(std::string("the window's handler raised ") + e.ClassName() + " \"" + e.Message() + "\"");
            throw;
        }
        OnChunk(sender, buffer);
    };
    check_->OnFloodOver = [this](std::uint64_t kib) { OnFloodOver(kib); };

    sampleTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampleTimer_, &QTimer::timeout, [this] { Sample(); });
    endTimer_.setSingleShot(true);
    endTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&endTimer_, &QTimer::timeout, [this] { TimeUp(); });
}

TWindowSoak::~TWindowSoak()
{
    // The receive thread must be gone before the check it calls into.
    form_.reset();
}

int TWindowSoak::Run()
{
    std::printf("window soak: %s:%d for %g s, flood %llu KiB at a time, memory every %g s, pane keeps %d lines"
                " and %llu characters\n",
                options_.Host.c_str(), options_.Port, options_.Seconds,
                static_cast<unsigned long long>(options_.FloodKib), options_.IntervalSeconds,
                form_->Memo1->Terminal().Lines().MaxLines(),
                static_cast<unsigned long long>(form_->Memo1->Terminal().Lines().MaxCharacters()));
    std::printf("%10s %12s %16s %10s %8s\n", "elapsed_s", "rss_KiB", "received_bytes", "MiB/s", "floods");
    std::fflush(stdout);

    watchdog_ = std::make_unique<TStallWatchdog>(
        std::chrono::duration_cast<TStallWatchdog::Clock::duration>(std::chrono::duration<double>(options_.StallSeconds)),
        [limit = options_.StallSeconds] {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "window soak: FAILED: nothing reached the window for %g s (the window stopped responding, "
                         "or the server stopped sending)\n",
                         limit);
            std::fflush(stderr);
            std::_Exit(ExitStalled);
        });
    elapsed_.start();
    Sample();
    sampleTimer_.start(static_cast<int>(std::lround(options_.IntervalSeconds * 1000)));
    endTimer_.start(static_cast<int>(std::lround(options_.Seconds * 1000)));
    form_->show();
    // Once the loop runs, so that the window is up before the blocking connect.
    QTimer::singleShot(0, form_.get(), [this] { Connect(); });
    return loop_.exec();
}

void TWindowSoak::Connect()
{
    form_->edtServer->setText(QString::fromStdString(options_.Host));
    form_->edtPort->SetValue(options_.Port);
    // The greeting may be handed over as soon as the receive thread runs.
    stage_ = TSoakStage::ssName;
    connectedAt_ = Elapsed();
    QTest::mouseClick(form_->btnConnect, Qt::LeftButton);
    if (!form_->IdTelnetDemo->Connected()) {
        Fail("could not connect to " + options_.Host + ":" + std::to_string(options_.Port));
        Finish();
    }
}

// On the GUI thread, inside the hand-off, right after the window has shown the chunk.
void TWindowSoak::OnChunk(TIdTelnet&, const std::string& buffer)
{
    received_ += buffer.size();
    if (!buffer.empty())
        watchdog_->Progress();
    if (stage_ == TSoakStage::ssClosing || stage_ == TSoakStage::ssFinished)
        return;
    const TTerminalView& view = *form_->Memo1;
    // Full: its oldest lines go now, for lines or for characters.
    if (!fullAt_ && view.Terminal().Lines().DroppedCount() > 0) {
        fullAt_ = Elapsed();
        fullRssKib_ = TRssSamples::ResidentKib();
        std::printf("the pane is full (%d lines) at %.1f s: rss %ld KiB\n", view.Terminal().LineCount(), *fullAt_,
                    fullRssKib_);
        std::fflush(stdout);
    }
    check_->Scan();
    AfterChunk();
}

// Plays the login as a player would: each answer once its prompt is shown.
void TWindowSoak::AfterChunk()
{
    const TTerminalText& text = form_->Memo1->Terminal();
    const QString last = text.LineCount() == 0 ? QString() : text.Lines().Line(text.LineCount() - 1).Text;
    switch (stage_) {
    case TSoakStage::ssName:
        if (last.endsWith(NamePrompt)) {
            stage_ = TSoakStage::ssPassword;
            Type(PlayerName);
        }
        break;
    case TSoakStage::ssPassword:
        if (last.endsWith(PasswordPrompt)) {
            stage_ = TSoakStage::ssEntering;
            Type(Password);
        }
        break;
    case TSoakStage::ssEntering:
        if (last == GamePrompt) {
            stage_ = TSoakStage::ssFlooding;
            if (timeUp_)
                Finish();
            else
                SendFlood();
        }
        break;
    case TSoakStage::ssConnecting:
    case TSoakStage::ssFlooding:
    case TSoakStage::ssClosing:
    case TSoakStage::ssFinished:
        break;
    }
}

void TWindowSoak::OnFloodOver(std::uint64_t)
{
    if (timeUp_) {
        stage_ = TSoakStage::ssClosing;
        // Not inside the hand-off: Disconnect waits for the receive thread.
        QTimer::singleShot(0, form_.get(), [this] { Finish(); });
    } else {
        SendFlood();
    }
}

void TWindowSoak::SendFlood()
{
    check_->ExpectFlood(options_.FloodKib);
    ++floodsAsked_;
    Type(TFloodShape::Command(options_.FloodKib));
}

// Types the line into the command box and presses Enter, once the hand-off
// under way has returned.
void TWindowSoak::Type(const std::string& line)
{
    QTimer::singleShot(0, form_.get(), [this, text = QString::fromStdString(line)] {
        QTest::keyClicks(form_->edtSendCommand, text);
        QTest::keyClick(form_->edtSendCommand, Qt::Key_Return);
    });
}

void TWindowSoak::TimeUp()
{
    timeUp_ = true;
    // A flood under way is let finish, so that every flood asked for is checked whole.
    if (stage_ != TSoakStage::ssFlooding)
        Finish();
}

void TWindowSoak::Sample()
{
    const double now = Elapsed();
    const TRssSample sample{now, TRssSamples::ResidentKib(), received_};
    // The rate since the sample before; none over a moment (the last sample
    // follows the one before it closely), where it would mean nothing.
    char rate[32] = "-";
    if (!samples_.All().empty() && now - samples_.All().back().Seconds >= 1)
        std::snprintf(rate, sizeof rate, "%.1f",
                      Mib(received_ - samples_.All().back().Bytes) / (now - samples_.All().back().Seconds));
    samples_.Add(sample);
    std::printf("%10.1f %12ld %16llu %10s %8llu\n", now, sample.RssKib, static_cast<unsigned long long>(received_),
                rate, static_cast<unsigned long long>(check_->FloodsCompleted()));
    std::fflush(stdout);
}

void TWindowSoak::Finish()
{
    if (stage_ == TSoakStage::ssFinished)
        return;
    stage_ = TSoakStage::ssFinished;
    sampleTimer_.stop();
    endTimer_.stop();
    const double end = Elapsed();
    Sample();
    const long peakHwmKib = TRssSamples::PeakResidentKib();
    if (form_->IdTelnetDemo->Connected())
        QTest::mouseClick(form_->btnDisconnect, Qt::LeftButton);
    watchdog_.reset();

    const double seconds = end - connectedAt_;
    std::printf("\nfloods completed: %llu of %llu asked, %llu KiB each; lines checked: %llu\n",
                static_cast<unsigned long long>(check_->FloodsCompleted()),
                static_cast<unsigned long long>(floodsAsked_), static_cast<unsigned long long>(options_.FloodKib),
                static_cast<unsigned long long>(check_->LinesChecked()));
    std::printf("text received: %.1f MiB in %.1f s, mean %.1f MiB/s\n", Mib(received_), seconds,
                seconds > 0 ? Mib(received_) / seconds : 0.0);
    std::printf("rss: at start %ld KiB, peak of the samples %ld KiB (VmHWM %ld KiB), at the end %ld KiB\n",
                samples_.All().front().RssKib, samples_.PeakKib(), peakHwmKib, samples_.All().back().RssKib);

    if (check_->FloodsCompleted() == 0)
        Fail("no flood completed");
    for (const std::string& report : check_->Reports())
        Fail("pane: " + report);
    if (check_->Faults() > check_->Reports().size())
        Fail("pane: " + std::to_string(check_->Faults() - check_->Reports().size()) + " more faults");

    if (!fullAt_) {
        std::printf("the pane never filled: memory after it is not judged\n");
        Fail("the pane never filled (a run too short to judge memory)");
    } else {
        std::printf("rss when the pane became full (at %.1f s): %ld KiB\n", *fullAt_, fullRssKib_);
        const std::size_t count = samples_.CountFrom(*fullAt_);
        const std::optional<double> slope = samples_.SlopeKibPerMinute(*fullAt_);
        const std::optional<long> growth = samples_.GrowthKib(*fullAt_);
        if (slope && growth) {
            std::printf("rss slope after the pane was full: %+.1f KiB/min over %zu samples; "
                        "last less first: %+ld KiB (bound %ld KiB)\n",
                        *slope, count, *growth, GrowthBoundKib);
            if (*growth > GrowthBoundKib)
                Fail("resident memory grew by " + std::to_string(*growth) + " KiB after the pane was full");
        } else {
            Fail("fewer than two memory samples after the pane was full");
        }
    }

    const int status = failures_.empty() ? 0 : ExitFailed;
    if (failures_.empty()) {
        std::printf("window soak: passed\n");
    } else {
        std::printf("window soak: FAILED\n");
        for (const std::string& failure : failures_)
            std::printf("  %s\n", failure.c_str());
    }
    std::fflush(stdout);
    loop_.exit(status);
}

void TWindowSoak::Fail(const std::string& reason)
{
    // A long run could pile up the same complaint; the first ones tell.
    if (failures_.size() < 50)
        failures_.push_back(reason);
}

double TWindowSoak::Elapsed() const
{
    return static_cast<double>(elapsed_.nsecsElapsed()) / 1e9;
}

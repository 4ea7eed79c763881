/*
 * Runs the telnet window against a flood server and turns what happens on the GUI thread into
 * timing figures. Arriving text passes through a wrapped data handler, which stamps reachedAt_
 * once the awaited line is in the pane; paints pass through the application's hook, which stamps
 * the last paint. Both then call CheckDone, which ends the nested event loop RunUntil waits in.
 * RunPings needs the connection that a flood leaves open.
 */
#include "bench/endtoend/FloodClient.h"

#include "tests/window/PrivateFolders.h"

#include "window/Edit.h"
#include "window/SpinEdit.h"
#include "terminal/ReadBack.h"
#include "terminal/TerminalView.h"
#include "window/SessionLog.h"
#include "window/WindowScripts.h"
#include "window/mainform.h"
#include "engine/ServerAddress.h"

#include <QEvent>
#include <QEventLoop>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

// The clock is read directly around the base call, so a sample covers the paint and not the hook's
// own work. Other widgets and event types go through untimed.
bool TBenchApplication::notify(QObject* receiver, QEvent* event)
{
    if (receiver != Watched || event->type() != QEvent::Paint || !OnPainted)
        return TApplication::notify(receiver, event);
    const Clock::time_point start = Clock::now();
    const bool result = TApplication::notify(receiver, event);
    OnPainted(start, Clock::now());
    return result;
}

TFloodClient::TFloodClient(TBenchApplication& application)
    : application_(application)
    , folders_(std::make_unique<TPrivateFolders>())
    , form_(std::make_unique<TfrmTelnetDemo>())
{
    form_->show();
    application_.Watched = form_->Memo1->viewport();
    application_.OnPainted = [this](Clock::time_point start, Clock::time_point end) {
        // Samples are kept only during a flood, but the two stamps below are updated for each
        // paint, because RunPings compares them with reachedAt_ while recording_ is false.
        if (recording_)
            paintMs_.push_back(Ms(end - start));
        lastPaintStart_ = start;
        lastPaintEnd_ = end;
        CheckDone();
    };

    // The window's own handler, timed; set while no connection is open.
    TIdTelnetDataAvailEvent handler = form_->IdTelnetDemo->OnDataAvailable;
    form_->IdTelnetDemo->OnDataAvailable = [this, handler](TIdTelnet& sender, const std::string& buffer) {
        const Clock::time_point start = Clock::now();
        handler(sender, buffer);
        const Clock::time_point end = Clock::now();
        if (recording_) {
            handOffMs_.push_back(Ms(end - start));
            handOffBytes_ += buffer.size();
        }
        if (ReadBackDuringFlood && linesTarget_ != 0 && !form_->ReadBack->IsOpen() && CompletedLines() > 1000)
            form_->ReadBack->Open(20);
        // A default time point means the line has not come yet, so only the first hand-off that
        // meets the goal sets the stamp.
        if (reachedAt_ == Clock::time_point{} &&
            ((linesTarget_ != 0 && CompletedLines() >= linesTarget_) || (waitForEndLine_ && EndLineShown())))
            reachedAt_ = end;
        CheckDone();
    };
}

TFloodClient::~TFloodClient()
{
    // The hook captures this and Watched points into the form, so both are cleared before the form
    // is destroyed.
    application_.OnPainted = nullptr;
    application_.Watched = nullptr;
    form_.reset();
}

std::uint64_t TFloodClient::CompletedLines() const
{
    const TTerminalView& view = *form_->Memo1;
    const int count = view.Terminal().LineCount();
    // The last line is still open and not counted, while lines dropped from the buffer are: 10
    // dropped and 3 held give 10 + 3 - 1 = 12.
    return count == 0 ? 0 : view.Terminal().Lines().DroppedCount() + static_cast<std::uint64_t>(count) - 1;
}

QString TFloodClient::CompletedLine(int fromEnd) const
{
    // The last index is the open line, so with 5 lines fromEnd 0 gives index 3, the newest ended
    // one. A fromEnd beyond the first line gives a null string.
    const int index = form_->Memo1->Terminal().LineCount() - 2 - fromEnd;
    return index < 0 ? QString() : form_->Memo1->Terminal().Lines().Line(index).Text;
}

bool TFloodClient::EndLineShown() const
{
    static const QString endText =
        QString::fromStdString(TFloodServer::EndLine().substr(0, TFloodServer::EndLine().size() - 2));
    return CompletedLine(0) == endText;
}

void TFloodClient::CheckDone()
{
    if (loop_ && done_ && done_())
        loop_->quit();
}

// The condition is asked before the loop starts, since no later event might come to end it, and
// again afterwards, so the result holds whether CheckDone or the timer quit the loop. There is one
// loop_ and one done_, so calls must not nest.
bool TFloodClient::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(deadline);
    done_ = done;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    done_ = nullptr;
    return done();
}

void TFloodClient::Connect(const std::string& serverBox, int port)
{
    form_->edtServer->setText(QString::fromStdString(serverBox));
    form_->edtPort->SetValue(port);
    form_->btnConnectClick();
}

void TFloodClient::WriteScript(const std::string& serverBox, int port, const std::string& script)
{
    const QString path = TWindowScripts::ServerPath(IdentityOf(ParseServerAddress(serverBox), port));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(script.data(), static_cast<qint64>(script.size()));
}

void TFloodClient::RunFor(std::chrono::milliseconds time)
{
    RunUntil([] { return false; }, time);
}

TFloodStats TFloodClient::RunFlood(TFloodServer& server, std::uint64_t lines, std::chrono::seconds deadline)
{
    server.Start(lines);
    // One more than the room lines, for the end line: 1000 lines make a target of 1001. Setting it
    // after Start is early enough, since the window connects only in Flood.
    linesTarget_ = lines + 1;
    TFloodStats stats = Flood(server, deadline);
    linesTarget_ = 0;
    stats.Lines = lines + 1;
    return stats;
}

TFloodStats TFloodClient::RunShapeFlood(TFloodServer& server, TFloodServer::TShape shape, std::uint64_t bytes,
                                        std::chrono::seconds deadline)
{
    server.StartShape(shape, bytes);
    waitForEndLine_ = true;
    TFloodStats stats = Flood(server, deadline);
    waitForEndLine_ = false;
    stats.Lines = CompletedLines();
    return stats;
}

TFloodStats TFloodClient::Flood(TFloodServer& server, std::chrono::seconds deadline)
{
    handOffMs_.clear();
    handOffBytes_ = 0;
    paintMs_.clear();
    reachedAt_ = {};

    form_->edtServer->setText(QString::fromStdString(server.ServerBoxText()));
    form_->edtPort->SetValue(server.Port());
    // The server's own certificate, as a player who said yes to it there.
    if (!server.Fingerprint().empty())
        form_->IdTelnetDemo->TrustedCertificates.Trust("localhost", server.Port(), server.Fingerprint());
    if (!Script.empty())
        WriteScript(server.ServerBoxText(), server.Port(), Script);
    // The hold must be in place before the window connects, otherwise the server starts sending as
    // soon as it has accepted.
    if (FloodOnceScriptBuilt)
        server.HoldFlood();
    recording_ = true;
    form_->btnConnectClick();
    if (FloodOnceScriptBuilt) {
        // The signal is awaited only while loading is under way; had it already been emitted, the
        // loop would run until the deadline.
        if (form_->Session().Scripts().Loading()) {
            QEventLoop loop;
            QObject::connect(&form_->Session().Scripts(), &TWindowScripts::Loaded, &loop, &QEventLoop::quit);
            QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
            loop.exec();
        }
        form_->Session().Scripts().WaitForPatterns(std::chrono::duration_cast<std::chrono::milliseconds>(deadline));
        server.ReleaseFlood();
    }
    if (LogDuringFlood) {
        const QString log = folders_->Under(QStringLiteral("flood.log"));
        form_->Session().Log().OnAskPath = [log](const QString&) { return log; };
        form_->Session().StartLog();
        form_->Session().Log().OnAskPath = nullptr;
    }
    const bool reached = RunUntil([this] { return reachedAt_ != Clock::time_point{}; }, deadline);
    recording_ = false;

    TFloodStats stats;
    stats.Bytes = server.FloodBytes();
    stats.LastLine = CompletedLine(0).toStdString();
    // A line count does not show which line came last, so the end line is checked as well, and a
    // failed send rules the run out.
    stats.Complete = reached && !server.Failed() && EndLineShown();
    stats.Seconds = reached ? std::chrono::duration<double>(reachedAt_ - server.FirstSentAt()).count() : 0;
    stats.HandOffMs = std::move(handOffMs_);
    stats.HandOffBytes = handOffBytes_;
    stats.PaintMs = std::move(paintMs_);
    handOffMs_.clear();
    paintMs_.clear();
    return stats;
}

TLatencyStats TFloodClient::RunPings(TFloodServer& server, int count, std::chrono::milliseconds gap)
{
    TLatencyStats stats;
    RunFor(gap);
    for (int i = 0; i < count; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "\x1b[32mYou hear a bell ring in the distance (%d).\x1b[0m\r\n", i);
        // Target and stamp are set before the ping leaves, so its arrival is not mixed up with the
        // previous one.
        linesTarget_ = CompletedLines() + 1;
        reachedAt_ = {};
        server.Ping(line);
        // Only a paint begun at or after the arrival counts, as one already under way may not
        // contain the line.
        const bool painted = RunUntil(
            [this] { return reachedAt_ != Clock::time_point{} && lastPaintStart_ >= reachedAt_; },
            std::chrono::seconds(5));
        linesTarget_ = 0;
        // A line that never arrived is missing; one that arrived but was not painted in time goes
        // into ShownMs only, so the two lists can differ in length.
        if (reachedAt_ == Clock::time_point{}) {
            ++stats.Missing;
            continue;
        }
        stats.ShownMs.push_back(Ms(reachedAt_ - server.PingSentAt()));
        if (painted)
            stats.PaintedMs.push_back(Ms(lastPaintEnd_ - server.PingSentAt()));
        RunFor(gap);
    }
    return stats;
}

void TFloodClient::Disconnect()
{
    form_->btnDisconnectClick();
    QFile::remove(folders_->Under(QStringLiteral("flood.log")));
}

// Interpolates linearly between the two nearest sorted values. For 10, 20, 30, 40 and p = 50 the
// rank is 1.5, which gives 20 + 10 * 0.5 = 25. At p = 100 the upper index is capped at the last
// value. The vector is taken by value because it is sorted here.
double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100.0 * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(std::floor(rank));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (rank - static_cast<double>(below));
}

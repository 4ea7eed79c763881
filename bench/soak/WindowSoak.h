#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/soak/FloodPaneCheck.h"
#include "bench/soak/RssSamples.h"
#include "bench/soak/StallWatchdog.h"

class TIdTelnet;
class TfrmTelnetDemo;

struct TSoakOptions {
    std::string Host = "127.0.0.1";
    int Port = 0;
    double Seconds = 600;
    double IntervalSeconds = 10;
    std::uint64_t FloodKib = 4096;
    double StallSeconds = 60;
};

// The real window, on whatever platform Qt runs (offscreen for the soak),
// played for a while against the demo server: it connects, logs in by typing
// into the command box, then asks for one flood after another, each once
// the last one's closing line is in the pane. Memory is sampled as it runs;
// every flood is checked line by line (TFloodPaneCheck). At the end a
// summary, and the exit status: 0 when all held, 1 when a check failed.
// When nothing reaches the window for StallSeconds the process ends at once
// with status 3.
class TWindowSoak {
public:
    static constexpr int ExitFailed = 1;
    static constexpr int ExitStalled = 3;

    // Resident memory may rise this far between the first and the last
    // sample taken after the pane filled before the soak calls it growth.
    // Once the pane is full (lines or characters) its store stops growing, but the
    // heap does not settle at once: freed lines leave holes that malloc fills
    // and trims in its own time, Qt keeps caches (glyphs, the backing store),
    // and on a shared two-core machine the server and other work change how
    // far the window lags and so how much text waits in buffers. Those move
    // resident memory by a few MiB to a few tens of MiB, up and down. A leak
    // of anything per chunk or per line, at 100 MiB/s and more, passes this
    // bound within seconds to minutes; the slope in the summary shows slower
    // drifts for a person to judge.
    static constexpr long GrowthBoundKib = 64 * 1024;

    explicit TWindowSoak(const TSoakOptions& options);
    ~TWindowSoak();

    // Runs the soak to its end in an event loop of its own; the exit status.
    int Run();

private:
    enum class TSoakStage {
        ssConnecting,
        ssName,      // waiting for the name prompt
        ssPassword,  // waiting for the password prompt
        ssEntering,  // waiting for the game's prompt
        ssFlooding,
        ssClosing,   // time is up and the last flood is in: disconnecting next
        ssFinished,
    };

    void Connect();
    void OnChunk(TIdTelnet& sender, const std::string& buffer);
    void AfterChunk();
    void OnFloodOver(std::uint64_t kib);
    void SendFlood();
    void Type(const std::string& line);
    void TimeUp();
    void Sample();
    void Finish();
    void Fail(const std::string& reason);
    double Elapsed() const;

    const TSoakOptions options_;
    std::unique_ptr<TfrmTelnetDemo> form_;
    std::unique_ptr<TFloodPaneCheck> check_;
    std::unique_ptr<TStallWatchdog> watchdog_;
    TRssSamples samples_;

    QEventLoop loop_;
    QTimer sampleTimer_;
    QTimer endTimer_;
    QElapsedTimer elapsed_;

    TSoakStage stage_ = TSoakStage::ssConnecting;
    bool timeUp_ = false;
    std::uint64_t received_ = 0;   // text handed to the window
    std::uint64_t floodsAsked_ = 0;
    double connectedAt_ = 0;
    std::optional<double> fullAt_;  // when the pane first held all it keeps
    long fullRssKib_ = -1;
    std::vector<std::string> failures_;
};

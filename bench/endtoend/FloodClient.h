#pragma once

// The real client window, TfrmTelnetDemo, driven by the end-to-end and memory
// benchmarks against TFloodServer. The window's own OnDataAvailable handler
// is wrapped to time the GUI thread per hand-off and to notice the moment a
// line has reached the pane; the application times every paint of the pane.

#include "bench/endtoend/FloodServer.h"
#include "window/Application.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TfrmTelnetDemo;

// The program's application object, with a hook after each paint of one widget.
class TBenchApplication : public TApplication {
public:
    using Clock = std::chrono::steady_clock;
    using TApplication::TApplication;

    QWidget* Watched = nullptr;
    std::function<void(Clock::time_point start, Clock::time_point end)> OnPainted;

    bool notify(QObject* receiver, QEvent* event) override;
};

struct TFloodStats {
    bool Complete = false;          // every line reached the pane, the end line last
    double Seconds = 0;             // first byte sent until the last line is in the pane
    std::uint64_t Lines = 0;        // lines sent, the end line included
    std::uint64_t Bytes = 0;        // bytes sent
    std::vector<double> HandOffMs;  // GUI thread time per hand-off
    std::uint64_t HandOffBytes = 0; // text handed over, for the mean chunk size
    std::vector<double> PaintMs;    // GUI thread time per paint of the pane
    std::string LastLine;
};

struct TLatencyStats {
    std::vector<double> ShownMs;    // server write until the line is in the pane
    std::vector<double> PaintedMs;  // server write until the pane has painted it
    int Missing = 0;                // pings that did not show within the deadline
};

class TFloodClient {
public:
    using Clock = std::chrono::steady_clock;

    explicit TFloodClient(TBenchApplication& application);
    ~TFloodClient();

    TfrmTelnetDemo& Form() { return *form_; }

    // Opens the history once the flood has filled the pane, and keeps it
    // open (the player reading back while the flood goes on below).
    bool ReadBackDuringFlood = false;
    // Writes a session log of the flood (a file in the client's own
    // temporary data folder, removed at Disconnect).
    bool LogDuringFlood = false;
    // A script for the flood's server (written as its own script file in the
    // client's temporary config folder before it connects); empty: none.
    std::string Script;
    // With a script: the flood is held (TFloodServer::HoldFlood) until the
    // script is in force and its patterns' database built, so that the
    // steady state is measured, not the first seconds after a load.
    bool FloodOnceScriptBuilt = false;

    // Starts the server's flood of `lines` room lines, connects the window
    // to it and runs the event loop until the end line is in the pane (or
    // the deadline passes). The connection stays open.
    TFloodStats RunFlood(TFloodServer& server, std::uint64_t lines, std::chrono::seconds deadline);
    // The same for a flood of a shape, of at least `bytes` bytes, until the
    // end line is in the pane; Lines counts the lines ended in the pane.
    TFloodStats RunShapeFlood(TFloodServer& server, TFloodServer::TShape shape, std::uint64_t bytes,
                              std::chrono::seconds deadline);

    // With the window connected and idle: `count` single lines, one at a
    // time, each sent once the one before has been painted and `gap` of
    // quiet has passed.
    TLatencyStats RunPings(TFloodServer& server, int count, std::chrono::milliseconds gap);

    // Runs the event loop for a while (lets the window settle).
    void RunFor(std::chrono::milliseconds time);

    // Connects the window to a server the caller serves itself.
    void Connect(const std::string& serverBox, int port);
    void Disconnect();

    // Where a script for a server is kept (in the client's own folders).
    static void WriteScript(const std::string& serverBox, int port, const std::string& script);

    // Lines ended in the pane since it was last emptied.
    std::uint64_t CompletedLines() const;
    QString CompletedLine(int fromEnd) const;

private:
    TFloodStats Flood(TFloodServer& server, std::chrono::seconds deadline);
    bool EndLineShown() const;
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);
    void CheckDone();

    TBenchApplication& application_;
    // What the window keeps between runs goes here, not to the real home;
    // made before the window, which reads it.
    std::unique_ptr<class TPrivateFolders> folders_;
    std::unique_ptr<TfrmTelnetDemo> form_;

    bool recording_ = false;
    std::vector<double> handOffMs_;
    std::uint64_t handOffBytes_ = 0;
    std::vector<double> paintMs_;

    std::uint64_t linesTarget_ = 0;  // 0: not waiting for lines
    bool waitForEndLine_ = false;    // a shaped flood: waiting for the end line
    Clock::time_point reachedAt_{};  // when CompletedLines first reached linesTarget_
    Clock::time_point lastPaintStart_{};
    Clock::time_point lastPaintEnd_{};

    std::function<bool()> done_;
    class QEventLoop* loop_ = nullptr;
};

// p in [0, 100]; 0 for no values.
double Percentile(std::vector<double> values, double p);

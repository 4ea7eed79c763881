#pragma once

// What a player sees of a flood: a thread of its own, on a connection of its
// own to the X server, reads a rectangle of a window off the display at a
// steady interval and counts the samples that differ from the one before.
// A pane that paints one frame in many, or stalls, changes less often.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

class TPaneSampler {
public:
    using Clock = std::chrono::steady_clock;

    struct TRect {
        int X = 0, Y = 0, Width = 0, Height = 0;
    };
    struct TResult {
        bool Ok = false;
        std::string Error;
        int Samples = 0;
        int Changes = 0;   // samples unlike the one before
        double Seconds = 0;
        double ChangesPerSecond() const { return Seconds > 0 ? Changes / Seconds : 0; }
    };

    // Starts sampling `rect` of X window `window` on $DISPLAY every `interval`.
    TPaneSampler(std::uint32_t window, TRect rect, std::chrono::milliseconds interval);
    ~TPaneSampler();
    TPaneSampler(const TPaneSampler&) = delete;
    TPaneSampler& operator=(const TPaneSampler&) = delete;

    // Stops sampling; what was seen since the start.
    TResult Stop();

private:
    void Run(std::uint32_t window, TRect rect, std::chrono::milliseconds interval);

    std::atomic<bool> stop_{false};
    TResult result_;
    std::thread thread_;
};

#pragma once

#include <QString>

#include <cstdint>
#include <optional>

class TChannelBuffers;

// What the review keys do, apart from any key or window: Alt+1 … Alt+9 say
// the 1st … 9th newest line of the current review buffer and Alt+0 the
// 10th; the same key again within RepeatMs copies the line it said. Alt+PageUp
// and Alt+PageDown step through the buffers, each named with its line count.
class TReviewKeys {
public:
    static constexpr std::int64_t RepeatMs = 500;

    struct TAnswer {
        QString Said;                  // what the player hears
        std::optional<QString> Copied; // the line for the clipboard, on a repeat
    };

    explicit TReviewKeys(TChannelBuffers& buffers);

    // digit 1..9, or 0 for the 10th line; nowMs on a steady clock.
    TAnswer Press(int digit, std::int64_t nowMs);
    // Steps the current buffer (negative: back towards "Output") and names it.
    QString Step(int delta);

private:
    TChannelBuffers& buffers_;
    // The press before, while it may still be repeated: the key, its
    // buffer, the line it said and when.
    struct TPress {
        int Digit;
        int Buffer;
        QString Line;
        std::int64_t AtMs;
    };
    std::optional<TPress> last_;
};

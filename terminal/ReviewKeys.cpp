/*
 * Turns review key presses into text to say or copy: Press keeps the latest press in last_ so that
 * a repeat can copy the line it said, and Step clears it when the buffer is stepped.
 */
#include "terminal/ReviewKeys.h"

#include "terminal/ChannelBuffers.h"
#include "terminal/SpokenText.h"

TReviewKeys::TReviewKeys(TChannelBuffers& buffers)
    : buffers_(buffers)
{
}

TReviewKeys::TAnswer TReviewKeys::Press(int digit, std::int64_t nowMs)
{
    const int buffer = buffers_.Current();
    // The limit is inclusive: a press 500 ms after the first still copies, one at 501 ms looks the
    // line up again.
    if (last_ && last_->Digit == digit && last_->Buffer == buffer && nowMs - last_->AtMs <= RepeatMs) {
        // The line said, even if newer lines have pushed it down since.
        TAnswer copied{QStringLiteral("Copied"), last_->Line};
        last_.reset(); // a third press says the line again
        return copied;
    }
    const std::optional<QString> line = buffers_.Newest(buffer, digit == 0 ? 10 : digit);
    if (!line) {
        last_.reset();
        return {QStringLiteral("No line"), std::nullopt};
    }
    last_ = TPress{digit, buffer, *line, nowMs};
    return {SpokenLine(*line), std::nullopt};
}

QString TReviewKeys::Step(int delta)
{
    buffers_.Step(delta);
    last_.reset();
    const int current = buffers_.Current();
    const int count = buffers_.LineCount(current);
    return QStringLiteral("%1, %2 %3")
        .arg(buffers_.Name(current))
        .arg(count)
        .arg(count == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
}

#pragma once

#include <QString>

#include <deque>
#include <optional>
#include <vector>

class TTerminalLines;

// The lines a player reviews by ear: "Output", the pane's own lines (what is
// shown, so never a gagged line), and the channel buffers that scripts fill
// (tells, chat), each holding its newest MaxLines lines. Buffers come in the
// order they were first captured into and last until the session ends
// (Clear). One of them is the current review buffer, which the review keys
// read and Step moves through; "Output" is the first and the current one
// until the player steps.
class TChannelBuffers {
public:
    static constexpr int MaxLines = 1000;
    static constexpr int OutputIndex = 0;

    // output: the pane's lines, which must outlive this.
    explicit TChannelBuffers(const TTerminalLines& output);

    // Copies line into the buffer called name, made on the first capture.
    // An empty name makes no buffer; "Output" names the pane, never a buffer.
    void Capture(const QString& name, const QString& line);
    // The session ended: every buffer goes, "Output" is current again.
    void Clear();

    // "Output" and the buffers, in the order they were made.
    int Count() const { return 1 + static_cast<int>(buffers_.size()); }
    QString Name(int index) const;
    int LineCount(int index) const;
    // The nth newest line (1 the newest) of a buffer; none past its oldest.
    std::optional<QString> Newest(int index, int nth) const;
    // A buffer's lines, oldest first, joined with '\n'.
    QString Text(int index) const;

    int Current() const { return current_; }
    // Moves the current buffer by delta, staying within the first and last.
    void Step(int delta);

private:
    struct TBuffer {
        QString Name;
        std::deque<QString> Lines;
    };
    // The pane's lines as the player reviews them: complete lines only. The
    // last line is the one text goes on on: empty, or a prompt that comes
    // again after every reply, which would push the line the player wants
    // down by one.
    int OutputCount() const;

    const TTerminalLines& output_;
    std::vector<TBuffer> buffers_;
    int current_ = OutputIndex;
};

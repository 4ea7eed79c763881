/*
 * Gives the pane's lines and the captured buffers one common numbering. Index 0 reads the pane's
 * lines directly, without a copy, and index n stands for buffers_[n - 1]. Text is built on
 * LineCount and Newest, so the limits set there hold for it too.
 */
#include "terminal/ChannelBuffers.h"

#include <QStringList>

#include <algorithm>

#include "terminal/TerminalLines.h"

namespace {
const QString OutputName = QStringLiteral("Output");
}

TChannelBuffers::TChannelBuffers(const TTerminalLines& output)
    : output_(output)
{
}

void TChannelBuffers::Capture(const QString& name, const QString& line)
{
    if (name.isEmpty() || name == OutputName)
        return;
    auto buffer = std::find_if(buffers_.begin(), buffers_.end(), [&](const TBuffer& b) { return b.Name == name; });
    if (buffer == buffers_.end())
        buffer = buffers_.insert(buffers_.end(), TBuffer{name, {}});
    buffer->Lines.push_back(line);
    // One line comes in per call, so dropping one is enough to stay at MaxLines.
    if (buffer->Lines.size() > static_cast<std::size_t>(MaxLines))
        buffer->Lines.pop_front();
}

void TChannelBuffers::Clear()
{
    buffers_.clear();
    // The old index could point past the buffers just removed.
    current_ = OutputIndex;
}

QString TChannelBuffers::Name(int index) const
{
    if (index == OutputIndex)
        return OutputName;
    return buffers_.at(static_cast<std::size_t>(index - 1)).Name;
}

int TChannelBuffers::OutputCount() const
{
    // An empty store would otherwise give -1.
    return std::max(0, output_.Count() - 1);
}

int TChannelBuffers::LineCount(int index) const
{
    if (index == OutputIndex)
        return OutputCount();
    return static_cast<int>(buffers_.at(static_cast<std::size_t>(index - 1)).Lines.size());
}

std::optional<QString> TChannelBuffers::Newest(int index, int nth) const
{
    const int count = LineCount(index);
    if (nth < 1 || nth > count)
        return std::nullopt;
    // count leaves out the unfinished last line: with 5 lines in the pane it is 4, and the newest
    // is index 3.
    if (index == OutputIndex)
        return output_.Line(count - nth).Text;
    return buffers_.at(static_cast<std::size_t>(index - 1)).Lines.at(static_cast<std::size_t>(count - nth));
}

QString TChannelBuffers::Text(int index) const
{
    QStringList lines;
    for (int nth = LineCount(index); nth >= 1; --nth)
        lines.append(*Newest(index, nth));
    return lines.join(QLatin1Char('\n'));
}

void TChannelBuffers::Step(int delta)
{
    current_ = std::clamp(current_ + delta, 0, Count() - 1);
}

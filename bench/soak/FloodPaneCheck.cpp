/*
 * Compares finished pane lines with the texts TFloodShape computes. ExpectFlood sets the heading,
 * line count and closing line to look for; Scan then passes each finished line to CheckLine, whose
 * state goes from heading to flood lines and back to idle. A mismatch is counted and checking goes
 * on, until EndFlood reports through OnFloodOver. The view is held by reference and must outlive
 * the checker.
 */
#include "bench/soak/FloodPaneCheck.h"

#include "bench/soak/FloodShape.h"
#include "terminal/TerminalView.h"

namespace {

constexpr TTextAttributes Plain{clWhite, 0};
constexpr int ReportedTextLength = 80;

// A single run means one colour and style over the whole line; a line without runs fails too.
bool HasOnlyAttributes(const TTextLine& line, TTextAttributes attributes)
{
    return line.Runs.size() == 1 && line.Runs.front().Attributes == attributes;
}

}  // namespace

TFloodPaneCheck::TFloodPaneCheck(const TTerminalView& view)
    : view_(view)
{
    // Line texts repeat with this period, so each is built once here and only compared during a
    // scan.
    texts_.reserve(TFloodShape::TextPeriod());
    for (std::size_t i = 0; i < TFloodShape::TextPeriod(); ++i)
        texts_.push_back(QString::fromStdString(TFloodShape::LineText(i)));
}

void TFloodPaneCheck::ExpectFlood(std::uint64_t kib)
{
    kib_ = kib;
    floodLines_ = kib * TFloodShape::LinesPerKib;
    index_ = 0;
    // The heading follows the prompt on the prompt's line.
    heading_ = QStringLiteral("> ") + QString::fromStdString(TFloodShape::Heading(kib));
    closing_ = QString::fromStdString(TFloodShape::Closing(kib));
    state_ = TCheckState::csHeading;
}

void TFloodPaneCheck::Scan()
{
    const TTerminalLines& lines = view_.Terminal().Lines();
    const int count = lines.Count();
    if (count == 0)
        return;
    const std::uint64_t dropped = lines.DroppedCount();
    if (nextLine_ < dropped) {
        if (state_ != TCheckState::csIdle)
            Fault(nextLine_, std::to_string(dropped - nextLine_) + " lines left the pane before they were checked",
                  QString());
        nextLine_ = dropped;
    }
    const std::uint64_t ended = dropped + static_cast<std::uint64_t>(count) - 1;
    for (; nextLine_ < ended; ++nextLine_)
        CheckLine(nextLine_, lines.Line(static_cast<int>(nextLine_ - dropped)));
}

void TFloodPaneCheck::CheckLine(std::uint64_t number, const TTextLine& line)
{
    switch (state_) {
    case TCheckState::csIdle:
        break;
    case TCheckState::csHeading:
        // A mismatch keeps this state, so further lines count as faults until the heading comes.
        if (line.Text == heading_)
            state_ = TCheckState::csLines;
        else
            Fault(number, "expected \"" + heading_.toStdString() + "\"", line.Text);
        break;
    case TCheckState::csLines:
        if (index_ < floodLines_) {
            CheckFloodLine(number, line);
        } else {
            ++linesChecked_;
            if (line.Text != closing_)
                Fault(number, "expected \"" + closing_.toStdString() + "\"", line.Text);
            else if (!HasOnlyAttributes(line, Plain))
                Fault(number, "the closing line is not plain white", line.Text);
            EndFlood();
        }
        break;
    }
}

void TFloodPaneCheck::CheckFloodLine(std::uint64_t number, const TTextLine& line)
{
    ++linesChecked_;
    const QString& expected = texts_[static_cast<std::size_t>(index_ % texts_.size())];
    const TTextAttributes attributes{TFloodShape::LineColor(index_), 0};
    ++index_;
    if (line.Text == expected && HasOnlyAttributes(line, attributes))
        return;
    // Built before EndFlood, whose callback may start another flood and reset index_. Already
    // incremented, index_ counts from 1 here.
    const std::string where = "flood line " + std::to_string(index_) + " of " + std::to_string(floodLines_);
    // A closing line of whatever size ends the flood early, so later lines are not held against
    // flood text.
    if (line.Text != expected && TFloodShape::ClosingKib(line.Text.toStdString())) {
        Fault(number, where + ": the flood ended early", line.Text);
        EndFlood();
    } else if (line.Text != expected) {
        Fault(number, where + ": expected \"" + expected.toStdString() + "\"", line.Text);
    } else {
        Fault(number, where + ": not in its one colour, plain", line.Text);
    }
}

void TFloodPaneCheck::EndFlood()
{
    // Idle is set before the callback, so an ExpectFlood made inside it is not overwritten.
    state_ = TCheckState::csIdle;
    ++floodsCompleted_;
    if (OnFloodOver)
        OnFloodOver(kib_);
}

void TFloodPaneCheck::Fault(std::uint64_t number, const std::string& what, const QString& line)
{
    ++faults_;
    if (reports_.size() >= MaxReported)
        return;
    std::string report = "line " + std::to_string(number) + ": " + what;
    if (!line.isNull())
        report += "; the pane shows \"" + line.left(ReportedTextLength).toStdString() + "\"";
    reports_.push_back(std::move(report));
}

#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TTerminalView;
struct TTextLine;

// Follows the pane line by line while the demo server floods it and checks
// that every flood arrives whole: the heading, then each of its 16 * N lines
// with exactly the text and the colour the server sent (plain style, one
// colour for the whole line), then the closing line with the N asked for.
// Text before the first flood (greeting, login, room) is not looked at.
//
// Scan must run after every chunk the pane takes: a chunk of at most 32 KiB
// pushes far fewer lines out of a full pane than it holds, so no line leaves
// unchecked.
class TFloodPaneCheck {
public:
    explicit TFloodPaneCheck(const TTerminalView& view);

    // The next flood asked for; its heading is the next line to end.
    void ExpectFlood(std::uint64_t kib);

    // Checks the lines ended since the last call (the last line is still open).
    void Scan();

    // Called from Scan when a flood has ended, well-formed or not.
    std::function<void(std::uint64_t kib)> OnFloodOver;

    std::uint64_t FloodsCompleted() const { return floodsCompleted_; }
    std::uint64_t LinesChecked() const { return linesChecked_; }

    // Every fault found; the first MaxReported are described.
    std::uint64_t Faults() const { return faults_; }
    const std::vector<std::string>& Reports() const { return reports_; }
    static constexpr std::size_t MaxReported = 20;

private:
    enum class TCheckState {
        csIdle,     // no flood asked for: lines are not looked at
        csHeading,  // a flood asked for, its heading due
        csLines,    // inside the flood
    };

    void CheckLine(std::uint64_t number, const TTextLine& line);
    void CheckFloodLine(std::uint64_t number, const TTextLine& line);
    void EndFlood();
    void Fault(std::uint64_t number, const std::string& what, const QString& line);

    const TTerminalView& view_;
    TCheckState state_ = TCheckState::csIdle;
    std::uint64_t nextLine_ = 0;  // the first line not yet looked at, counted from the first ever shown

    std::uint64_t kib_ = 0;        // the flood under way
    std::uint64_t floodLines_ = 0; // its line count
    std::uint64_t index_ = 0;      // its next line
    QString heading_;
    QString closing_;
    std::vector<QString> texts_;   // a flood line's text by its prose offset

    std::uint64_t floodsCompleted_ = 0;
    std::uint64_t linesChecked_ = 0;
    std::uint64_t faults_ = 0;
    std::vector<std::string> reports_;
};

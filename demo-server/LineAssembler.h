#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace demoserver {

// Cuts a client's data into lines. A line ends at CR LF, CR NUL, a lone CR or a
// lone LF; a line is handed on as soon as its CR arrives, since clients that
// end lines with CR alone send nothing after it. Backspace and DEL take back
// the last character, other control bytes are dropped. A line that grows past
// kMaxLine is discarded up to its line end and reported once.
class TLineAssembler {
public:
    class TSink {
    public:
        virtual ~TSink() = default;
        virtual void OnLine(std::string_view line) = 0;
        virtual void OnLineTooLong() = 0;
    };

    static constexpr std::size_t kMaxLine = 4096;

    explicit TLineAssembler(TSink& sink) : sink_(sink) {}

    void Feed(std::string_view data);

private:
    enum class TLineState {
        lasText,      // gathering a line
        lasAfterCr,   // a CR ended the last line; a LF or NUL right after it belongs to it
        lasTooLong,   // skipping the rest of an over-long line
    };

    const char* FeedText(const char* p, const char* end);
    const char* SkipToLineEnd(const char* p, const char* end);
    void EndLine();
    void EraseLastCharacter();

    TSink& sink_;
    TLineState state_ = TLineState::lasText;
    std::string line_;
};

}  // namespace demoserver

/*
 * Runs received bytes through a three-state machine that gathers a line and passes it to the sink
 * when its end arrives. Feed calls the step for the current state, and each step returns how far
 * it got. The state and the partial line outlive a call, so a line may be split at any byte.
 */
#include "demo-server/LineAssembler.h"

#include <algorithm>
#include <cstring>

namespace demoserver {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kBs = '\b';
constexpr char kDel = '\x7f';

bool IsControl(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
}

}  // namespace

void TLineAssembler::Feed(std::string_view data)
{
    const char* p = data.data();
    const char* const end = p + data.size();
    while (p != end) {
        switch (state_) {
        case TLineState::lasText:
            p = FeedText(p, end);
            break;
        case TLineState::lasAfterCr:
            if (*p == kLf || *p == '\0')
                ++p;
            // Any other byte belongs to the next line and is left for FeedText.
            state_ = TLineState::lasText;
            break;
        case TLineState::lasTooLong:
            p = SkipToLineEnd(p, end);
            break;
        }
    }
}

// Takes the text up to the next control byte and handles that byte.
const char* TLineAssembler::FeedText(const char* p, const char* end)
{
    const char* stop = std::find_if(p, end, IsControl);
    const auto length = static_cast<std::size_t>(stop - p);
    // Checked before appending, so line_ never exceeds 4096 bytes. The stop byte is not consumed:
    // if it is the line end, SkipToLineEnd must still see it.
    if (line_.size() + length > kMaxLine) {
        line_.clear();
        state_ = TLineState::lasTooLong;
        sink_.OnLineTooLong();
        return stop;
    }
    line_.append(p, length);
    if (stop == end)
        return end;
    switch (*stop) {
    case kCr:
        state_ = TLineState::lasAfterCr;
        EndLine();
        break;
    case kLf:
        EndLine();
        break;
    case kBs:
    case kDel:
        EraseLastCharacter();
        break;
    default:
        break;
    }
    return stop + 1;
}

const char* TLineAssembler::SkipToLineEnd(const char* p, const char* end)
{
    const auto size = static_cast<std::size_t>(end - p);
    const char* cr = static_cast<const char*>(std::memchr(p, kCr, size));
    // Searched only up to the CR, so whichever line end comes first wins.
    const char* lf = static_cast<const char*>(std::memchr(p, kLf, cr ? static_cast<std::size_t>(cr - p) : size));
    const char* stop = lf ? lf : cr;
    if (!stop)
        return end;
    state_ = (stop == cr) ? TLineState::lasAfterCr : TLineState::lasText;
    return stop + 1;
}

void TLineAssembler::EndLine()
{
    sink_.OnLine(line_);
    line_.clear();
}

// Takes back a whole UTF-8 character, not just its last byte.
void TLineAssembler::EraseLastCharacter()
{
    std::size_t n = line_.size();
    // Steps back over continuation bytes to the lead byte: for C3 A9 both bytes go. Without a lead
    // byte, only the last byte is dropped.
    while (n > 0 && (static_cast<unsigned char>(line_[n - 1]) & 0xC0) == 0x80)
        --n;
    if (n > 0 && static_cast<unsigned char>(line_[n - 1]) >= 0xC0)
        line_.erase(n - 1);
    else if (!line_.empty())
        line_.pop_back();
}

}  // namespace demoserver

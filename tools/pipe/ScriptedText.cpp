#include "tools/pipe/ScriptedText.h"

#include <cstring>

void TScriptedText::Commit(std::size_t upTo)
{
    out_ += held_;
    held_.clear();
    out_.append(chunk_.substr(kept_, upTo - kept_));
    kept_ = upTo;
}

// The line ends with its line feed, just before lineEnd; shown is its text
// without the line feed.
void TScriptedText::EndLine(std::size_t lineEnd, std::string_view shown)
{
    const TLineOutcome outcome = session_.Line(shown);
    session_.HandOn(outcome.Effects);
    if (outcome.Verdict.Fate == TLineFate::lfGagged && !started_) {
        held_.clear();
        Commit(lineStart_);
        kept_ = lineEnd;
    } else if (!held_.empty()) {
        Commit(lineEnd);
    }
    lineStart_ = lineEnd;
    started_ = false;
}

void TScriptedText::EndPrompt(std::size_t mark)
{
    session_.HandOn(session_.Prompt(shown_));
    Commit(mark);
    lineStart_ = mark;
    started_ = true;
}

// Decodes chunk_[at, end) in one pass and ends every line whose line feed is
// in it. Each line feed is a line end to the decoder in any state, so the
// shown text has exactly one line feed for each in the bytes, in order.
void TScriptedText::Lines(std::size_t at, std::size_t end)
{
    decoder_.DecodeText(chunk_.substr(at, end - at), shown_);
    const char* const bytes = chunk_.data();
    std::size_t shownStart = 0;
    for (;;) {
        const void* feed = std::memchr(bytes + at, '\n', end - at);
        if (!feed)
            break;
        const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(feed) - bytes) + 1;
        const std::size_t shownEnd = shown_.find('\n', shownStart);
        EndLine(lineEnd, std::string_view(shown_).substr(shownStart, shownEnd - shownStart));
        shownStart = shownEnd + 1;
        at = lineEnd;
    }
    shown_.erase(0, shownStart);
}

std::string TScriptedText::Received(std::string_view chunk, const std::vector<std::size_t>* promptEnds)
{
    chunk_ = chunk;
    kept_ = 0;
    lineStart_ = 0;
    std::size_t at = 0;
    std::size_t nextMark = 0;
    while (at < chunk.size()) {
        // Up to the next prompt mark, or the chunk's end.
        const bool marked = promptEnds && nextMark < promptEnds->size() && (*promptEnds)[nextMark] >= at &&
                            (*promptEnds)[nextMark] <= chunk.size();
        const std::size_t end = marked ? (*promptEnds)[nextMark] : chunk.size();
        Lines(at, end);
        at = end;
        // A mark just past the chunk's last line feed ends no prompt.
        if (marked && lineStart_ < chunk.size()) {
            ++nextMark;
            EndPrompt(end);
        } else if (marked) {
            break;
        }
    }
    const bool lineOpen = !held_.empty() || lineStart_ < chunk.size();
    // Marks at the very end (or past the text) still end a prompt.
    if (lineOpen && (!promptEnds || nextMark < promptEnds->size()))
        EndPrompt(chunk.size());
    // What is left of the line waits for its end.
    if (held_.empty())
        Commit(lineStart_);
    held_.append(chunk.substr(lineStart_));
    chunk_ = {};
    std::string out;
    out.swap(out_);
    return out;
}

#include "tools/pipe/ScriptedText.h"

void TScriptedText::Commit(std::size_t upTo)
{
    out_ += held_;
    held_.clear();
    out_.append(chunk_.substr(kept_, upTo - kept_));
    kept_ = upTo;
}

// The line ends with its line feed, just before lineEnd.
void TScriptedText::EndLine(std::size_t lineEnd)
{
    // Without the line feed, which the decoder turns into a line end in
    // any state.
    const std::string_view shown(shown_.data(), shown_.empty() ? 0 : shown_.size() - 1);
    const TLineVerdict verdict = session_.Line(shown);
    if (verdict.Fate == TLineFate::lfGagged && !started_) {
        held_.clear();
        Commit(lineStart_);
        kept_ = lineEnd;
    } else if (!held_.empty()) {
        Commit(lineEnd);
    }
    lineStart_ = lineEnd;
    shown_.clear();
    started_ = false;
}

void TScriptedText::EndPrompt(std::size_t mark)
{
    session_.Prompt(shown_);
    Commit(mark);
    lineStart_ = mark;
    started_ = true;
}

std::string TScriptedText::Received(std::string_view chunk, const std::vector<std::size_t>* promptEnds)
{
    chunk_ = chunk;
    kept_ = 0;
    lineStart_ = 0;
    std::size_t at = 0;
    std::size_t nextMark = 0;
    while (at < chunk.size()) {
        std::size_t stop = chunk.find('\n', at);
        const bool lineEnd = stop != std::string_view::npos;
        if (!lineEnd)
            stop = chunk.size();
        // A prompt mark inside this piece ends a prompt there.
        if (promptEnds && nextMark < promptEnds->size() && (*promptEnds)[nextMark] <= stop &&
            (*promptEnds)[nextMark] >= at) {
            const std::size_t mark = (*promptEnds)[nextMark++];
            decoder_.DecodeText(chunk.substr(at, mark - at), shown_);
            EndPrompt(mark);
            at = mark;
            continue;
        }
        // The line feed goes through the decoder too: it ends a sequence or
        // a character cut short before it, as it does in the pane.
        const std::size_t next = lineEnd ? stop + 1 : stop;
        decoder_.DecodeText(chunk.substr(at, next - at), shown_);
        if (lineEnd)
            EndLine(next);
        at = next;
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

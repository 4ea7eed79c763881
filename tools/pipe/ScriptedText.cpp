#include "tools/pipe/ScriptedText.h"

#include "platform/Utf8.h"

// Bytes of the current line, without a line feed.
void TScriptedText::Segment(std::string_view bytes)
{
    raw_.append(bytes);
    decoder_.Decode(bytes, attributes_, false, decoded_);
    attributes_ = decoded_.Attributes;
    for (const TAnsiPiece& piece : decoded_.Pieces) {
        if (piece.Kind == TAnsiPieceKind::pkText)
            utf8::Append(decoded_.PieceText(piece), shown_);
    }
}

void TScriptedText::EndLine(std::string& out)
{
    const TLineVerdict verdict = session_.Line(shown_);
    if (verdict.Fate != TLineFate::lfGagged || started_)
        out += raw_;
    raw_.clear();
    shown_.clear();
    started_ = false;
}

void TScriptedText::EndPrompt(std::string& out)
{
    session_.Prompt(shown_);
    out += raw_;
    raw_.clear();
    started_ = true;
}

std::string TScriptedText::Received(std::string_view chunk, const std::vector<std::size_t>* promptEnds)
{
    std::string out;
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
            Segment(chunk.substr(at, mark - at));
            EndPrompt(out);
            at = mark;
            continue;
        }
        Segment(chunk.substr(at, stop - at));
        if (lineEnd) {
            raw_.push_back('\n');
            EndLine(out);
            at = stop + 1;
        } else {
            at = stop;
        }
    }
    if (promptEnds) {
        // Marks at the very end (or past the text) still end a prompt.
        if (nextMark < promptEnds->size() && !raw_.empty())
            EndPrompt(out);
    } else if (!raw_.empty()) {
        EndPrompt(out);
    }
    return out;
}

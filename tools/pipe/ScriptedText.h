#pragma once

#include "decode/AnsiDecoder.h"
#include "script/ScriptSession.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The received text of a headless session through the player's rules: lines
// assembled from the received bytes, matched on the text they show (escape
// sequences out, UTF-8, by the pane's own decoding), written byte for byte
// unless a gag drops them. Highlights mean nothing without a pane and are
// ignored. No sockets here.
class TScriptedText {
public:
    explicit TScriptedText(TScriptSession& session) : session_(session) {}

    // One received chunk (telnet commands already out). promptEnds are the
    // offsets in it where the server marked a prompt (IAC GA or IAC EOR),
    // in order; without them, the last line of the chunk, when it has no
    // line end, is taken for a prompt. Returns the bytes to write.
    std::string Received(std::string_view chunk, const std::vector<std::size_t>* promptEnds = nullptr);

private:
    void Lines(std::size_t at, std::size_t end);
    void EndLine(std::size_t lineEnd, std::string_view shown);
    void EndPrompt(std::size_t mark);
    // Writes what is held and the chunk's bytes up to `upTo`.
    void Commit(std::size_t upTo);

    TScriptSession& session_;
    TAnsiDecoder decoder_;
    std::string shown_;  // the current line as shown, UTF-8 (and, in Lines, those after it)
    // The current line's bytes from earlier chunks, not yet written.
    std::string held_;
    // The current line's start went out already (as a prompt): a gag can
    // no longer take it back.
    bool started_ = false;

    // The chunk being read. Lines that are written stay in it until a gag
    // or the chunk's end copies the span before them out in one piece.
    std::string_view chunk_;
    std::string out_;
    std::size_t kept_ = 0;       // chunk_[kept_, lineStart_) is still to be written
    std::size_t lineStart_ = 0;  // where the current line's bytes in chunk_ begin
};

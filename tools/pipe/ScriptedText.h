#pragma once

#include "decode/AnsiDecoder.h"
#include "script/ScriptSession.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The received text of a headless session through the player's rules: lines
// assembled from the received bytes, matched on the text they show (escape
// sequences out, UTF-8), written byte for byte unless a gag drops them.
// Highlights mean nothing without a pane and are ignored. No sockets here.
class TScriptedText {
public:
    explicit TScriptedText(TScriptSession& session) : session_(session) {}

    // One received chunk (telnet commands already out). promptEnds are the
    // offsets in it where the server marked a prompt (IAC GA or IAC EOR),
    // in order; without them, the last line of the chunk, when it has no
    // line end, is taken for a prompt. Returns the bytes to write.
    std::string Received(std::string_view chunk, const std::vector<std::size_t>* promptEnds = nullptr);

private:
    void Segment(std::string_view bytes);
    void EndLine(std::string& out);
    void EndPrompt(std::string& out);

    TScriptSession& session_;
    TAnsiDecoder decoder_;
    TAnsiOutput decoded_;
    TTextAttributes attributes_;
    std::string raw_;    // the current line's bytes not yet written
    std::string shown_;  // the current line as shown, UTF-8
    // The current line's start went out already (as a prompt): a gag can
    // no longer take it back.
    bool started_ = false;
};

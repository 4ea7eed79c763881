// Fuzz target: the telnet parser, TTelnetParser::Parse, fed the input in
// chunks. Checks, chunk by chunk, that the text returned is exactly
// the data bytes a plain byte-at-a-time reading of the protocol finds, that
// the replies and ECHO events are exactly the ones it expects, and that each
// reply is one a client may legally send.

#include "fuzz/FuzzChunks.h"
#include "fuzz/RecordingSink.h"
#include "fuzz/TelnetReference.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "telnet parser: %s\n", what);
        std::abort();
    }
}

// The three-byte replies of the option table, or the TERMINAL-TYPE IS message
// naming the terminal.
bool IsLegalReply(const std::string& reply, const std::string& terminal)
{
    if (reply.size() == 3 && reply[0] == '\xff') {
        const auto command = static_cast<std::uint8_t>(reply[1]);
        const auto option = static_cast<std::uint8_t>(reply[2]);
        switch (command) {
        case 253: return option == 1 || option == 25;  // DO: only ECHO and END-OF-RECORD
        case 251: return option == 1 || option == 24;  // WILL: only ECHO and TERMINAL-TYPE
        case 254:                                       // DONT and WONT: any option
        case 252: return true;
        default: return false;
        }
    }
    return reply == std::string("\xff\xfa\x18\x00", 4) + terminal + "\xff\xf0";
}

const char* const kTerminals[4] = {"dumb", "", "xterm-256color", "\xff\xf0odd"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzChunks chunks(data, size);
    const std::uint8_t options = chunks.Options();

    TTelnetParser parser;
    TTelnetNegotiator negotiator;
    TRecordingSink sink;
    sink.TerminalName = kTerminals[options & 3];
    // Options bit 2: one of the first four replies cannot be written.
    if (options & 4)
        sink.FailingWrite = chunks.Seed() % 4;

    TTelnetReference reference(sink.TerminalName);
    std::size_t repliesChecked = 0;
    std::size_t commandsChecked = 0;
    std::string_view chunk;
    while (chunks.Next(chunk)) {
        const std::size_t textBefore = reference.Text.size();
        for (char c : chunk)
            reference.Step(static_cast<std::uint8_t>(c), sink.FailingWrite);

        // The receive thread's order: the chunk's text, then the failure.
        // A chunk of its own, so a read past its end is caught.
        const std::string copy(chunk);
        const std::size_t received = sink.Received.size();
        ParseAndAnswer(parser, negotiator, copy, sink);
        Check(sink.Received.compare(received, std::string::npos, reference.Text, textBefore) == 0,
              "text of a chunk differs from its data bytes");
        bool threw = false;
        try {
            negotiator.ThrowIfReplyFailed();
        } catch (const EIdConnClosedGracefully&) {
            threw = true;
        }
        Check(threw == reference.WriteFailed, "a failed reply write must be reported after its chunk, and only then");
        // Only what this chunk added is compared, so that long inputs cut
        // into many chunks stay linear.
        Check(sink.Replies.size() == reference.Replies.size(), "number of replies differs from the reference");
        for (std::size_t k = repliesChecked; k < sink.Replies.size(); ++k) {
            Check(sink.Replies[k] == reference.Replies[k], "a reply differs from the reference");
            Check(IsLegalReply(sink.Replies[k], sink.TerminalName), "a reply no client may send");
        }
        repliesChecked = sink.Replies.size();
        Check(sink.Commands.size() == reference.Commands.size(), "number of ECHO events differs from the reference");
        for (std::size_t k = commandsChecked; k < sink.Commands.size(); ++k)
            Check(sink.Commands[k] == reference.Commands[k], "an ECHO event differs from the reference");
        commandsChecked = sink.Commands.size();
        Check(parser.State == reference.State, "parse state differs from the reference");
        Check(sink.ServerIsTelnet == reference.ServerIsTelnet, "ServerIsTelnet differs from the reference");
        if (threw)
            break;  // the receive thread ends here
    }
    Check(sink.TerminalName == reference.Terminal(), "Terminal changed other than empty to \"dumb\"");
    return 0;
}

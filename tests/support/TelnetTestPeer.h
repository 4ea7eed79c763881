#pragma once

#include "engine/IdTelnet.h"

#include <cstddef>
#include <string>
#include <vector>

// The component's receive side, which its owner never reaches, for the tests
// that drive it by hand: a chunk parsed as the receive thread parses it, the
// parser's state, the kept reply failure, the chunk's prompt marks.
class TIdTelnetTestPeer {
public:
    explicit TIdTelnetTestPeer(TIdTelnet& telnet) : telnet_(telnet) {}

    std::string ProcessReceived(const std::string& data) { return telnet_.ProcessReceived(data); }
    void ThrowIfReplyFailed() { telnet_.ThrowIfReplyFailed(); }
    void AnswerSubnegotiation(const std::string& subData) { telnet_.AnswerSubnegotiation(subData); }
    TIdTelnetParseState TelnetParseState() const { return telnet_.TelnetParseState(); }
    std::vector<std::size_t> TakePromptMarks() { return telnet_.TakePromptMarks(); }

private:
    TIdTelnet& telnet_;
};

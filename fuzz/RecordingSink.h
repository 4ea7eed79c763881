#pragma once

#include "engine/TelnetNegotiator.h"
#include "platform/net/IdException.h"

#include <cstddef>
#include <string>
#include <vector>

// A sink for the telnet parser and negotiator that keeps all it is handed: the text, the
// replies, the ECHO events. The reply numbered FailingWrite (counting from 0)
// throws, as a write to a connection that has gone away does.
struct TRecordingSink {
    static constexpr std::size_t NeverFail = static_cast<std::size_t>(-1);

    std::string Received;  // the text of every chunk so far
    std::vector<std::string> Replies;
    std::vector<TIdTelnetCommand> Commands;
    bool ServerIsTelnet = false;
    std::string TerminalName = "dumb";
    std::size_t FailingWrite = NeverFail;

    void Text(const char* bytes, std::size_t count) { Received.append(bytes, count); }
    void ServerSpeaksTelnet() { ServerIsTelnet = true; }
    void Echo(TIdTelnetCommand status) { Commands.push_back(status); }
    void Reply(const std::string& bytes)
    {
        if (Replies.size() == FailingWrite)
            throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
        Replies.push_back(bytes);
    }
    std::string& Terminal() { return TerminalName; }
};

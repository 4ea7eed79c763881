#pragma once

#include "engine/IdTelnet.h"

#include <cstddef>
#include <string>
#include <vector>

// A telnet component without a socket: the replies the parser writes are
// recorded instead of sent. The write numbered FailingWrite (counting from 0)
// throws, as a write to a connection that has gone away does.
class TRecordingTelnet : public TIdTelnet {
public:
    static constexpr std::size_t NeverFail = static_cast<std::size_t>(-1);

    std::vector<std::string> Replies;
    std::size_t FailingWrite = NeverFail;

    void WriteAndClear(std::string& s) override
    {
        if (Replies.size() == FailingWrite)
            throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
        Replies.push_back(s);
        s.clear();
    }
};

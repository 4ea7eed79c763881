#pragma once

#include "telnet/TelnetParser.h"

#include <cstddef>
#include <string_view>

namespace demoserver {

// Splits what a client sends into data and telnet commands, with the one
// telnet grammar the client's engine reads the server with
// (telnet/TelnetParser.h). Data is passed on in spans between IAC bytes;
// negotiations and subnegotiations are reported one by one; every other
// command (GA, NOP, AYT, ...) is dropped. Commands split across reads are
// joined, and no byte sequence is an error.
class TTelnetDecoder {
public:
    class TSink {
    public:
        virtual ~TSink() = default;
        virtual void OnData(std::string_view data) = 0;
        // verb is WILL, WONT, DO or DONT.
        virtual void OnNegotiation(unsigned char verb, unsigned char option) = 0;
        // A subnegotiation of over kMaxSubnegotiation bytes is not reported.
        virtual void OnSubnegotiation(unsigned char option, std::string_view data) = 0;
    };

    // Room for a terminal name far longer than the session shows (it cuts
    // what it is given, TSession::kMaxTerminalType); a client that never
    // closes a subnegotiation costs no more than this, and a longer one is
    // not reported at all.
    static constexpr std::size_t kMaxSubnegotiation = 1024;

    explicit TTelnetDecoder(TSink& sink) : sink_(sink) {}

    void Feed(std::string_view bytes);

private:
    class THandler;

    TSink& sink_;
    TTelnetParser parser_{kMaxSubnegotiation};
};

}  // namespace demoserver

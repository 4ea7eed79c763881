#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace demoserver {

// Splits what a client sends into data and telnet commands. Data is passed on
// in spans between IAC bytes; negotiations and subnegotiations are reported
// one by one; every other command (GA, NOP, AYT, ...) is dropped. Commands split
// across reads are joined, and no byte sequence is an error.
class TTelnetDecoder {
public:
    class TSink {
    public:
        virtual ~TSink() = default;
        virtual void OnData(std::string_view data) = 0;
        // verb is WILL, WONT, DO or DONT.
        virtual void OnNegotiation(unsigned char verb, unsigned char option) = 0;
        // data is capped at kMaxSubnegotiation bytes; the rest is dropped.
        virtual void OnSubnegotiation(unsigned char option, std::string_view data) = 0;
    };

    // Far more than any option the server asks about needs; a client that
    // never closes a subnegotiation costs no more than this.
    static constexpr std::size_t kMaxSubnegotiation = 256;

    explicit TTelnetDecoder(TSink& sink) : sink_(sink) {}

    void Feed(std::string_view bytes);

private:
    enum class TDecodeState {
        tdsData,         // bytes are data
        tdsCommand,      // IAC read; the next byte is the command
        tdsNegotiation,  // IAC WILL/WONT/DO/DONT read; the next byte is the option
        tdsSubOption,    // IAC SB read; the next byte is the option
        tdsSubData,      // inside a subnegotiation
        tdsSubCommand,   // IAC read inside a subnegotiation
    };

    void AppendSubData(std::string_view bytes);

    TSink& sink_;
    TDecodeState state_ = TDecodeState::tdsData;
    unsigned char verb_ = 0;
    unsigned char subOption_ = 0;
    std::string subData_;
};

}  // namespace demoserver

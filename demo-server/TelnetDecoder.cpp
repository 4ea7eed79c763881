#include "demo-server/TelnetDecoder.h"

namespace demoserver {

// The grammar's events in the words of the decoder's sink; the server has no
// use for which IAC came first, nor for the two-byte commands.
class TTelnetDecoder::THandler {
public:
    explicit THandler(TSink& sink) : sink_(sink) {}

    void Text(const char* bytes, std::size_t count) { sink_.OnData(std::string_view(bytes, count)); }
    void ServerSpeaksTelnet() {}
    void Command(std::uint8_t /*command*/) {}
    void Negotiation(std::uint8_t verb, std::uint8_t option) { sink_.OnNegotiation(verb, option); }
    void Subnegotiation(std::uint8_t option, std::string_view data) { sink_.OnSubnegotiation(option, data); }

private:
    TSink& sink_;
};

void TTelnetDecoder::Feed(std::string_view bytes)
{
    THandler handler(sink_);
    parser_.Parse(bytes, handler);
}

}  // namespace demoserver

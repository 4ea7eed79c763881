#pragma once

// The client's side of telnet option negotiation: the policy table and the
// replies it makes, apart from the grammar (TelnetParser.h), which reports
// each negotiation and subnegotiation here through TNegotiatingHandler.

#include "telnet/TelnetParser.h"
#include "platform/Exception.h"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// ECHO negotiation outcomes reported through OnTelnetCommand.
enum TIdTelnetCommand : std::uint8_t {
    tncNoLocalEcho = 0,  // the server will echo (WILL ECHO)
    tncLocalEcho = 1,    // the client should echo (DO ECHO, WONT ECHO)
    tncEcho = 2,         // DONT ECHO
};

// The options this client has a rule for.
namespace telnet {
inline constexpr std::uint8_t OptEcho = 1;          // RFC 857
inline constexpr std::uint8_t OptTerminalType = 24; // RFC 1091
inline constexpr std::uint8_t OptEndOfRecord = 25;  // RFC 885

inline constexpr std::uint8_t TerminalTypeIs = 0;
inline constexpr std::uint8_t TerminalTypeSend = 1;
}  // namespace telnet

// What the client does about one option. Options not listed are refused both
// ways; a withdrawal (WONT, DONT) is always confirmed. Nothing is remembered:
// a repeated request gets the same answer again.
struct TTelnetOptionRule {
    std::uint8_t Option;
    bool ServerMay;     // the server may perform it: its WILL gets DO
    bool ClientWill;    // we perform it when asked: a DO gets WILL
    bool ReportsEcho;   // every request about it raises an ECHO event first
};

// The option policy, the one place that says which options are accepted.
inline constexpr TTelnetOptionRule TelnetOptionPolicy[] = {
    {telnet::OptEcho, true, true, true},
    {telnet::OptTerminalType, false, true, false},
    {telnet::OptEndOfRecord, true, false, false},
};

// The answer to a request (verb WILL, WONT, DO or DONT) about an option.
struct TTelnetOptionAnswer {
    std::uint8_t Reply;        // DO, DONT, WILL or WONT
    bool ReportsEcho;
    TIdTelnetCommand Status;   // when ReportsEcho
};
TTelnetOptionAnswer TelnetAnswerTo(std::uint8_t verb, std::uint8_t option);

// Answers what the parser reports, through a sink: any class with
//   void Text(const char* bytes, std::size_t count);  // a run of data bytes
//   void ServerSpeaksTelnet();                         // an IAC in the data
//   void Echo(TIdTelnetCommand status);  // a request about ECHO, before its
//                                        // reply; a throw ends the chunk
//                                        // with the request unanswered
//   void Reply(const std::string& bytes);  // a reply to send, whole; a throw
//                                          // (an Exception) is kept, see below
//   std::string& Terminal();  // the terminal name; set to "dumb" if empty
//                             // when a terminal type is asked for
//
// A reply the sink cannot take (the connection has gone) does not stop the
// chunk: the failure is kept for ThrowIfReplyFailed, later replies are not
// offered, and the rest of the text still comes out.
class TTelnetNegotiator {
public:
    // IAC verb option: the ECHO event when the policy says so, then the reply.
    template <class Sink>
    void Answer(std::uint8_t verb, std::uint8_t option, Sink& sink);

    // A finished subnegotiation: a SEND (the one byte 1), under any option,
    // gets IAC SB TERMINAL-TYPE IS <terminal> IAC SE; anything else gets
    // nothing.
    template <class Sink>
    void AnswerSubnegotiation(std::uint8_t option, std::string_view data, Sink& sink);

    // Throws the first reply failure kept since the last call (or Reset), and
    // forgets it; does nothing when every reply was taken.
    void ThrowIfReplyFailed();

    // A new session: no failure kept.
    void Reset() { replyFailure_ = nullptr; }

private:
    template <class Sink>
    void OfferReply(const std::string& reply, Sink& sink);

    std::exception_ptr replyFailure_;
};

// The parser's handler that answers through a negotiator: data goes straight
// to the sink, negotiations and subnegotiations to the negotiator, which hands
// the sink its ECHO events and replies.
template <class Sink>
class TNegotiatingHandler {
public:
    TNegotiatingHandler(TTelnetNegotiator& negotiator, Sink& sink) : negotiator_(negotiator), sink_(sink) {}

    void Text(const char* bytes, std::size_t count) { sink_.Text(bytes, count); }
    void ServerSpeaksTelnet() { sink_.ServerSpeaksTelnet(); }
    // A two-byte command asks for no answer.
    void Command(std::uint8_t /*command*/) {}
    // Rare beside the text: kept out of the parser's loop, whose registers
    // they would otherwise crowd.
    [[gnu::noinline]] void Negotiation(std::uint8_t verb, std::uint8_t option)
    {
        negotiator_.Answer(verb, option, sink_);
    }
    [[gnu::noinline]] void Subnegotiation(std::uint8_t option, std::string_view data)
    {
        negotiator_.AnswerSubnegotiation(option, data, sink_);
    }

private:
    TTelnetNegotiator& negotiator_;
    Sink& sink_;
};

// One chunk through the parser, answered by the negotiator, out to sink.
template <class Sink>
void ParseAndAnswer(TTelnetParser& parser, TTelnetNegotiator& negotiator, std::string_view bytes, Sink& sink)
{
    TNegotiatingHandler<Sink> handler(negotiator, sink);
    parser.Parse(bytes, handler);
}

template <class Sink>
void TTelnetNegotiator::Answer(std::uint8_t verb, std::uint8_t option, Sink& sink)
{
    const TTelnetOptionAnswer answer = TelnetAnswerTo(verb, option);
    if (answer.ReportsEcho)
        sink.Echo(answer.Status);
    const std::string reply{static_cast<char>(telnet::IAC), static_cast<char>(answer.Reply),
                            static_cast<char>(option)};
    OfferReply(reply, sink);
}

template <class Sink>
void TTelnetNegotiator::AnswerSubnegotiation(std::uint8_t /*option*/, std::string_view data, Sink& sink)
{
    // The option is not consulted: servers that ask for the terminal under
    // another code still get it.
    if (data.size() != 1 || static_cast<std::uint8_t>(data[0]) != telnet::TerminalTypeSend)
        return;
    std::string& terminal = sink.Terminal();
    if (terminal.empty())
        terminal = "dumb";
    std::string reply{static_cast<char>(telnet::IAC), static_cast<char>(telnet::SB),
                      static_cast<char>(telnet::OptTerminalType), static_cast<char>(telnet::TerminalTypeIs)};
    reply += terminal;
    reply += static_cast<char>(telnet::IAC);
    reply += static_cast<char>(telnet::SE);
    OfferReply(reply, sink);
}

template <class Sink>
void TTelnetNegotiator::OfferReply(const std::string& reply, Sink& sink)
{
    // Once one reply could not be taken the connection is gone: the rest of
    // the chunk is still read for its text, its replies are dropped.
    if (replyFailure_)
        return;
    try {
        sink.Reply(reply);
    } catch (const Exception&) {
        replyFailure_ = std::current_exception();
    }
}

#pragma once

// The receive side of telnet with nothing around it: no socket, no thread.
// Bytes go in; data runs, replies and ECHO events come out to a sink. The
// component (IdTelnet.h) is one user, its tests, the fuzzer and the benchmark
// are the others.

#include "platform/Exception.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>


// ECHO negotiation outcomes reported through OnTelnetCommand.
enum TIdTelnetCommand : std::uint8_t {
    tncNoLocalEcho = 0,  // the server will echo (WILL ECHO)
    tncLocalEcho = 1,    // the client should echo (DO ECHO, WONT ECHO)
    tncEcho = 2,         // DONT ECHO
};

// States of the receive parser, kept between chunks so that a command split
// across two chunks parses as if whole.
enum TIdTelnetParseState : std::uint8_t {
    tpsData = 0,        // between commands; bytes are data
    tpsCommand = 1,     // IAC read; the next byte is the command
    tpsSubOption = 2,   // IAC SB read; the next byte is the option code
    tpsWill = 3,        // IAC WILL read; the next byte is the option
    tpsDo = 4,          // IAC DO read
    tpsWont = 5,        // IAC WONT read
    tpsDont = 6,        // IAC DONT read
    tpsSkipByte = 7,    // IAC SB IAC read; the next byte is discarded
    tpsSubData = 8,     // inside a subnegotiation's data
    tpsSubCommand = 9,  // IAC read inside a subnegotiation's data
};

// Telnet bytes (RFC 854, 855) and the options this client has a rule for.
namespace telnet {
inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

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

// The answer to a request (the state tpsWill..tpsDont) about an option.
struct TTelnetOptionAnswer {
    std::uint8_t Reply;        // DO, DONT, WILL or WONT
    bool ReportsEcho;
    TIdTelnetCommand Status;   // when ReportsEcho
};
TTelnetOptionAnswer TelnetAnswerTo(TIdTelnetParseState request, std::uint8_t option);

// The telnet receive parser. Parse walks a chunk with one switch over the
// state; data between IAC bytes is passed on as runs, never byte by byte.
//
// A sink is any class with these members, called in the order of the bytes:
//   void Text(const char* bytes, std::size_t count);  // a run of data bytes
//   void ServerSpeaksTelnet();                         // an IAC in the data
//   void Echo(TIdTelnetCommand status);  // a request about ECHO, before its
//                                        // reply; a throw ends Parse with the
//                                        // state left at the request
//   void Reply(const std::string& bytes);  // a reply to send, whole; a throw
//                                          // (an Exception) is kept, see below
//   std::string& Terminal();  // the terminal name; set to "dumb" if empty
//                             // when a terminal type is asked for
//
// A reply the sink cannot take (the connection has gone) does not stop the
// chunk: the failure is kept for ThrowIfReplyFailed, later replies are not
// offered, and the rest of the text still comes out.
class TTelnetParser {
public:
    TIdTelnetParseState State = tpsData;

    template <class Sink>
    void Parse(std::string_view bytes, Sink& sink);

    // Answers a finished subnegotiation: a SEND (the one byte 1), under any
    // option, gets IAC SB TERMINAL-TYPE IS <terminal> IAC SE; anything else
    // gets nothing.
    template <class Sink>
    void AnswerSubnegotiation(const std::string& subData, Sink& sink);

    // Throws the first reply failure kept since the last call (or Reset), and
    // forgets it; does nothing when every reply was taken.
    void ThrowIfReplyFailed();

    // A new session: the data state, no half-read subnegotiation, no failure.
    void Reset();

private:
    template <class Sink>
    void AnswerOption(std::uint8_t option, Sink& sink);
    template <class Sink>
    void EndSubnegotiation(Sink& sink);
    template <class Sink>
    void OfferReply(const std::string& reply, Sink& sink);
    void AppendSubData(const char* bytes, std::size_t count);

    // Subnegotiation data; survives between chunks, emptied when a
    // subnegotiation's option code is read.
    std::string subData_;
    bool subDataOverflowed_ = false;
    std::exception_ptr replyFailure_;
};

namespace telnet {

// Finds the IACs of one chunk, front to back, asking the memory for the
// bytes a few KiB ahead of the scan. Between IACs a game's text runs about a
// line, too short for the hardware to see the stream coming: without the hint
// the scan waits on memory, not on the compare (half the time with IAC GA
// after every line).
class TIacScanner {
public:
    TIacScanner(const char* begin, const char* end) : begin_(begin), end_(end) {}

    // The first IAC in [p, end), or end.
    const char* Next(const char* p)
    {
        for (;;) {
            const auto left = static_cast<std::size_t>(end_ - p);
            const std::size_t want = static_cast<std::size_t>(p - begin_) + (left < kAhead ? left : kAhead);
            for (; asked_ < want; asked_ += kLine)
                __builtin_prefetch(begin_ + asked_);
            const std::size_t window = left < kWindow ? left : kWindow;
            if (const void* hit = std::memchr(p, IAC, window))
                return static_cast<const char*>(hit);
            p += window;
            if (p == end_)
                return end_;
        }
    }

private:
    static constexpr std::size_t kAhead = 4096;
    static constexpr std::size_t kWindow = 1024;  // memchr's stretch between two hints
    static constexpr std::size_t kLine = 64;
    const char* const begin_;
    const char* const end_;
    std::size_t asked_ = 0;  // the bytes before begin_ + asked_ have been asked for
};

}  // namespace telnet

template <class Sink>
void TTelnetParser::Parse(std::string_view bytes, Sink& sink)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // The data run being gathered; it is passed on when an IAC or the end of
    // the chunk closes it. Set wherever the state returns to tpsData.
    const char* run = p;
    telnet::TIacScanner scan(p, end);

    // The state only moves on once a byte's action is done, so an ECHO event
    // that throws leaves it at the request being answered.
    while (p < end) {
        switch (State) {
        case tpsData: {
            const char* const iac = scan.Next(p);
            if (iac == end) {
                p = end;
                break;
            }
            if (iac != run)
                sink.Text(run, static_cast<std::size_t>(iac - run));
            p = iac + 1;
            sink.ServerSpeaksTelnet();
            State = tpsCommand;
            break;
        }
        case tpsCommand:
            switch (static_cast<std::uint8_t>(*p++)) {
            case telnet::SB:
                State = tpsSubOption;
                break;
            case telnet::WILL:
                State = tpsWill;
                break;
            case telnet::WONT:
                State = tpsWont;
                break;
            case telnet::DO:
                State = tpsDo;
                break;
            case telnet::DONT:
                State = tpsDont;
                break;
            case telnet::IAC:
                run = p - 1;  // the second IAC is the data byte 255 and opens the next run
                State = tpsData;
                break;
            default:  // two-byte commands (NOP, GA, EOR, ...) and stray bytes
                run = p;
                State = tpsData;
                break;
            }
            break;
        case tpsSubOption:
            if (static_cast<std::uint8_t>(*p++) == telnet::IAC) {
                State = tpsSkipByte;
            } else {
                subData_.clear();
                subDataOverflowed_ = false;
                State = tpsSubData;
            }
            break;
        case tpsWill:
        case tpsDo:
        case tpsWont:
        case tpsDont:
            AnswerOption(static_cast<std::uint8_t>(*p), sink);
            run = ++p;
            State = tpsData;
            break;
        case tpsSkipByte:
            run = ++p;
            State = tpsData;
            break;
        case tpsSubData: {
            const char* const iac = scan.Next(p);
            AppendSubData(p, static_cast<std::size_t>(iac - p));
            p = iac;
            if (p < end) {
                ++p;
                State = tpsSubCommand;
            }
            break;
        }
        case tpsSubCommand: {
            const std::uint8_t b = static_cast<std::uint8_t>(*p);
            if (b == telnet::SE) {
                EndSubnegotiation(sink);
                State = tpsData;
            } else if (b == telnet::SB) {
                EndSubnegotiation(sink);
                State = tpsSubOption;
            } else if (b == telnet::IAC) {
                const char byte255 = static_cast<char>(telnet::IAC);
                AppendSubData(&byte255, 1);
                State = tpsSubData;
            } else {
                State = tpsData;  // malformed: dropped unanswered
            }
            run = ++p;
            break;
        }
        }
    }
    if (State == tpsData && run < end)
        sink.Text(run, static_cast<std::size_t>(end - run));
}

template <class Sink>
void TTelnetParser::AnswerOption(std::uint8_t option, Sink& sink)
{
    const TTelnetOptionAnswer answer = TelnetAnswerTo(State, option);
    if (answer.ReportsEcho)
        sink.Echo(answer.Status);
    const std::string reply{static_cast<char>(telnet::IAC), static_cast<char>(answer.Reply),
                            static_cast<char>(option)};
    OfferReply(reply, sink);
}

template <class Sink>
void TTelnetParser::EndSubnegotiation(Sink& sink)
{
    if (!subDataOverflowed_)
        AnswerSubnegotiation(subData_, sink);
}

template <class Sink>
void TTelnetParser::AnswerSubnegotiation(const std::string& subData, Sink& sink)
{
    if (subData.size() != 1 || static_cast<std::uint8_t>(subData[0]) != telnet::TerminalTypeSend)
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
void TTelnetParser::OfferReply(const std::string& reply, Sink& sink)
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

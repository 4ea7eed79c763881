#pragma once

// Telnet's grammar, one for both ends of the wire: the client's engine reads
// the server with it, the demo server reads its players. No socket, no
// thread, no policy. Bytes go in; data runs, negotiations and
// subnegotiations come out, each with its option code, to a handler in the
// order of the bytes. What to answer is each side's own (the engine's
// TelnetNegotiator.h, the demo server's Session).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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
    tpsSkipByte = 7,    // IAC SB IAC read; IAC IAC is option 255, any other byte is discarded
    tpsSubData = 8,     // inside a subnegotiation's data
    tpsSubCommand = 9,  // IAC read inside a subnegotiation's data
};

// Telnet bytes (RFC 854, 855).
namespace telnet {
inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t GA = 249;   // go ahead: the server's turn is over
inline constexpr std::uint8_t NOP = 241;
inline constexpr std::uint8_t SE = 240;
inline constexpr std::uint8_t EOR = 239;  // end of record (RFC 885)
}  // namespace telnet

// The telnet receive parser. Parse walks a chunk with one switch over the
// state; data between IAC bytes is passed on as runs (at most a scanned
// stretch of 1 KiB each), never byte by byte.
//
// A handler is any class with these members, called in the order of the
// bytes:
//   void Text(const char* bytes, std::size_t count);  // a run of data bytes
//   void ServerSpeaksTelnet();                         // an IAC in the data
//   void Command(std::uint8_t command);
//       // a two-byte command, IAC and one of EOR, NOP ... GA (239, 241 to
//       // 249); a stray byte after IAC, SE among them, is no command
//   void Negotiation(std::uint8_t verb, std::uint8_t option);
//       // IAC WILL/WONT/DO/DONT option; verb is the command byte. A throw
//       // ends Parse with the state left at the request, so the same bytes
//       // would be read as the same request again.
//   void Subnegotiation(std::uint8_t option, std::string_view data);
//       // IAC SB option data IAC SE (or IAC SB, which opens the next); data
//       // with IAC IAC undone. One longer than the reader's cap is read to
//       // its end unreported: cut short, it would be reported as something
//       // it is not.
//
// Inside a subnegotiation a byte 255 is doubled, the option code included:
// IAC SB IAC IAC opens one about option 255; IAC SB IAC followed by anything
// else is malformed, and that byte is discarded.
class TTelnetParser {
public:
    // The engine's cap: far more than any subnegotiation it answers.
    static constexpr std::size_t kMaxSubnegotiation = 4096;

    explicit TTelnetParser(std::size_t maxSubnegotiation = kMaxSubnegotiation)
        : maxSubnegotiation_(maxSubnegotiation)
    {
    }

    TIdTelnetParseState State = tpsData;

    template <class Handler>
    void Parse(std::string_view bytes, Handler& handler);

    // A new session: the data state, no half-read subnegotiation.
    void Reset();

private:
    template <class Handler>
    void EndSubnegotiation(Handler& handler);
    void AppendSubData(const char* bytes, std::size_t count);

    void BeginSubnegotiation(std::uint8_t option);

    std::size_t maxSubnegotiation_;
    // The subnegotiation being read; survives between chunks, emptied when
    // its option code is read.
    std::uint8_t subOption_ = 0;
    std::string subData_;
    bool subDataOverflowed_ = false;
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

    // The first IAC in the stretch of at most kWindow bytes from p, or null
    // when it holds none; windowEnd is where the stretch ends.
    const char* InWindow(const char* p, const char*& windowEnd)
    {
        const auto left = static_cast<std::size_t>(end_ - p);
        const std::size_t want = static_cast<std::size_t>(p - begin_) + (left < kAhead ? left : kAhead);
        for (; asked_ < want; asked_ += kLine)
            __builtin_prefetch(begin_ + asked_);
        const std::size_t window = left < kWindow ? left : kWindow;
        windowEnd = p + window;
        return static_cast<const char*>(std::memchr(p, IAC, window));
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

template <class Handler>
void TTelnetParser::Parse(std::string_view bytes, Handler& handler)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    // The data run being gathered; it is passed on at an IAC, at the end of a
    // scanned stretch and at the end of the chunk. Set wherever the state
    // returns to tpsData.
    const char* run = p;
    telnet::TIacScanner scan(p, end);

    // The state only moves on once a byte's action is done, so a handler
    // that throws leaves it at the request being answered.
    while (p < end) {
        switch (State) {
        case tpsData: {
            // Text goes out stretch by stretch while its bytes are still in
            // the nearest cache; passed on only at the next IAC, a long run
            // would be read from memory a second time by the sink's copy.
            const char* windowEnd = nullptr;
            const char* const iac = scan.InWindow(p, windowEnd);
            if (iac == nullptr) {
                handler.Text(run, static_cast<std::size_t>(windowEnd - run));
                run = p = windowEnd;
                break;
            }
            if (iac != run)
                handler.Text(run, static_cast<std::size_t>(iac - run));
            p = iac + 1;
            handler.ServerSpeaksTelnet();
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
            default: {
                const auto command = static_cast<std::uint8_t>(p[-1]);
                if (command == telnet::EOR || (command >= telnet::NOP && command <= telnet::GA))
                    handler.Command(command);
                run = p;
                State = tpsData;
                break;
            }
            }
            break;
        case tpsSubOption:
            if (static_cast<std::uint8_t>(*p++) == telnet::IAC) {
                State = tpsSkipByte;
            } else {
                BeginSubnegotiation(static_cast<std::uint8_t>(p[-1]));
                State = tpsSubData;
            }
            break;
        case tpsWill:
        case tpsDo:
        case tpsWont:
        case tpsDont: {
            static constexpr std::uint8_t kVerb[] = {telnet::WILL, telnet::DO, telnet::WONT, telnet::DONT};
            handler.Negotiation(kVerb[State - tpsWill], static_cast<std::uint8_t>(*p));
            run = ++p;
            State = tpsData;
            break;
        }
        case tpsSkipByte:
            if (static_cast<std::uint8_t>(*p++) == telnet::IAC) {
                BeginSubnegotiation(telnet::IAC);
                State = tpsSubData;
            } else {
                run = p;
                State = tpsData;
            }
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
                EndSubnegotiation(handler);
                State = tpsData;
            } else if (b == telnet::SB) {
                EndSubnegotiation(handler);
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
        handler.Text(run, static_cast<std::size_t>(end - run));
}

template <class Handler>
void TTelnetParser::EndSubnegotiation(Handler& handler)
{
    if (!subDataOverflowed_)
        handler.Subnegotiation(subOption_, std::string_view(subData_));
}

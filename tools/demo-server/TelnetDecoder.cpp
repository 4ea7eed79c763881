/*
 * Splits a telnet byte stream into plain text, option negotiations and subnegotiations, and hands
 * each to the sink as it is completed. Feed is a state machine whose state, pending verb and
 * collected subnegotiation live in members, so a sequence cut anywhere between two calls resumes
 * where it stopped. Text is not held back: one run may reach the sink in several pieces.
 */
#include "TelnetDecoder.h"

#include <algorithm>
#include <cstring>

#include "Telnet.h"

void TelnetDecoder::Feed(std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p != end) {
        const unsigned char b = static_cast<unsigned char>(*p);
        switch (state_) {
        case State::tdsData: {
            const void* iac = std::memchr(p, telnet::kIac, static_cast<std::size_t>(end - p));
            const char* stop = iac ? static_cast<const char*>(iac) : end;
            // An IAC at the very start of the run leaves no text before it, so the sink gets no
            // empty piece.
            if (stop != p)
                sink_.OnData(std::string_view(p, static_cast<std::size_t>(stop - p)));
            if (!iac)
                return;
            p = stop + 1;
            state_ = State::tdsCommand;
            break;
        }
        case State::tdsCommand:
            ++p;
            switch (b) {
            case telnet::kIac:
                state_ = State::tdsData;
                // A doubled IAC stands for one data byte 255; it goes out as a piece of its own.
                sink_.OnData(std::string_view("\xff", 1));
                break;
            case telnet::kWill:
            case telnet::kWont:
            case telnet::kDo:
            case telnet::kDont:
                verb_ = b;
                state_ = State::tdsNegotiation;
                break;
            case telnet::kSb:
                state_ = State::tdsSubOption;
                break;
            // Any other command is two bytes long and is swallowed without telling the sink.
            default:
                state_ = State::tdsData;
                break;
            }
            break;
        case State::tdsNegotiation:
            ++p;
            state_ = State::tdsData;
            // For FF FB 01, verb_ holds FB and b is 01.
            sink_.OnNegotiation(verb_, b);
            break;
        case State::tdsSubOption:
            ++p;
            subOption_ = b;
            subData_.clear();
            state_ = State::tdsSubData;
            break;
        case State::tdsSubData: {
            const void* iac = std::memchr(p, telnet::kIac, static_cast<std::size_t>(end - p));
            const char* stop = iac ? static_cast<const char*>(iac) : end;
            AppendSubData(std::string_view(p, static_cast<std::size_t>(stop - p)));
            if (!iac)
                return;
            p = stop + 1;
            state_ = State::tdsSubCommand;
            break;
        }
        case State::tdsSubCommand:
            ++p;
            switch (b) {
            case telnet::kSe:
                state_ = State::tdsData;
                sink_.OnSubnegotiation(subOption_, subData_);
                subData_.clear();
                break;
            case telnet::kIac:
                state_ = State::tdsSubData;
                AppendSubData(std::string_view("\xff", 1));
                break;
            default:
                // A malformed subnegotiation is dropped unanswered.
                state_ = State::tdsData;
                subData_.clear();
                break;
            }
            break;
        }
    }
}

void TelnetDecoder::AppendSubData(std::string_view bytes)
{
    // The size never passes the limit, so this cannot wrap below zero. With 3 bytes of room, 5
    // arriving bytes keep their first 3; the rest is dropped silently.
    const std::size_t room = kMaxSubnegotiation - subData_.size();
    subData_.append(bytes.substr(0, std::min(room, bytes.size())));
}

#pragma once

#include "engine/TelnetNegotiator.h"

#include <cstdint>
#include <string>
#include <vector>

// The receive side of telnet read as plainly as possible: one byte at a time,
// one row of the transition table per byte, no runs, no look-ahead. The fuzz
// targets hold the real parser against it. Subnegotiation data is kept from
// chunk to chunk, as the engine keeps it (a SEND whose IAC SE arrives in the
// next chunk is answered).
class TTelnetReference {
public:
    explicit TTelnetReference(std::string terminal) : terminal_(std::move(terminal)) {}

    TIdTelnetParseState State = tpsData;
    bool ServerIsTelnet = false;
    std::string Text;                        // data bytes, all chunks so far
    std::vector<std::string> Replies;        // every reply, in order
    std::vector<TIdTelnetCommand> Commands;  // every ECHO event, in order
    const std::string& Terminal() const { return terminal_; }

    // True once the reply numbered failingWrite was due: that write failed,
    // and no later reply is written.
    bool WriteFailed = false;

    // Handles one byte. The reply numbered failingWrite and every reply after
    // it are not written; the bytes are read on as if they had been.
    void Step(std::uint8_t b, std::size_t failingWrite)
    {
        switch (State) {
        case tpsData:
            if (b == 255) {
                ServerIsTelnet = true;
                State = tpsCommand;
            } else {
                Text += static_cast<char>(b);
            }
            return;
        case tpsCommand:
            if (b == 250)
                State = tpsSubOption;
            else if (b == 251)
                State = tpsWill;
            else if (b == 252)
                State = tpsWont;
            else if (b == 253)
                State = tpsDo;
            else if (b == 254)
                State = tpsDont;
            else if (b == 255) {
                Text += '\xff';
                State = tpsData;
            } else
                State = tpsData;
            return;
        case tpsSubOption:
            if (b == 255) {
                State = tpsSkipByte;
            } else {
                sub_.clear();
                State = tpsSubData;
            }
            return;
        case tpsWill:
        case tpsDo:
        case tpsWont:
        case tpsDont:
            Answer(b, failingWrite);
            State = tpsData;
            return;
        case tpsSkipByte:
            // IAC SB IAC IAC: a subnegotiation about option 255.
            if (b == 255) {
                sub_.clear();
                State = tpsSubData;
            } else {
                State = tpsData;
            }
            return;
        case tpsSubData:
            if (b == 255)
                State = tpsSubCommand;
            else
                sub_ += static_cast<char>(b);
            return;
        case tpsSubCommand:
            if (b == 240 || b == 250) {
                if (sub_ == std::string(1, '\x01')) {
                    if (terminal_.empty())
                        terminal_ = "dumb";
                    Reply(std::string("\xff\xfa\x18\x00", 4) + terminal_ + "\xff\xf0", failingWrite);
                }
                State = b == 240 ? tpsData : tpsSubOption;
            } else if (b == 255) {
                sub_ += '\xff';
                State = tpsSubData;
            } else {
                State = tpsData;
            }
            return;
        }
        return;
    }

private:
    void Reply(std::string reply, std::size_t failingWrite)
    {
        if (Replies.size() == failingWrite)
            WriteFailed = true;
        else
            Replies.push_back(std::move(reply));
    }

    void Answer(std::uint8_t option, std::size_t failingWrite)
    {
        std::uint8_t reply = 0;
        if (State == tpsWill) {
            if (option == 1)
                Commands.push_back(tncNoLocalEcho);
            reply = (option == 1 || option == 25) ? 253 : 254;
        } else if (State == tpsDo) {
            if (option == 1)
                Commands.push_back(tncLocalEcho);
            reply = (option == 1 || option == 24) ? 251 : 252;
        } else if (State == tpsWont) {
            if (option == 1)
                Commands.push_back(tncLocalEcho);
            reply = 254;
        } else {
            if (option == 1)
                Commands.push_back(tncEcho);
            reply = 252;
        }
        Reply(std::string{'\xff', static_cast<char>(reply), static_cast<char>(option)}, failingWrite);
    }

    std::string terminal_;
    std::string sub_;
};

#include "engine/IdTelnet.h"

#include "platform/net/IdIOHandlerSocket.h"

#include <cstring>
#include <utility>

namespace {

// Telnet bytes (RFC 854, 855) and the options with a rule of their own.
constexpr std::uint8_t kIAC = 255;
constexpr std::uint8_t kDONT = 254;
constexpr std::uint8_t kDO = 253;
constexpr std::uint8_t kWONT = 252;
constexpr std::uint8_t kWILL = 251;
constexpr std::uint8_t kSB = 250;
constexpr std::uint8_t kSE = 240;

constexpr std::uint8_t kOptEcho = 1;
constexpr std::uint8_t kOptTerminalType = 24;
constexpr std::uint8_t kOptEndOfRecord = 25;

constexpr std::uint8_t kTerminalTypeIs = 0;
constexpr std::uint8_t kTerminalTypeSend = 1;

// A subnegotiation longer than this is read to its end but neither kept nor
// answered: the only one answered is one byte long.
constexpr std::size_t kMaxSubData = 4096;

}  // namespace

TIdTelnet::TIdTelnet()
{
    Port = 23;
}

TIdTelnet::~TIdTelnet()
{
    if (ReadThread || IOHandler())
        RunDisconnectSteps(false);
}

void TIdTelnet::ReleaseReadThread()
{
    // Cleared before the wait, so a hand-off served during it drops its text.
    std::unique_ptr<TIdTelnetReadThread> thread = std::move(ReadThread);
    thread.reset();
}

void TIdTelnet::Connect(int timeoutMs)
{
    const std::shared_ptr<TIdIOHandlerSocket> current = IOHandler();
    if (!(current && current->IsOpen()))
        ReleaseReadThread();

    TIdTCPClient::Connect(timeoutMs);

    // The previous session may have ended inside a command.
    TelnetParseState = tpsData;
    subData_.clear();
    subDataOverflowed_ = false;
    replyFailure_ = nullptr;

    std::unique_ptr<TIdTelnetReadThread> thread;
    try {
        if (OnConnect)
            OnConnect(*this);
        thread = std::make_unique<TIdTelnetReadThread>(*this);
    } catch (const EIdSocketError&) {
        throw EIdTelnetClientConnectError(RSTELServerNotResponding);
    }
    ReadThread = std::move(thread);
}

void TIdTelnet::Disconnect()
{
    RunDisconnectSteps(true);
}

void TIdTelnet::RunDisconnectSteps(bool fireEvents)
{
    if (ReadThread)
        ReadThread->RequestStop();
    ServerIsTelnet = false;
    DisconnectSocket(fireEvents);
    if (fireEvents && OnDisconnect)
        OnDisconnect(*this);
    ReleaseReadThread();
    // A chunk parsed while the socket was closing may have set it again.
    ServerIsTelnet = false;
}

void TIdTelnet::SendChar(char ch)
{
    // A line ends in CR LF on every server: a bare CR is not a line end in
    // telnet, and servers that read lines up to LF (TinyMUX among them) would
    // wait for ever.
    if (ch == '\r')
        Write("\r\n");
    else
        Write(std::string(1, ch));
}

void TIdTelnet::FireDataAvailable()
{
    if (!OnDataAvailable)
        throw EIdTelnetServerOnDataAvailableIsNil(RSTELOnDataAvailableIsNil);
    if (!ReadThread)
        return;  // Disconnect is releasing the thread: its last text is dropped
    OnDataAvailable(*this, ReadThread->ReceivedText);
}

void TIdTelnet::WriteAndClear(std::string& s)
{
    Write(s);
    s.clear();
}

void TIdTelnet::WriteReply(std::string& reply)
{
    // Once one reply could not be written the connection is gone: the rest
    // of the chunk is still read for its text, its replies are dropped.
    if (replyFailure_)
        return;
    try {
        WriteAndClear(reply);
    } catch (const Exception&) {
        replyFailure_ = std::current_exception();
    }
}

void TIdTelnet::ThrowIfReplyFailed()
{
    if (std::exception_ptr failure = std::exchange(replyFailure_, nullptr))
        std::rethrow_exception(failure);
}

void TIdTelnet::AnswerOption(TIdTelnetParseState request, std::uint8_t option)
{
    std::uint8_t reply = 0;
    switch (request) {
    case tpsWill:
        if (option == kOptEcho && OnTelnetCommand)
            OnTelnetCommand(*this, tncNoLocalEcho);
        reply = (option == kOptEcho || option == kOptEndOfRecord) ? kDO : kDONT;
        break;
    case tpsDo:
        if (option == kOptEcho && OnTelnetCommand)
            OnTelnetCommand(*this, tncLocalEcho);
        reply = (option == kOptEcho || option == kOptTerminalType) ? kWILL : kWONT;
        break;
    case tpsWont:
        if (option == kOptEcho && OnTelnetCommand)
            OnTelnetCommand(*this, tncLocalEcho);
        reply = kDONT;
        break;
    default:  // tpsDont
        if (option == kOptEcho && OnTelnetCommand)
            OnTelnetCommand(*this, tncEcho);
        reply = kWONT;
        break;
    }
    std::string bytes{static_cast<char>(kIAC), static_cast<char>(reply), static_cast<char>(option)};
    WriteReply(bytes);
}

void TIdTelnet::AppendSubData(const char* bytes, std::size_t count)
{
    if (subDataOverflowed_)
        return;
    if (subData_.size() + count > kMaxSubData) {
        subDataOverflowed_ = true;
        return;
    }
    subData_.append(bytes, count);
}

void TIdTelnet::EndSubnegotiation()
{
    if (!subDataOverflowed_)
        AnswerSubnegotiation(subData_);
}

void TIdTelnet::AnswerSubnegotiation(const std::string& subData)
{
    if (subData.size() != 1 || static_cast<std::uint8_t>(subData[0]) != kTerminalTypeSend)
        return;
    if (Terminal.empty())
        Terminal = "dumb";
    std::string reply{static_cast<char>(kIAC), static_cast<char>(kSB), static_cast<char>(kOptTerminalType),
                      static_cast<char>(kTerminalTypeIs)};
    reply += Terminal;
    reply += static_cast<char>(kIAC);
    reply += static_cast<char>(kSE);
    WriteReply(reply);
}

std::string TIdTelnet::ProcessReceived(const std::string& data)
{
    // At most every byte is data: one allocation, never a regrowth per piece.
    std::string text;
    text.reserve(data.size());
    const char* p = data.data();
    const char* const end = p + data.size();

    // The state only moves on once a byte's action is done, so an ECHO
    // handler that throws leaves it at the request being answered.
    while (p < end) {
        switch (TelnetParseState) {
        case tpsData: {
            const void* iac = std::memchr(p, kIAC, static_cast<std::size_t>(end - p));
            const char* stop = iac ? static_cast<const char*>(iac) : end;
            text.append(p, static_cast<std::size_t>(stop - p));
            p = stop;
            if (p < end) {
                ++p;
                // A lone flag, published to nothing else: relaxed is a plain
                // store, where the default order costs a locked exchange per IAC.
                ServerIsTelnet.store(true, std::memory_order_relaxed);
                TelnetParseState = tpsCommand;
            }
            break;
        }
        case tpsCommand: {
            const std::uint8_t b = static_cast<std::uint8_t>(*p++);
            switch (b) {
            case kSB:
                TelnetParseState = tpsSubOption;
                break;
            case kWILL:
                TelnetParseState = tpsWill;
                break;
            case kWONT:
                TelnetParseState = tpsWont;
                break;
            case kDO:
                TelnetParseState = tpsDo;
                break;
            case kDONT:
                TelnetParseState = tpsDont;
                break;
            case kIAC:
                text += static_cast<char>(kIAC);
                TelnetParseState = tpsData;
                break;
            default:  // two-byte commands (NOP, GA, EOR, ...) and stray bytes
                TelnetParseState = tpsData;
                break;
            }
            break;
        }
        case tpsSubOption:
            if (static_cast<std::uint8_t>(*p++) == kIAC) {
                TelnetParseState = tpsSkipByte;
            } else {
                subData_.clear();
                subDataOverflowed_ = false;
                TelnetParseState = tpsSubData;
            }
            break;
        case tpsWill:
        case tpsDo:
        case tpsWont:
        case tpsDont:
            AnswerOption(TelnetParseState, static_cast<std::uint8_t>(*p));
            ++p;
            TelnetParseState = tpsData;
            break;
        case tpsSkipByte:
            ++p;
            TelnetParseState = tpsData;
            break;
        case tpsSubData: {
            const void* iac = std::memchr(p, kIAC, static_cast<std::size_t>(end - p));
            const char* stop = iac ? static_cast<const char*>(iac) : end;
            AppendSubData(p, static_cast<std::size_t>(stop - p));
            p = stop;
            if (p < end) {
                ++p;
                TelnetParseState = tpsSubCommand;
            }
            break;
        }
        case tpsSubCommand: {
            const std::uint8_t b = static_cast<std::uint8_t>(*p);
            if (b == kSE) {
                EndSubnegotiation();
                TelnetParseState = tpsData;
            } else if (b == kSB) {
                EndSubnegotiation();
                TelnetParseState = tpsSubOption;
            } else if (b == kIAC) {
                const char byte255 = static_cast<char>(kIAC);
                AppendSubData(&byte255, 1);
                TelnetParseState = tpsSubData;
            } else {
                TelnetParseState = tpsData;  // malformed: dropped unanswered
            }
            ++p;
            break;
        }
        }
    }
    return text;
}

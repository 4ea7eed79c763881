#include "engine/IdTelnet.h"

#include "platform/Utf8.h"
#include "platform/net/IdIOHandlerSocket.h"

#include <utility>

// The component's side of the parser: text into the chunk's result, replies
// onto the connection, ECHO events to OnTelnetCommand.
class TIdTelnet::TReceiveSink {
public:
    TReceiveSink(TIdTelnet& owner, std::string& text) : owner_(owner), text_(text) {}

    void Text(const char* bytes, std::size_t count) { text_.append(bytes, count); }

    // The text before it has all been handed over: the mark is where the
    // next byte of the chunk's text will stand.
    void PromptMark() { owner_.promptMarks_.push_back(text_.size()); }

    void ServerSpeaksTelnet()
    {
        // A lone flag, published to nothing else: relaxed is a plain store,
        // where the default order costs a locked exchange per IAC.
        owner_.ServerIsTelnet.store(true, std::memory_order_relaxed);
    }

    void Echo(TIdTelnetCommand status)
    {
        if (owner_.OnTelnetCommand)
            owner_.OnTelnetCommand(owner_, status);
        owner_.receivedEcho_.push_back(status);
    }

    void Reply(const std::string& bytes)
    {
        std::string reply = bytes;
        owner_.WriteAndClear(reply);
    }

    std::string& Terminal() { return owner_.Terminal; }

private:
    TIdTelnet& owner_;
    std::string& text_;
};

// The negotiator's handler, and where a prompt ends: IAC GA (a server's turn
// is over) and IAC EOR (the end of a record, which servers that negotiate it
// send after a prompt) are marked in the text, and answered by nothing.
class TIdTelnet::TReceiveHandler : public TNegotiatingHandler<TReceiveSink> {
public:
    TReceiveHandler(TTelnetNegotiator& negotiator, TReceiveSink& sink)
        : TNegotiatingHandler<TReceiveSink>(negotiator, sink), sink_(sink)
    {
    }

    void Command(std::uint8_t command)
    {
        if (command == telnet::GA || command == telnet::EOR)
            sink_.PromptMark();
    }

private:
    TReceiveSink& sink_;
};

TIdTelnet::TIdTelnet()
{
    Port = 23;
}

TIdTelnet::~TIdTelnet()
{
    if (readThread_ || IOHandler())
        RunDisconnectSteps(false);
}

void TIdTelnet::ReleaseReadThread()
{
    // Cleared before the wait, so a hand-off served during it drops its text.
    std::unique_ptr<TIdTelnetReadThread> thread = std::move(readThread_);
    thread.reset();
}

void TIdTelnet::Connect(int timeoutMs)
{
    const std::shared_ptr<TIdIOHandlerSocket> current = IOHandler();
    if (!(current && current->IsOpen()))
        ReleaseReadThread();

    TIdTCPClient::Connect(timeoutMs);

    // The previous session may have ended inside a command.
    parser_.Reset();
    negotiator_.Reset();

    std::unique_ptr<TIdTelnetReadThread> thread;
    try {
        if (OnConnect)
            OnConnect(*this);
        thread = std::make_unique<TIdTelnetReadThread>(*this);
    } catch (const EIdSocketError&) {
        throw EIdTelnetClientConnectError(RSTELServerNotResponding);
    }
    readThread_ = std::move(thread);
}

void TIdTelnet::Disconnect()
{
    RunDisconnectSteps(true);
}

void TIdTelnet::RunDisconnectSteps(bool fireEvents)
{
    if (readThread_)
        readThread_->RequestStop();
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

void TIdTelnet::SendTyped(std::string_view bytes)
{
    for (const char byte : bytes)
        SendChar(byte);
}

void TIdTelnet::SendKey(char32_t key)
{
    char bytes[utf8::kMaxBytes];
    SendTyped(std::string_view(bytes, static_cast<std::size_t>(utf8::Encode(key, bytes) - bytes)));
}

void TIdTelnet::SendLine(std::string_view utf8)
{
    SendTyped(utf8);
    SendChar('\r');
}

void TIdTelnet::SendLine(std::u16string_view utf16)
{
    std::string bytes;
    utf8::Assign(utf16, bytes);
    SendLine(std::string_view(bytes));
}

void TIdTelnet::FireDataAvailable()
{
    if (!OnDataAvailable)
        throw EIdTelnetServerOnDataAvailableIsNil(RSTELOnDataAvailableIsNil);
    if (!readThread_)
        return;  // Disconnect is releasing the thread: its last text is dropped
    if (OnEchoChange) {
        for (const TIdTelnetCommand status : readThread_->ReceivedEcho)
            OnEchoChange(*this, status);
    }
    if (OnPromptMarks && !readThread_->ReceivedPromptMarks.empty())
        OnPromptMarks(*this, readThread_->ReceivedPromptMarks);
    OnDataAvailable(*this, readThread_->ReceivedText);
}

void TIdTelnet::FireSessionEnded(TIdTelnetSessionEnd reason, const Exception& cause)
{
    if (readThread_ && OnSessionEnded)
        OnSessionEnded(*this, reason, cause);
}

std::vector<TIdTelnetCommand> TIdTelnet::TakeReceivedEcho()
{
    return std::exchange(receivedEcho_, {});
}

std::vector<std::size_t> TIdTelnet::TakePromptMarks()
{
    return std::exchange(promptMarks_, {});
}

void TIdTelnet::WriteAndClear(std::string& s)
{
    Write(s);
    s.clear();
}

void TIdTelnet::ThrowIfReplyFailed()
{
    negotiator_.ThrowIfReplyFailed();
}

void TIdTelnet::AnswerSubnegotiation(const std::string& subData)
{
    std::string noText;  // an answer carries no text
    TReceiveSink sink(*this, noText);
    negotiator_.AnswerSubnegotiation(telnet::OptTerminalType, subData, sink);
}

std::string TIdTelnet::ProcessReceived(const std::string& data)
{
    // At most every byte is data: one allocation, never a regrowth per piece.
    receivedEcho_.clear();
    promptMarks_.clear();
    std::string text;
    text.reserve(data.size());
    TReceiveSink sink(*this, text);
    TReceiveHandler handler(negotiator_, sink);
    parser_.Parse(data, handler);
    return text;
}

#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo-server/Flood.h"
#include "demo-server/LineAssembler.h"
#include "demo-server/OutputQueue.h"
#include "demo-server/Rooms.h"
#include "demo-server/TelnetDecoder.h"

namespace demoserver {

class TWorld;

enum class TSessionState {
    ssNegotiating,  // asking the client for its terminal type
    ssName,
    ssPassword,
    ssPlaying,
    ssClosing,      // saying goodbye; done once the output is written
    ssClosed,       // nothing more to write
};

// One player's connection, without the socket: bytes from the client go in
// through Receive, bytes for the client come out through PendingOutput.
class TSession : private TTelnetDecoder::TSink, private TLineAssembler::TSink {
public:
    using Clock = std::chrono::steady_clock;

    // How long a client that never answers DO TERMINAL-TYPE keeps the player waiting.
    static constexpr std::chrono::milliseconds kTerminalTypeWait{1500};
    // How long a goodbye may wait for a client that does not read.
    static constexpr std::chrono::seconds kGoodbyeWait{5};
    // Input is not read while this much output waits, so a client that sends
    // commands and never reads the answers cannot make the server hoard them.
    static constexpr std::size_t kInputPauseBytes = 256 * 1024;
    // A client this far behind is dropped: others' chatter would pile up forever.
    static constexpr std::size_t kOutputLimitBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxEarlyLines = 16;
    static constexpr std::size_t kMaxTerminalType = 40;

    TSession(TWorld& world, Clock::time_point now);
    ~TSession() override;
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    void Receive(std::string_view bytes, Clock::time_point now);
    void Tick(Clock::time_point now);
    // When Tick has something to do; nothing when no timer runs.
    std::optional<Clock::time_point> Deadline() const;

    // The next bytes to write; they stay until consumed.
    std::string_view PendingOutput();
    void ConsumeOutput(std::size_t n);
    bool HasOutput() const { return !queue_.Empty() || flood_.Running(); }
    std::size_t QueuedBytes() const { return queue_.Size(); }

    bool WantsInput() const;
    // The client will send nothing more; what is queued is still written.
    void EndOfInput(Clock::time_point now);
    // The connection can be closed.
    bool Finished() const;
    void Shutdown();

    TSessionState State() const { return state_; }
    std::string_view CloseReason() const { return closeReason_; }
    const std::string& Name() const { return name_; }
    const std::string& TerminalType() const { return terminalType_; }
    int Room() const { return room_; }

    // A line from the world (someone speaks, arrives, leaves) for a player at the prompt.
    void Notify(std::string_view line);

private:
    enum class TTerminalTypeState { ttsAsked, ttsRequested };
    enum class TEchoState { esOff, esOn };

    void OnData(std::string_view data) override;
    void OnNegotiation(unsigned char verb, unsigned char option) override;
    void OnSubnegotiation(unsigned char option, std::string_view data) override;
    void OnLine(std::string_view line) override;
    void OnLineTooLong() override;

    void Greet(std::string terminalType);
    void HandleLine(std::string_view line);
    void HandleName(std::string_view line);
    void HandlePassword();
    void HandleCommand(std::string_view line);

    void Look();
    void Move(TDirection direction);
    void Say(std::string_view text);
    void Who();
    void StartFlood(std::string_view argument);
    void Quit();
    void LeaveWorld(std::string_view farewell);
    void Close(std::string_view reason);

    void Send(std::string_view text);
    void SendLine(std::string_view text);
    void SendCommand(std::string_view bytes);
    void Prompt();

    TWorld& world_;
    TTelnetDecoder decoder_{*this};
    TLineAssembler lines_{*this};
    TOutputQueue queue_;
    TFlood flood_;

    TSessionState state_ = TSessionState::ssNegotiating;
    TTerminalTypeState terminalTypeState_ = TTerminalTypeState::ttsAsked;
    TEchoState echo_ = TEchoState::esOff;
    Clock::time_point now_;
    Clock::time_point deadline_;
    std::vector<std::string> earlyLines_;
    std::string terminalType_;
    std::string name_;
    std::string closeReason_;
    int room_ = TRooms::kStart;
};

}  // namespace demoserver

#pragma once

#include "engine/IdTelnetReadThread.h"
#include "engine/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"
#include "platform/net/IdException.h"
#include "platform/net/IdTCPClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TIdTelnet;

// Received text of one chunk (byte string; may be empty). Main thread.
using TIdTelnetDataAvailEvent = std::function<void(TIdTelnet& sender, const std::string& buffer)>;
// Where IAC GA or IAC EOR stood in a chunk: byte offsets into the text that
// OnDataAvailable gets next, in order (a prompt ends there). Main thread.
using TIdTelnetPromptMarksEvent = std::function<void(TIdTelnet& sender, const std::vector<std::size_t>& offsets)>;
// ECHO negotiation. OnTelnetCommand: on the receive thread, before the reply
// goes out. OnEchoChange: on the main thread, in the chunk's hand-off.
using TIdTelnetCommandEvent = std::function<void(TIdTelnet& sender, TIdTelnetCommand status)>;

// Why the receive thread ended by itself (not by Disconnect).
enum TIdTelnetSessionEnd : std::uint8_t {
    tseConnectionEnded = 0,   // the server closed it
    tseReceivingFailed = 1,   // the connection may be open, but nobody reads it any more
                              // (a read time-out, a failure in a handler of received text)
    tseConnectionBroken = 2,  // it failed under a read or a reply: the server reset it, the
                              // network dropped it, the TLS session broke
};
// cause: what ended the receiving (EIdConnClosedGracefully for a close), alive
// for the call only.
using TIdTelnetSessionEndEvent =
    std::function<void(TIdTelnet& sender, TIdTelnetSessionEnd reason, const Exception& cause)>;

// Telnet exceptions.
VORN_DECLARE_EXCEPTION(EIdTelnetError, EIdException);
// Connect: a socket error while OnConnect ran or the receive thread started.
VORN_DECLARE_EXCEPTION(EIdTelnetClientConnectError, EIdTelnetError);
// Data arrived while OnDataAvailable is unassigned.
VORN_DECLARE_EXCEPTION(EIdTelnetServerOnDataAvailableIsNil, EIdTelnetError);

inline constexpr const char* RSTELServerNotResponding = "server not responding";
inline constexpr const char* RSTELOnDataAvailableIsNil = "OnDataAvailable event is nil.";

// The telnet client component: one session to a text-game server over one TCP
// connection. The server's option negotiation is answered automatically (the
// client accepts the server's ECHO and END-OF-RECORD, performs ECHO and
// TERMINAL-TYPE, refuses everything else, and names itself Terminal when
// asked); received text reaches OnDataAvailable on the main thread, one call
// per received chunk, telnet commands taken out.
//
// Threads: the owner's thread must be the main thread (IdSync.h), and the main
// thread must serve hand-offs (CheckSynchronize from its event loop) for text
// to arrive. Unless a member says otherwise it is for the main thread.
//
// Events, in the order a successful Connect fires them: OnConnected (inside
// the TCP connect), OnConnect, then per chunk from the receive thread via its
// one hand-off: OnEchoChange for each ECHO negotiation in the chunk, in the
// order they came, OnPromptMarks when the chunk held IAC GA or IAC EOR, then
// OnDataAvailable with its text. Everything the owner
// hears of a session crosses to the main thread that way, in order, so the
// owner needs no lock or queue of its own. A session that ends by itself (the
// server closes, a read fails) delivers a last OnDataAvailable with an empty
// buffer, then OnSessionEnded. OnDisconnect fires from Disconnect only, and
// nothing from a session reaches the owner once Disconnect has begun.
// An unassigned event is skipped, except OnDataAvailable (see
// FireDataAvailable). Handlers are set while no connection is open.
//
// Inherited and used: Host, Port, ReadTimeout, RecvBufferSize, OnConnected,
// OnDisconnected (TIdTCPClient / TIdTCPConnection), Write(), Connected().
class TIdTelnet : public TIdTCPClient {
public:
    // Port 23, Terminal "dumb", TelnetParseState tpsData, ServerIsTelnet
    // false, ReadThread null, no events.
    TIdTelnet();
    // With a connection open (or a receive thread still held) runs the steps
    // of Disconnect, without firing OnDisconnect/OnDisconnected (the owner is
    // going away), so the receive thread has ended before anything is freed.
    ~TIdTelnet() override;

    // Settings.
    std::string Terminal = "dumb";  // sent as the terminal type; set while not connected

    // Events.
    TIdTelnetCommandEvent OnTelnetCommand;   // receive thread
    TIdTelnetCommandEvent OnEchoChange;      // main thread, via the chunk's hand-off, before its text
    TIdTelnetPromptMarksEvent OnPromptMarks; // main thread, via the chunk's hand-off, after its ECHO
                                             // changes and before its text; only when it held GA or EOR
    TIdTelnetDataAvailEvent OnDataAvailable; // main thread, via the hand-off
    TIdTelnetSessionEndEvent OnSessionEnded; // main thread, via a hand-off after the last text
    TNotifyEvent OnConnect;                  // main thread, inside Connect
    TNotifyEvent OnDisconnect;               // main thread, inside Disconnect

    // True once the server has sent an IAC byte (it speaks telnet); cleared
    // by Disconnect. Written by the receive thread, read by the owner.
    std::atomic<bool> ServerIsTelnet{false};

    // The receive thread of the current connection, null when there is none;
    // the owner may look (has it finished?), never stop or release it. After
    // the server has ended a session it still holds the finished thread until
    // Disconnect (or the next Connect) releases it.
    const TIdTelnetReadThread* ReadThread() const { return readThread_.get(); }

    // Opens the TCP connection (see TIdTCPClient::Connect for time-outs and
    // errors, which reach the caller unchanged), fires OnConnect, starts the
    // receive thread. A finished receive thread still held from the last
    // session is released first. If OnConnect or the thread start throws
    // EIdSocketError, throws EIdTelnetClientConnectError "server not
    // responding" instead; other exceptions pass unchanged. In both cases the
    // TCP connection stays open and no receive thread runs.
    void Connect(int timeoutMs = -1) override;

    // Stops the receive thread, closes the connection (waking a thread that
    // waits for data), fires OnDisconnect, and releases the thread, waiting
    // for its end while serving hand-offs. Clears ServerIsTelnet. Valid in
    // every state; OnDisconnect fires each time. Must not be called from
    // inside OnDataAvailable or OnTelnetCommand.
    void Disconnect() override;

    // Sends one typed character as one write: carriage return (13) goes out
    // as CR LF, the telnet line end; every other byte goes out as itself (255
    // is not doubled, LF and NUL are not touched). Throws
    // EIdNotConnected "Not Connected" after Disconnect, EIdConnClosedGracefully
    // once the server has closed, EIdSocketError when the send fails.
    void SendChar(char ch);

    // The one path for what a player types, in the window and in vorn-pipe:
    // every byte goes through SendChar, one write each, so a failure leaves
    // the bytes before it sent and the rest unsent. Failures as SendChar's.
    // Bytes as typed keys (a carriage return among them ends a line).
    void SendTyped(std::string_view bytes);
    // One typed character as its UTF-8 bytes; a value that is no character
    // (a lone surrogate, beyond U+10FFFF) goes out as U+FFFD, so nothing
    // typed is lost without a trace (platform/Utf8.h).
    void SendKey(char32_t key);
    // A command line (UTF-8), then the line end, as Enter sends it.
    void SendLine(std::string_view utf8);
    // A command line as a text box holds it (UTF-16), encoded as SendKey
    // encodes a key (a lone surrogate goes out as U+FFFD), then the line end.
    void SendLine(std::u16string_view utf16);

private:
    // Everything below belongs to the receive side: the receive thread calls
    // it (and the main thread only through that thread's hand-offs). The
    // component's own tests reach it through a peer.
    friend class TIdTelnetReadThread;
    friend class TIdTelnetTestPeer;

    // The parser's state between chunks. Receive thread; tpsData again at
    // every Connect, so a command cut short by the last session's end cannot
    // eat the first bytes of the next.
    TIdTelnetParseState TelnetParseState() const { return parser_.State; }

    // Receive thread. Parses one received chunk: answers negotiation requests
    // (writing each reply before reading on), raises OnTelnetCommand for ECHO,
    // and returns the data bytes with every telnet command taken out. Never
    // fails on any input. A reply that cannot be written does not end the
    // call: the failure is kept (ThrowIfReplyFailed), the chunk's later
    // replies are dropped, and all of its text is still returned, so a
    // server's last words before it closes are shown. An OnTelnetCommand
    // handler that throws ends the call. State carries over to the next call.
    std::string ProcessReceived(const std::string& data);

    // Receive thread. Throws the first reply write failure kept since the
    // last call (or since Connect), and forgets it; does nothing when every
    // reply went out. The receive thread calls it once a chunk's text has
    // been handed on, which ends the session.
    void ThrowIfReplyFailed();

    // Receive thread, from ProcessReceived when a subnegotiation ends. Writes
    // IAC SB TERMINAL-TYPE IS <Terminal> IAC SE when subData is exactly SEND
    // (one byte 1); "dumb" is used (and stored) when Terminal is empty.
    void AnswerSubnegotiation(const std::string& subData);

    // Receive thread. The ECHO negotiations of the last ProcessReceived, in
    // order, taken (the list is left empty).
    std::vector<TIdTelnetCommand> TakeReceivedEcho();

    // Receive thread. Where IAC GA and IAC EOR stood in the text the last
    // ProcessReceived returned (byte offsets, in order), taken. What the
    // client answers does not change: these commands ask for nothing.
    std::vector<std::size_t> TakePromptMarks();

    // Main thread, through the receive thread's hand-off. Calls OnEchoChange
    // for each of ReadThread's ReceivedEcho, OnPromptMarks with its
    // ReceivedPromptMarks when there are any, then OnDataAvailable with its
    // ReceivedText; throws
    // EIdTelnetServerOnDataAvailableIsNil "OnDataAvailable event is nil."
    // when it is unassigned. Text arriving while Disconnect is releasing the
    // thread (ReadThread already cleared) is dropped.
    void FireDataAvailable();

    // Main thread, through the receive thread's last hand-off when it ends by
    // itself. Calls OnSessionEnded; dropped while Disconnect is releasing the
    // thread.
    void FireSessionEnded(TIdTelnetSessionEnd reason, const Exception& cause);

    // Receive thread. Writes s in one write, then empties it; if the write
    // throws, s is left as it was. Every negotiation reply goes out through
    // here; the component's tests override it to keep the replies.
    virtual void WriteAndClear(std::string& s);

    void ReleaseReadThread();
    void RunDisconnectSteps(bool fireEvents);
    class TReceiveSink;
    class TReceiveHandler;

    // The grammar and the option policy it reports to (TelnetParser.h,
    // TelnetNegotiator.h).
    TTelnetParser parser_;
    TTelnetNegotiator negotiator_;
    std::vector<TIdTelnetCommand> receivedEcho_;  // receive thread: the chunk's ECHO negotiations
    std::vector<std::size_t> promptMarks_;        // receive thread: the chunk's GA and EOR
    // Main thread only: written by Connect and Disconnect, read by the
    // hand-offs.
    std::unique_ptr<TIdTelnetReadThread> readThread_;
};

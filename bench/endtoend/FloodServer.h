#pragma once

// A game server on 127.0.0.1 that pours text, for the end-to-end benchmarks:
// it serves one connection at a time on its own thread, sends a given number
// of coloured 60-byte room lines (or text of a hostile shape) as fast as the
// client takes them, then one end line, and afterwards sends single lines when
// asked (to time a client that is idle). It reads nothing the client sends.
// Over TLS it speaks with a self-signed certificate made when it starts (by
// the openssl command).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <memory>
#include <thread>

struct ssl_st;
struct ssl_ctx_st;
namespace testing_support {
class TlsCertificates;
}

class TFloodServer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t LineBytes = 60;
    // The last line of every flood (CR LF included), plain so that any
    // client shows it as it is.
    static const std::string& EndLine();
    // Room line number i, exactly LineBytes long with its CR LF.
    static std::string RoomLine(std::uint64_t i);
    // Lines in a flood of about `bytes` bytes.
    static std::uint64_t LinesFor(std::uint64_t bytes) { return (bytes + LineBytes - 1) / LineBytes; }

    enum class TTransport { Plain, TLS };

    // What a flood is made of: room lines, or a shape a broken or hostile
    // server sends to exhaust the client's memory.
    enum class TShape {
        RoomLines,
        NoLineEnd,             // prose that never ends its line
        ColourEveryCharacter,  // 80-character lines, a colour sequence before every character
        LongLines,             // lines of 65,536 characters, the pane's length limit
        ColourfulRoomLines,    // room lines of ColourfulLineBytes, five colour changes in each
    };
    static constexpr std::size_t ColourfulLineBytes = 69;
    // Colourful room line number i, exactly ColourfulLineBytes long with its CR LF.
    static std::string ColourfulRoomLine(std::uint64_t i);
    // The block a flood of that shape repeats (whole lines, or endless prose).
    static std::string ShapeBlock(TShape shape);
    // What ends a flood of that shape: the end line, after a line end for a
    // shape that leaves its last line open.
    static std::string ShapeEnd(TShape shape);

    explicit TFloodServer(TTransport transport = TTransport::Plain);
    ~TFloodServer();
    TFloodServer(const TFloodServer&) = delete;
    TFloodServer& operator=(const TFloodServer&) = delete;

    int Port() const { return port_; }
    // What a player types into the server box for this server.
    std::string ServerBoxText() const;
    // The SHA-256 fingerprint of the TLS certificate, "" for plain TCP.
    const std::string& Fingerprint() const { return fingerprint_; }

    // Serves the next connection: accepts it, sends `lines` room lines and
    // the end line, then waits for Ping until Finish. A connection still
    // served is finished first.
    void Start(std::uint64_t lines);
    // The same for a flood of a shape: whole blocks of it, at least `bytes`.
    void StartShape(TShape shape, std::uint64_t bytes);
    // Sends the next flood at about this many bytes a second (0: as fast
    // as the client takes it), as a game server does, not faster.
    void SetPace(std::uint64_t bytesPerSecond) { pace_ = bytesPerSecond; }
    // The next flood waits, once the client is connected, until ReleaseFlood;
    // its time (AcceptedAt) starts then. For a client that must be ready
    // first (its scripts' patterns built).
    void HoldFlood();
    void ReleaseFlood();
    // Sends one line to the current client from the server thread, as soon
    // as the flood is out; PingSentAt tells when the send began.
    void Ping(const std::string& line);
    // Closes the connection and waits for the server thread.
    void Finish();

    // Times of the connection being served (zero until they happen).
    Clock::time_point AcceptedAt() const { return Load(accepted_); }
    Clock::time_point FirstSentAt() const { return Load(firstSent_); }
    Clock::time_point PingSentAt() const { return Load(pingSent_); }
    // Bytes of the flood with its end line.
    std::uint64_t FloodBytes() const { return floodBytes_; }
    // True when a send failed before the flood was out.
    bool Failed() const { return failed_; }

private:
    static Clock::time_point Load(const std::atomic<Clock::rep>& t)
    {
        return Clock::time_point(Clock::duration(t.load()));
    }
    static void Store(std::atomic<Clock::rep>& t) { t = Clock::now().time_since_epoch().count(); }

    // Serves the next connection on the server thread with Serve.
    void Launch(std::string block, std::uint64_t bytes, std::string end);
    // Sends `bytes` bytes of the block repeated (the last block cut short),
    // then the end.
    void Serve(const std::string& block, std::uint64_t bytes, const std::string& end);
    bool SendAll(int fd, const char* data, std::size_t size);

    std::unique_ptr<testing_support::TlsCertificates> certificates_;  // TLS only
    ssl_ctx_st* tlsContext_ = nullptr;
    ssl_st* ssl_ = nullptr;  // the served connection's session, server thread only
    std::string fingerprint_;

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};  // Finish writes, the wait for a client reads
    int port_ = 0;
    std::thread thread_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::string> pings_;
    bool stop_ = false;
    bool held_ = false;
    int clientFd_ = -1;  // under lock_, so Finish can cut a blocked send short

    std::atomic<Clock::rep> accepted_{0};
    std::atomic<Clock::rep> firstSent_{0};
    std::atomic<Clock::rep> pingSent_{0};
    std::atomic<std::uint64_t> floodBytes_{0};
    std::atomic<bool> failed_{false};
    std::atomic<std::uint64_t> pace_{0};
};

#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "demo-server/ServerOptions.h"
#include "demo-server/World.h"

namespace demoserver {

class TSession;

// The demo realm on a listening socket: one thread, one poll() loop, every
// socket non-blocking. Each connection has its own output queue and a share of
// each round, so a client that reads slowly or floods holds up nobody else.
// Connections and disconnections are reported on stderr, one line each.
class TServer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxConnections = 100;
    static constexpr std::size_t kReadBytes = 4096;             // per connection and round
    static constexpr std::size_t kWriteBudget = 256 * 1024;     // per connection and round

    // Binds and listens; throws EDemoServerError when that fails.
    explicit TServer(const TServerOptions& options);
    ~TServer();
    TServer(const TServer&) = delete;
    TServer& operator=(const TServer&) = delete;

    // The address actually bound, "127.0.0.1:4001" or "[::1]:4001".
    const std::string& Address() const { return address_; }

    // Serves until stopFd becomes readable, then says goodbye to every player.
    void Run(int stopFd);

private:
    struct Connection;

    void Accept(Clock::time_point now);
    void Read(Connection& c, Clock::time_point now);
    void Write(Connection& c);
    void Close(Connection& c, std::string_view reason);
    void ShutdownAll();
    int PollTimeout(Clock::time_point now) const;

    TWorld world_;  // outlives the sessions that refer to it
    std::vector<std::unique_ptr<Connection>> connections_;
    int listenFd_ = -1;
    std::string address_;
    int nextId_ = 1;
    Clock::time_point acceptPausedUntil_{};
};

}  // namespace demoserver

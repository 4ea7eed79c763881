#pragma once

// A game server on 127.0.0.1 for the reaction benchmark: it serves one
// connection, and in each round writes "You are hungry." and times until the
// client's "eat" comes back, with quiet between rounds so that the client is
// idle when the line arrives (quiet, and up to 10 ms more, varied round by
// round).

#include <chrono>
#include <vector>

class TReactionServer {
public:
    TReactionServer();
    ~TReactionServer();
    TReactionServer(const TReactionServer&) = delete;
    TReactionServer& operator=(const TReactionServer&) = delete;

    int Port() const { return port_; }

    // Accepts the client, then runs the rounds: the time of each answered
    // round in milliseconds; a round not answered within 2 s counts in
    // missing.
    std::vector<double> Run(int rounds, std::chrono::milliseconds quiet, int& missing);

private:
    int listenFd_ = -1;
    int port_ = 0;
};

#pragma once

// The least a client can take to answer a trigger's line, without any
// client around it: a bare reader that sends "eat" for each "You are
// hungry." it reads, the floor under the window's reaction and TinyFugue's.
// The reader answers from its own thread (two wake-ups, as TinyFugue does),
// or hands each read to a second thread and waits until it has answered
// (three, as the window's receive thread hands its text to the window).

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

enum class TReactionHops { rhReaderAnswers, rhHandedOn };

class TReactionFloor {
public:
    // Connects to 127.0.0.1:port; Ok() is false when it cannot.
    TReactionFloor(int port, TReactionHops hops);
    ~TReactionFloor();
    TReactionFloor(const TReactionFloor&) = delete;
    TReactionFloor& operator=(const TReactionFloor&) = delete;

    bool Ok() const { return fd_ >= 0; }

private:
    void Read();
    void Answer();
    void Serve();

    int fd_ = -1;
    int wake_ = -1;  // an eventfd, as Qt's event loop is woken
    TReactionHops hops_;
    std::mutex lock_;
    std::condition_variable served_;
    bool waiting_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::thread answerer_;
};

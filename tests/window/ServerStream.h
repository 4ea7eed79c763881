#pragma once

// Bulk output for the window tests' scripted server.

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <QTest>

#include "ScriptedServer.h"

// Streams blocks to the connected client from a thread of its own, so the
// GUI thread stays free to run its loop while the client takes them in.
// Between blocks the stream may stop until a condition holds (checked on the
// streaming thread) to let the test act at a known point.
class TServerStream {
public:
    // next(i, block) fills block number i and returns false when there are no
    // more; pause(i) is asked before block i is sent and may wait.
    TServerStream(TScriptedServer& server, std::function<bool(std::size_t, std::string&)> next,
            std::function<void(std::size_t)> pause = nullptr)
        : thread_([this, &server, next = std::move(next), pause = std::move(pause)] {
              try {
                  std::string block;
                  for (std::size_t i = 0; !stop_ && next(i, block); ++i) {
                      if (pause)
                          pause(i);
                      server.Send(block);
                      sent_ += block.size();
                  }
                  ok_ = true;
              } catch (const std::exception& e) {
                  std::fprintf(stderr, "stream stopped: %s\n", e.what());
              }
              done_ = true;
          })
    {
    }
    // A test that ends early stops the stream where it is.
    ~TServerStream()
    {
        stop_ = true;
        Join();
    }
    TServerStream(const TServerStream&) = delete;
    TServerStream& operator=(const TServerStream&) = delete;

    bool Done() const { return done_; }
    std::size_t Sent() const { return sent_; }

    // Waits for the end of the stream; true when every block went out. On
    // the GUI thread it runs the event loop meanwhile: a send blocked on a
    // full socket ends only when the client reads, and the client's receive
    // thread reads only once its hand-off has been served.
    bool Join()
    {
        while (!QTest::qWaitFor([this] { return done_.load(); }, 1000)) {
        }
        if (thread_.joinable())
            thread_.join();
        return ok_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ok_{false};
    std::atomic<bool> done_{false};
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;
};

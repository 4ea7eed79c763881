#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace demoserver {

// Bytes waiting to be written to one connection, in order. Small appends are
// gathered into blocks so that a writer sees few, large pieces.
class TOutputQueue {
public:
    void Append(std::string_view bytes);
    // The first unwritten piece; empty when the queue is empty.
    std::string_view Front() const;
    // Drops the first n bytes of Front().
    void Consume(std::size_t n);
    void Clear();

    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

private:
    static constexpr std::size_t kBlock = 16 * 1024;

    std::deque<std::string> blocks_;
    std::size_t frontOffset_ = 0;
    std::size_t size_ = 0;
};

}  // namespace demoserver

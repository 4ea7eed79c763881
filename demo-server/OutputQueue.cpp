#include "demo-server/OutputQueue.h"

#include <algorithm>

namespace demoserver {

void TOutputQueue::Append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // The front block is being written from; appending to it would move its
    // bytes under a view handed out by Front().
    if (blocks_.size() < 2 || blocks_.back().size() + bytes.size() > kBlock)
        blocks_.emplace_back();
    blocks_.back().append(bytes);
    size_ += bytes.size();
}

std::string_view TOutputQueue::Front() const
{
    if (blocks_.empty())
        return {};
    return std::string_view(blocks_.front()).substr(frontOffset_);
}

void TOutputQueue::Consume(std::size_t n)
{
    if (blocks_.empty())
        return;
    n = std::min(n, blocks_.front().size() - frontOffset_);
    frontOffset_ += n;
    size_ -= n;
    if (frontOffset_ == blocks_.front().size()) {
        blocks_.pop_front();
        frontOffset_ = 0;
    }
}

void TOutputQueue::Clear()
{
    blocks_.clear();
    frontOffset_ = 0;
    size_ = 0;
}

}  // namespace demoserver

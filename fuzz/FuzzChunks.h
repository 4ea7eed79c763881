#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Cuts a fuzz input into the chunks a target feeds one by one, so that every
// sequence gets split at every place over the run.
//
// Layout of an input: byte 0 holds options (the low four bits are the
// target's own, see Options()) and, in bits 4-6, the largest chunk length
// (1, 2, 3, 5, 8, 64, 1024 or unlimited); bit 7 allows empty chunks, which
// the receive path really produces (a chunk made only of telnet commands).
// Byte 1 seeds the lengths. Everything after is the data.
class TFuzzChunks {
public:
    TFuzzChunks(const std::uint8_t* data, std::size_t size)
    {
        if (size >= 1)
            header_ = data[0];
        if (size >= 2)
            seed_ = static_cast<std::uint32_t>(data[1]) * 2654435761u + 1u;
        const std::size_t skip = size < 2 ? size : 2;
        rest_ = std::string_view(reinterpret_cast<const char*>(data) + skip, size - skip);
        static constexpr std::size_t longest[8] = {1, 2, 3, 5, 8, 64, 1024, 0};
        longest_ = longest[(header_ >> 4) & 7];
        allowEmpty_ = (header_ & 0x80) != 0;
    }

    std::uint8_t Options() const { return header_ & 0x0F; }
    std::uint32_t Seed() const { return seed_; }

    // The whole data, uncut.
    std::string_view Data() const { return rest_; }

    // The next chunk; false once the data is used up (after one last empty
    // chunk when empty chunks are allowed).
    bool Next(std::string_view& chunk)
    {
        if (offset_ == rest_.size()) {
            if (!allowEmpty_ || trailingEmptyDone_)
                return false;
            trailingEmptyDone_ = true;
            chunk = rest_.substr(offset_, 0);
            return true;
        }
        std::size_t length = rest_.size() - offset_;
        if (longest_ != 0) {
            // 1..longest, or 0..longest when empty chunks are allowed.
            const std::size_t pick = allowEmpty_ ? NextRandom() % (longest_ + 1) : 1 + NextRandom() % longest_;
            if (pick < length)
                length = pick;
        }
        chunk = rest_.substr(offset_, length);
        offset_ += length;
        return true;
    }

private:
    std::uint32_t NextRandom()
    {
        // xorshift32: cheap, and the same input always cuts the same way.
        seed_ ^= seed_ << 13;
        seed_ ^= seed_ >> 17;
        seed_ ^= seed_ << 5;
        return seed_;
    }

    std::uint8_t header_ = 0;
    std::uint32_t seed_ = 1;
    std::string_view rest_;
    std::size_t offset_ = 0;
    std::size_t longest_ = 1;
    bool allowEmpty_ = false;
    bool trailingEmptyDone_ = false;
};

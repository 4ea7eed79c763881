#pragma once

// The loopback port socat names in its -d -d log ("listening on AF=2
// 127.0.0.1:PORT"), when it listens on one of its own choosing.

#include <cctype>
#include <string>

namespace testing_support {

// Empty when the log names none.
inline std::string SocatPort(const std::string& log)
{
    static constexpr char kLoopback[] = "127.0.0.1:";
    const std::size_t found = log.find(kLoopback);
    if (found == std::string::npos)
        return {};
    const std::size_t from = found + sizeof kLoopback - 1;
    std::size_t to = from;
    while (to < log.size() && std::isdigit(static_cast<unsigned char>(log[to])))
        ++to;
    return log.substr(from, to - from);
}

}  // namespace testing_support

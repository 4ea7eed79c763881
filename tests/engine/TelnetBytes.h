/*
 * Turns the spaced hex of the telnet tables into raw bytes and back into the same spelling, so a
 * failed comparison prints readable codes, and names the ECHO statuses for the logs.
 */
#pragma once

#include "engine/TelnetNegotiator.h"

#include <cctype>
#include <cstdio>
#include <string>

// Byte strings written as hex ("FF FB 01") in the telnet test tables.
namespace telnetbytes {

inline std::string Bytes(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i < hex.size();) {
        if (std::isspace(static_cast<unsigned char>(hex[i]))) {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        i += 2;
    }
    return bytes;
}

inline std::string Hex(const std::string& bytes)
{
    std::string hex;
    // Room for the longest piece, a space, two digits and the closing NUL: bytes FF 01 give "FF",
    // then " 01".
    char digits[4];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, hex.empty() ? "%02X" : " %02X", b);
        hex += digits;
    }
    return hex;
}

inline const char* CommandName(TIdTelnetCommand status)
{
    switch (status) {
    case tncNoLocalEcho:
        return "tncNoLocalEcho";
    case tncLocalEcho:
        return "tncLocalEcho";
    case tncEcho:
        return "tncEcho";
    }
    return "?";
}

}  // namespace telnetbytes

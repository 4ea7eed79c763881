#pragma once

namespace demoserver {

// Telnet bytes the demo server speaks (RFC 854, 857, 1091).
namespace telnet {

constexpr unsigned char kSe = 240;
constexpr unsigned char kGa = 249;
constexpr unsigned char kSb = 250;
constexpr unsigned char kWill = 251;
constexpr unsigned char kWont = 252;
constexpr unsigned char kDo = 253;
constexpr unsigned char kDont = 254;
constexpr unsigned char kIac = 255;

constexpr unsigned char kOptEcho = 1;
constexpr unsigned char kOptTerminalType = 24;

constexpr unsigned char kTtypeIs = 0;
constexpr unsigned char kTtypeSend = 1;

}  // namespace telnet

}  // namespace demoserver

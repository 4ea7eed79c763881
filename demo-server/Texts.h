#pragma once

#include <string>
#include <string_view>

namespace demoserver {

// The realm's fixed texts. Lines end with CR LF. Colour changes use one
// parameter per sequence, the form every client decodes; after coloured text
// the style is reset and the colour set back to white, because some clients
// take ESC [0m to reset the style alone.
namespace texts {

constexpr std::string_view kPlain = "\x1b[0m\x1b[37m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kPurple = "\x1b[35m";
constexpr std::string_view kAqua = "\x1b[36m";

std::string Banner();
std::string Help();
// Every colour and style a client may decode, plainly and in the
// multi-parameter forms servers send, and 256-colour forms.
std::string Colors();

}  // namespace texts

}  // namespace demoserver

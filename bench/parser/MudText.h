#pragma once

// The text the benchmarks feed through every stage: what a busy game sends
// (room titles, descriptions, exits, fights, channels, prompts), coloured the
// way servers colour it, with CR LF line ends. Deterministic, so every stage
// and every peer sees the same bytes.

#include <cstddef>
#include <string>
#include <vector>

namespace benchtext {

// Bytes the receive thread reads at most per receive.
inline constexpr std::size_t ChunkSize = 32768;

// Coloured MUD text without telnet commands, exactly `bytes` long (the last
// line may be cut).
std::string MudText(std::size_t bytes);

// The same text as a telnet server sends it: a data byte 255 (IAC IAC) about
// every 200 bytes, IAC GA after every line, and now and then a negotiation
// (ECHO on and off around a password prompt, terminal type, end of record).
std::string WithTelnetCommands(const std::string& text);

// Cuts s into pieces of `size` bytes (the last may be shorter), the way the
// receive thread reads a stream.
std::vector<std::string> Split(const std::string& s, std::size_t size = ChunkSize);

// Number of CR LF line ends in s.
std::size_t CountLines(const std::string& s);

}  // namespace benchtext

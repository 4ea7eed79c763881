/*
 * Makes repeatable sample text for parser benchmarks: coloured game lines of an exact size, telnet
 * commands mixed into a text, the text cut into pieces, and a count of its lines. The commands go
 * in only before spaces or after line feeds and hold no line feed themselves, so CountLines gives
 * the same number before and after WithTelnetCommands.
 */
#include "bench/parser/MudText.h"

#include <cstring>
#include <iterator>

namespace benchtext {

namespace {

const char* const Lines[] = {
    "\x1b[1;36mThe Market Square\x1b[0m\r\n",
    "   Stalls crowd the square, their awnings snapping in the wind. A fountain\r\n",
    "gurgles at the centre, and the smell of bread drifts from the east.\r\n",
    "\x1b[32m[Exits: north east south west]\x1b[0m\r\n",
    "\x1b[33mA burly merchant\x1b[0m is here, shouting about his wares.\r\n",
    "\x1b[1;31mYour slash \x1b[0;31mmauls\x1b[1;31m the goblin!\x1b[0m\r\n",
    "\x1b[35m[Gossip] Aldric: anyone up for the caves tonight?\x1b[0m\r\n",
    "The goblin \x1b[1mmisses\x1b[0m you.\r\n",
    "\x1b[36m<\x1b[32m412\x1b[36mhp \x1b[34m188\x1b[36mm \x1b[33m320\x1b[36mmv>\x1b[0m \r\n",
    "\x1b[37mYou get 12 gold coins from the corpse of a goblin.\x1b[0m\r\n",
};
constexpr std::size_t LineCount = sizeof Lines / sizeof Lines[0];

constexpr char IAC = '\xFF';
constexpr char GA = '\xF9';

// Negotiations a server sends now and then, in turn.
const std::string Negotiations[] = {
    std::string{IAC, '\xFB', '\x01'},                                // WILL ECHO (password prompt)
    std::string{IAC, '\xFC', '\x01'},                                // WONT ECHO
    std::string{IAC, '\xFD', '\x18'},                                // DO TERMINAL-TYPE
    std::string{IAC, '\xFA', '\x18', '\x01', IAC, '\xF0'},           // SB TERMINAL-TYPE SEND SE
    std::string{IAC, '\xFB', '\x19'},                                // WILL END-OF-RECORD
    std::string{IAC, '\xFD', '\x1F'},                                // DO NAWS (refused)
};
constexpr std::size_t NegotiationEvery = 1 << 20;  // bytes of text between two
constexpr std::size_t DataIacEvery = 200;

}  // namespace

std::string MudText(std::size_t bytes)
{
    std::string text;
    text.reserve(bytes + 128);
    // Steps of 7 through the 10 lines visit 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and repeat. A line count
    // that is a multiple of 7 would leave lines out.
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += Lines[(i * 7) % LineCount];
    // Cuts the last line to the exact size, so the text may end inside a line or a colour
    // sequence.
    text.resize(bytes);
    return text;
}

std::string WithTelnetCommands(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t sinceIac = 0;
    std::size_t sinceNegotiation = 0;
    std::size_t negotiation = 0;
    for (const char c : text) {
        // The data byte 255 stands in for a character of a single-byte
        // charset; it goes between characters, never inside a sequence end.
        if (sinceIac >= DataIacEvery && c == ' ') {
            // Doubled, because a single IAC would start a command; the pair reads as one data
            // byte.
            out += IAC;
            out += IAC;
            sinceIac = 0;
        }
        out += c;
        ++sinceIac;
        ++sinceNegotiation;
        if (c == '\n') {
            out += IAC;
            out += GA;
            // Counted in text bytes only and tested after a line end: a text under 1 MiB gets no
            // negotiation, and in longer ones the six take turns.
            if (sinceNegotiation >= NegotiationEvery) {
                out += Negotiations[negotiation++ % std::size(Negotiations)];
                sinceNegotiation = 0;
            }
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& s, std::size_t size)
{
    std::vector<std::string> pieces;
    // The size must not be zero. Ten bytes in pieces of four give 4, 4 and 2.
    pieces.reserve(s.size() / size + 1);
    for (std::size_t pos = 0; pos < s.size(); pos += size)
        pieces.push_back(s.substr(pos, size));
    return pieces;
}

std::size_t CountLines(const std::string& s)
{
    std::size_t lines = 0;
    const char* p = s.data();
    const char* const end = p + s.size();
    while (const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char* at = static_cast<const char*>(lf);
        // A bare LF is not counted, so "a\r\nb\nc\r\n" has two lines. The first test keeps at[-1]
        // inside the string.
        if (at > s.data() && at[-1] == '\r')
            ++lines;
        p = at + 1;
    }
    return lines;
}

}  // namespace benchtext

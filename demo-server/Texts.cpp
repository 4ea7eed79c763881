/*
 * Builds the greeting, the command list and the colour test page as ready strings. Each function
 * appends constant tables and escape sequences to a local string and returns it, so they share no
 * state and need no order of calls. An escape sequence stays in force until another changes it, so
 * each run of coloured samples ends in a reset.
 */
#include "demo-server/Texts.h"

#include <array>

namespace demoserver {

namespace texts {

std::string Banner()
{
    static constexpr std::array<std::string_view, 5> art{
        R"( __     __  ___   ____   _   _ )",
        R"( \ \   / / / _ \ |  _ \ | \ | |)",
        R"(  \ \ / / | | | || |_) ||  \| |)",
        R"(   \ V /  | |_| ||  _ < | |\  |)",
        R"(    \_/    \___/ |_| \_\|_| \_|)",
    };
    // One colour for each row of art, picked by the same index: a sixth row without a sixth colour
    // would read past this array.
    static constexpr std::array<std::string_view, 5> colours{
        "\x1b[31m", "\x1b[33m", "\x1b[32m", "\x1b[36m", "\x1b[34m"};
    std::string out = "\r\n";
    // Set once for all five rows: the colour codes leave bold on until kPlain.
    out += kBold;
    for (std::size_t i = 0; i < art.size(); ++i) {
        out += colours[i];
        out += art[i];
        out += "\r\n";
    }
    out += kPlain;
    out += "\r\n";
    out += kYellow;
    out += "       The demo realm of VORN Client";
    out += kPlain;
    out += "\r\n\r\n";
    return out;
}

std::string Help()
{
    std::string out;
    out += kBold;
    out += "Commands:";
    out += kPlain;
    out += "\r\n"
           "  look (l)                   describe the room you are in\r\n"
           "  north south east west      walk (or n s e w)\r\n"
           "  say TEXT                   speak to everyone in the room\r\n"
           "  who                        list the players in the realm\r\n"
           "  colors                     show the colours and styles\r\n"
           "  flood N                    receive N KiB of coloured text, to try load\r\n"
           "  help                       this list\r\n"
           "  quit                       leave the realm\r\n";
    return out;
}

std::string Colors()
{
    static constexpr std::array<std::string_view, 8> names{
        "black", "red", "green", "yellow", "blue", "purple", "aqua", "white"};
    std::string out;

    out += "Colours, ESC[30m to ESC[37m:\r\n ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The index is the code's last digit, so the order of the names matters: i = 3 gives "33",
        // shown beside yellow.
        const std::string code = "3" + std::to_string(i);
        out += " \x1b[" + code + "m" + code + " " + std::string(names[i]);
    }
    out += std::string(kPlain) + "\r\n";

    out += "Styles, ESC[0m 1m 4m 5m 7m 8m, named as VORN Client draws them:\r\n ";
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> styles{{
        {"0", "plain"}, {"1", "bold"}, {"4", "underline"},
        {"5", "italic"}, {"7", "bold underline"}, {"8", "bold italic"}}};
    // Styles add up, so each sample resets itself; otherwise the underline of 4 would still be on
    // in 5.
    for (const auto& [code, name] : styles)
        out += " \x1b[" + std::string(code) + "m" + std::string(code) + " " + std::string(name) + "\x1b[0m";
    out += std::string(kPlain) + "\r\n";

    out += "Multi-parameter forms, ESC[0;3Xm and ESC[1;3Xm:\r\n ";
    for (std::string_view lead : {"0", "1"}) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Lead 0 clears the style before colouring, lead 1 adds bold: with i = 2 they give
            // "0;32" and "1;32".
            const std::string code = std::string(lead) + ";3" + std::to_string(i);
            out += " \x1b[" + code + "m" + code;
        }
        // The space after the line break indents the next row and, after the second pass, the
        // mixed samples.
        out += "\x1b[0;37m\r\n ";
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> mixed{{
        {"4;32", "underlined green"}, {"5;33", "italic yellow"}, {"7;34", "bold underlined blue"},
        {"1;4;35", "bold underlined purple"}, {"37;40", "white on black"}}};
    // The 0 also drops the background that 40 sets in the last sample.
    for (const auto& [code, name] : mixed)
        out += " \x1b[" + std::string(code) + "m" + std::string(code) + " " + std::string(name) + "\x1b[0;37m";
    out += std::string(kPlain) + "\r\n";

    out += "256-colour forms, ESC[38;5;Nm and ESC[48;5;Nm (left alone by simple clients):\r\n ";
    for (std::string_view code : {"38;5;196", "38;5;46", "38;5;21", "38;5;226", "48;5;52", "48;5;22"})
        out += " \x1b[" + std::string(code) + "m" + std::string(code) + "\x1b[0m";
    out += std::string(kPlain) + "\r\n";
    return out;
}

}  // namespace texts

}  // namespace demoserver

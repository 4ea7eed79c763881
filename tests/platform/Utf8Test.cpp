// The one UTF-8 encoder that the send path and the session log share: every
// length, every boundary, and the one rule for what is no character.

#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encoded(char32_t code)
{
    char bytes[utf8::kMaxBytes];
    return std::string(bytes, utf8::Encode(code, bytes));
}

std::string Encoded(std::u16string_view text)
{
    std::string bytes(text.size() * 3, '\0');
    bytes.resize(static_cast<std::size_t>(utf8::Encode(text, bytes.data()) - bytes.data()));
    return bytes;
}

const std::string kReplacement = "\xef\xbf\xbd";

TEST(Utf8, CodePoints)
{
    const struct {
        char32_t code;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {U'a', "a"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {U'\u00e9', "\xc3\xa9"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {U'\u20ac', "\xe2\x82\xac"},
        {0xD7FF, "\xed\x9f\xbf"},
        {0xE000, "\xee\x80\x80"},
        {0xFFFD, kReplacement},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {U'\U0001F600', "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        // No character: the replacement character, never nothing.
        {0xD800, kReplacement},
        {0xDBFF, kReplacement},
        {0xDC00, kReplacement},
        {0xDFFF, kReplacement},
        {0x110000, kReplacement},
        {0xFFFFFFFF, kReplacement},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned long>(c.code));
        EXPECT_EQ(Encoded(c.code), c.bytes);
    }
}

// UTF-16 text: pairs joined, a half without its partner replaced, and the
// four-at-a-time ASCII run cut by a wider unit at each place in its stride.
TEST(Utf8, Utf16Text)
{
    const struct {
        const char* name;
        std::u16string text;
        std::string bytes;
    } cases[] = {
        {"empty", u"", ""},
        {"ASCII shorter than a stride", u"abc", "abc"},
        {"ASCII over several strides", u"abcdefghij", "abcdefghij"},
        {"a wide unit at each place of a stride", u"\u00e9bcdea\u00e9cdeab\u00e9deabc\u00e9",
         "\xc3\xa9" "bcdea\xc3\xa9" "cdeab\xc3\xa9" "deabc\xc3\xa9"},
        {"three-byte unit", u"x\u20acy", "x\xe2\x82\xacy"},
        {"a pair is one character", u"a\U0001F600b", "a\xf0\x9f\x98\x80" "b"},
        {"a pair at the end", u"abcd\U0010FFFF", "abcd\xf4\x8f\xbf\xbf"},
        {"a high half alone", std::u16string(u"a") + char16_t(0xD83D) + u"b", "a" + kReplacement + "b"},
        {"a high half at the end", std::u16string(u"a") + char16_t(0xD83D), "a" + kReplacement},
        {"a low half alone", std::u16string(u"a") + char16_t(0xDE00) + u"b", "a" + kReplacement + "b"},
        {"halves the wrong way round", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         kReplacement + kReplacement},
        {"two high halves, then a pair", std::u16string{char16_t(0xD83D), char16_t(0xD83D), char16_t(0xDE00)},
         kReplacement + "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encoded(c.text), c.bytes);
    }
}

}  // namespace

/*
 * Checks the ANSI decoder against a table of byte streams, each with the text, attributes and
 * final state expected of it. Feed runs chunks through one decoder, hands the attributes on from
 * chunk to chunk and merges the pieces into a Screen that does not depend on the cuts, so one
 * table serves whole, halved and byte by byte input. DecodeText, the way that yields text alone,
 * is held against the same expectations. The last tests cover random streams and what the decoder
 * keeps or forgets between calls.
 */
#include "decode/AnsiDecoder.h"
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// What the player sees: runs of text with their attributes, and new lines
// (written as a run holding just "\n", which decoded text never contains).
struct Seg {
    std::u16string Text;
    TTextAttributes Attr;

    friend bool operator==(const Seg& a, const Seg& b) { return a.Text == b.Text && a.Attr == b.Attr; }
};

void PrintTo(const Seg& seg, std::ostream* os)
{
    *os << '"';
    for (char16_t c : seg.Text) {
        if (c >= 0x20 && c < 0x7F)
            *os << static_cast<char>(c);
        else
            *os << "\\u" << std::hex << static_cast<int>(c) << std::dec;
    }
    *os << "\" rgb(" << int(seg.Attr.Color.Red) << ',' << int(seg.Attr.Color.Green) << ','
        << int(seg.Attr.Color.Blue) << ") style " << int(seg.Attr.Style);
}

struct Screen {
    std::vector<Seg> Segs;
    // The attributes in force after the last chunk. A sequence at the very end of the input
    // changes them with no text to show for it, so the segments alone would miss it.
    TTextAttributes Final;
};

// Feeds the chunks to one decoder and puts the pieces together the way the
// view does, merging neighbours that look the same (so the result does not
// depend on where chunks were cut). Checks the shape of every output.
Screen Feed(const std::vector<std::string>& chunks, TTextAttributes start, bool ignore)
{
    // One decoder for all chunks, since it holds the sequence or character that a cut leaves
    // unfinished.
    TAnsiDecoder decoder;
    TAnsiOutput out;
    Screen screen;
    TTextAttributes current = start;
    for (const std::string& chunk : chunks) {
        // The attributes in force are passed in here and come back in out.Attributes; Feed carries
        // them from one chunk to the next.
        decoder.Decode(chunk, current, ignore, out);
        // Counted afresh for each chunk, because Decode replaces the text in out.
        std::uint32_t expectedStart = 0;
        for (const TAnsiPiece& piece : out.Pieces) {
            EXPECT_EQ(piece.Start, expectedStart) << "pieces cover the text in order";
            // A new line takes up no text, so its Start must equal the position reached and
            // expectedStart stays put. The segment gets default attributes, whatever the piece
            // carries, to equal NL.
            if (piece.Kind == TAnsiPieceKind::pkNewLine) {
                screen.Segs.push_back({u"\n", {}});
                continue;
            }
            EXPECT_GT(piece.Length, 0u) << "no empty text piece";
            expectedStart += piece.Length;
            const std::u16string_view text = out.PieceText(piece);
            // A piece also joins a segment left by an earlier chunk, which is what makes the
            // result independent of the cuts. A new line is never joined, so two in a row stay two
            // segments.
            if (!screen.Segs.empty() && screen.Segs.back().Text != u"\n" &&
                screen.Segs.back().Attr == piece.Attributes)
                screen.Segs.back().Text += text;
            else
                screen.Segs.push_back({std::u16string(text), piece.Attributes});
        }
        EXPECT_EQ(expectedStart, out.Text.size()) << "pieces cover the whole text";
        current = out.Attributes;
    }
    screen.Final = current;
    return screen;
}

constexpr TTextAttributes A(TColor color, TFontStyles style = 0) { return {color, style}; }
const Seg NL{u"\n", {}};

// The table fills this by position, so the order of the fields matters. Start and Ignore come last
// because most rows leave them out and so begin in plain white with sequences obeyed.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* Name;
    std::string Input;
    std::vector<Seg> Expected;
    TTextAttributes Final;
    TTextAttributes Start = A(clWhite);
    bool Ignore = false;
};

std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

// The rows are grouped by the rule they pin down. Some literals are split, as in "\x07" "B",
// because a hex escape takes in every hex digit that follows. The row with a NUL inside gives its
// length, 11, since the string would otherwise end at that byte.
const std::vector<Case>& Cases()
{
    const TTextAttributes white = A(clWhite);
    const TTextAttributes redBold = A(clRed, fsBold);
    // Several rows sit right on a limit. AtMost32Parameters has a 1 and 31 zeros before the 31,
    // which is thus the 33rd and changes nothing. HugeNumberSaturates uses 2^32 + 31, which would
    // turn red if it wrapped. LongestKeptSequence is 4 + 248 + 4 = 256 bytes from the escape to
    // the m and still works; with one more zero, the next row is consumed without effect.
    static const std::vector<Case> cases = {
        // Worked examples
        {"Example1ColourThenStyle", "\x1b[31mRed \x1b[1mBold\r\n",
         {{u"Red ", A(clRed)}, {u"Bold", redBold}, NL}, redBold},
        {"Example2Reset", "Hello\x1b[0mWorld",
         {{u"Hello", A(clWhite, fsBold)}, {u"World", white}}, white, A(clWhite, fsBold)},
        {"Example3IntegerFormIsColourOnly", "\x1b[32;1mHi", {{u"Hi", A(clGreen)}}, A(clGreen)},
        {"Example4ParameterListBoldGreen", "\x1b[1;32mHi", {{u"Hi", A(clGreen, fsBold)}}, A(clGreen, fsBold)},
        {"Example4Ignored", "\x1b[1;32mHi", {{u"Hi", white}}, white, white, true},
        {"Example5EraseKeepsText", "\x1b[2J\r\nWelcome", {NL, {u"Welcome", white}}, white},
        {"Example5EraseKeepsTextIgnored", "\x1b[2J\r\nWelcome", {NL, {u"Welcome", white}}, white, white, true},
        {"Example6", "\x1b[32mGo", {{u"Go", A(clGreen)}}, A(clGreen)},

        // Line ends
        {"Empty", "", {}, redBold, redBold},
        {"NoLineEnd", "plain text", {{u"plain text", white}}, white},
        {"CrLfAtEnd", "a\r\n", {{u"a", white}, NL}, white},
        {"CrCrLfOneLine", "a\r\r\nb", {{u"a", white}, NL, {u"b", white}}, white},
        {"LfCrOneLine", "a\n\rb", {{u"a", white}, NL, {u"b", white}}, white},
        {"LoneLfNewLine", "a\nb", {{u"a", white}, NL, {u"b", white}}, white},
        {"LoneCrDropped", "ab\rcd", {{u"abcd", white}}, white},
        {"EmptyLines", "\r\n\r\n", {NL, NL}, white},

        // Style table: replaces, never adds
        {"StyleReplaces", "\x1b[1mA\x1b[4mB", {{u"A", A(clWhite, fsBold)}, {u"B", A(clWhite, fsUnderline)}},
         A(clWhite, fsUnderline)},
        {"StylesFiveSevenEight", "\x1b[5mA\x1b[7mB\x1b[8mC",
         {{u"A", A(clWhite, fsItalic)}, {u"B", A(clWhite, fsBold | fsUnderline)},
          {u"C", A(clWhite, fsBold | fsItalic)}},
         A(clWhite, fsBold | fsItalic)},
        {"StylesWithoutMeaning", "\x1b[2mA\x1b[3mB\x1b[6mC\x1b[9mD", {{u"ABCD", redBold}}, redBold, redBold},
        {"ZeroOneIsNotBold", "\x1b[01mA", {{u"A", white}}, white},

        // Every reset ends the colour too: plain white, as a session starts
        {"ResetEndsTheColour", "\x1b[34mblue\x1b[0m Set.",
         {{u"blue", A(clBlue)}, {u" Set.", white}}, white},
        {"ResetFromBoldRed", "\x1b[0mA", {{u"A", white}}, white, redBold},
        {"DoubleZeroIsReset", "\x1b[00mA", {{u"A", white}}, white, redBold},
        {"EmptyListIsReset", "\x1b[mA", {{u"A", white}}, white, redBold},
        {"ResetThenBoldInAList", "\x1b[0;1mA", {{u"A", A(clWhite, fsBold)}}, A(clWhite, fsBold), A(clRed)},
        {"BoldThenResetInAList", "\x1b[1;0mA", {{u"A", white}}, white, A(clRed)},
        {"ResetInsideAList", "\x1b[1;31;0;4mA", {{u"A", A(clWhite, fsUnderline)}}, A(clWhite, fsUnderline), redBold},
        {"ResetThenColourInAList", "\x1b[0;32mA", {{u"A", A(clGreen)}}, A(clGreen), redBold},
        {"ResetIgnored", "\x1b[0mA", {{u"A", redBold}}, redBold, redBold, true},

        // Colour table
        {"AllColours", "\x1b[30ma\x1b[31mb\x1b[32mc\x1b[33md\x1b[34me\x1b[35mf\x1b[36mg\x1b[37mh",
         {{u"a", A(clBlack)}, {u"b", A(clRed)}, {u"c", A(clGreen)}, {u"d", A(clYellow)}, {u"e", A(clBlue)},
          {u"f", A(clPurple)}, {u"g", A(clAqua)}, {u"h", A(clWhite)}},
         A(clWhite)},
        {"WhiteOnBlackIsWhite", "\x1b[37;40mA", {{u"A", white}}, white, A(clRed)},
        {"BackgroundAndDefaultsChangeNothing", "\x1b[40mA\x1b[47mB\x1b[39mC\x1b[49mD\x1b[22mE",
         {{u"ABCDE", redBold}}, redBold, redBold},
        {"SequenceAtEndConsumed", "AB\x1b[31m", {{u"AB", white}}, A(clRed)},

        // Parameter lists (text that is no integer)
        {"ResetThenWhite", "\x1b[0;37mA", {{u"A", white}}, white, redBold},
        {"ListBoldRedBackground", "\x1b[1;31;40mA", {{u"A", redBold}}, redBold},
        {"TrailingEmptyParameterIsZero", "\x1b[1;mA", {{u"A", white}}, white},
        {"ExtendedForegroundSkipped", "\x1b[1;38;5;31mA", {{u"A", A(clWhite, fsBold)}}, A(clWhite, fsBold)},
        {"ExtendedBackgroundSkipped", "\x1b[0;48;2;0;0;32mA", {{u"A", white}}, white, redBold},
        {"ColonSubParametersStayInTheirField", "\x1b[1;38:2:0:0:31;32mA", {{u"A", A(clGreen, fsBold)}},
         A(clGreen, fsBold)},
        {"AtMost32Parameters", "\x1b[1;" + Repeat("0;", 31) + "31mA", {{u"A", white}}, white},
        {"HugeNumberSaturates", "\x1b[1;4294967327mA", {{u"A", A(clWhite, fsBold)}}, A(clWhite, fsBold)},
        {"PrivateMarkerSkipped", "\x1b[?1;31mA", {{u"A", A(clRed)}}, A(clRed)},
        {"Ignored", "\x1b[31mA\x1b[1mB\x1b[0;32mC", {{u"ABC", redBold}}, redBold, redBold, true},

        // Where a sequence ends
        {"EraseAndHomeChangeNothing", "\x1b[2JA\x1b[HB\x1b[KC", {{u"ABC", redBold}}, redBold, redBold},
        {"HomeDoesNotEatText", "\x1b[Hello", {{u"ello", white}}, white},
        {"OscEndsAtBel", "\x1b]0;title m\x07Text", {{u"Text", white}}, white},
        {"OscEndsAtStringTerminator", "\x1b]0;title\x1b\\Text", {{u"Text", white}}, white},
        {"DcsPmApcSos", "\x1bPq\x1b\\A\x1b^x\x07" "B\x1b_y\x07" "C\x1bXz\x07" "D", {{u"ABCD", white}}, white},
        {"EscapeInsideStringStartsSequence", "\x1b]0;t\x1b[31mA", {{u"A", A(clRed)}}, A(clRed)},
        {"UnterminatedOscEndsAtLineEnd", "\x1b]0;tit\r\nNext", {NL, {u"Next", white}}, white},
        {"TwoCharacterEscapes", "\x1b=A\x1b>B\x1b" "7C\x1bmD", {{u"ABCD", white}}, white},
        {"IntermediateEscape", "\x1b(BA\x1b)0B\x1b# 8C", {{u"ABC", white}}, white},
        {"ControlInsideSequenceDropsIt", "\x1b[3\r\nA\x1b[31\x1b[32mB",
         {NL, {u"A", white}, {u"B", A(clGreen)}}, A(clGreen)},
        {"DelInsideSequenceIgnored", "\x1b[3\x7f" "1mA", {{u"A", A(clRed)}}, A(clRed)},
        {"EscapeBeforeNonAscii", "\x1b\xc3\xa9", {{u"\u00e9", white}}, white},
        {"LoneEscapeAtEnd", "A\x1b", {{u"A", white}}, white},
        {"LongestKeptSequence", "\x1b[1;" + std::string(248, '0') + ";31mA", {{u"A", A(clRed)}}, A(clRed),
         redBold},
        {"TooLongSequenceNoEffect", "\x1b[1;" + std::string(249, '0') + ";31mA", {{u"A", redBold}}, redBold,
         redBold},
        {"VeryLongSequenceConsumed", "\x1b[" + std::string(600, '1') + "mA\x1b[32mB",
         {{u"A", white}, {u"B", A(clGreen)}}, A(clGreen)},

        // Characters
        {"Utf8", "caf\xc3\xa9 \xe2\x94\x80 \xf0\x9f\x98\x80", {{u"caf\u00e9 \u2500 \U0001F600", white}}, white},
        {"Windows1252", "\xe9t\xe9 \x80\x96\x9f", {{u"\u00e9t\u00e9 \u20ac\u2013\u0178", white}}, white},
        {"UndefinedWindows1252Dropped", "a\x81\x8d\x8f\x90\x9d" "b", {{u"ab", white}}, white},
        {"CutUtf8ThenAscii", "\xe2\x82" "A", {{u"\u00e2\u201aA", white}}, white},
        {"OverlongUtf8", "\xc0\xaf", {{u"\u00c0\u00af", white}}, white},
        {"SurrogateUtf8", "\xed\xa0\x80", {{u"\u00ed\u00a0\u20ac", white}}, white},
        {"BeyondUnicode", "\xf4\x90\x80\x80", {{u"\u00f4\u20ac\u20ac", white}}, white},
        {"Utf8CutByEscape", "\xc3\x1b[31m\xa9", {{u"\u00c3", white}, {u"\u00a9", A(clRed)}}, A(clRed)},
        {"ControlsShowNothing", std::string("a\0b\x07" "c\x08" "d\x7f\x01\x1f" "e", 11), {{u"abcde", white}},
         white},
        {"TabKept", "a\tb", {{u"a\tb", white}}, white},
        // Runs long enough to be read many bytes at a time, each ended by
        // another kind of byte at another place in its word
        {"LongRunsEndedByEachKind",
         "0123456789abcdefghij\x1b[31mklmnopqrstuvwxyz0123456789ABCDE\xc3\xa9GHIJKLMNOPQRSTUV\x7fWXYZ\tend of it\r\n"
         "0123456789abcdef\x01" "0123456789abcde\x80",
         {{u"0123456789abcdefghij", white},
          {u"klmnopqrstuvwxyz0123456789ABCDE\u00e9GHIJKLMNOPQRSTUVWXYZ\tend of it", A(clRed)}, NL,
          {u"0123456789abcdef0123456789abcde\u20ac", A(clRed)}},
         A(clRed)},
    };
    // The vector is static, so the reference stays good for the whole run, as the parameter
    // generator and the tests need.
    return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

// Every row of the table runs through each TEST_P of this fixture, so a new row is at once tested
// whole, cut in two, byte by byte and as text alone.
class DecodeTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecodeTable, Whole)
{
    // The baseline: with no cuts, a failure here points to the rule or the row itself and not to
    // what is carried between chunks.
    const Case& c = GetParam();
    const Screen s = Feed({c.Input}, c.Start, c.Ignore);
    EXPECT_EQ(s.Segs, c.Expected);
    EXPECT_EQ(s.Final, c.Final);
}

// A chunk boundary anywhere (a sequence, a UTF-8 character or CR LF cut in
// two) changes nothing the player sees.
TEST_P(DecodeTable, SplitAtEveryPoint)
{
    const Case& c = GetParam();
    // Both ends are included, so an empty chunk before or after the input must change nothing. The
    // three bytes of "a\r\n" give four cuts, and the one at 2 parts CR from LF.
    for (std::size_t cut = 0; cut <= c.Input.size(); ++cut) {
        const Screen s = Feed({c.Input.substr(0, cut), c.Input.substr(cut)}, c.Start, c.Ignore);
        EXPECT_EQ(s.Segs, c.Expected) << "cut at " << cut;
        EXPECT_EQ(s.Final, c.Final) << "cut at " << cut;
    }
}

TEST_P(DecodeTable, ByteByByte)
{
    const Case& c = GetParam();
    std::vector<std::string> bytes;
    // Each string is built with a length of 1, so a NUL byte is kept. The empty row yields no
    // chunks at all, and its final attributes are then simply Start.
    for (char b : c.Input)
        bytes.emplace_back(1, b);
    const Screen s = Feed(bytes, c.Start, c.Ignore);
    EXPECT_EQ(s.Segs, c.Expected);
    EXPECT_EQ(s.Final, c.Final);
}

// The text alone, as scripts match it: the same characters as the pane's
// pieces, in UTF-8, a new line as LF, wherever the chunks were cut.
std::string ShownUtf8(const std::vector<Seg>& segs)
{
    std::string shown;
    // A new line segment already holds "\n", so it comes out as LF with no case of its own.
    for (const Seg& seg : segs)
        utf8::Append(seg.Text, shown);
    return shown;
}

std::string DecodeText(const std::vector<std::string>& chunks)
{
    TAnsiDecoder decoder;
    std::string shown;
    // DecodeText appends to shown, which therefore gathers the text of all chunks.
    for (const std::string& chunk : chunks)
        decoder.DecodeText(chunk, shown);
    return shown;
}

TEST_P(DecodeTable, TextAloneSplitAtEveryPoint)
{
    // Start, Ignore and Final play no part here: the text is the same whether colours are obeyed
    // or not, so rows with Ignore set are checked too.
    const Case& c = GetParam();
    for (std::size_t cut = 0; cut <= c.Input.size(); ++cut)
        EXPECT_EQ(DecodeText({c.Input.substr(0, cut), c.Input.substr(cut)}), ShownUtf8(c.Expected)) << "cut at " << cut;
}

// The name of the row ends the test's name, as in Cases/DecodeTable.Whole/CrLfAtEnd, so that a
// single row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.Name; });

// Random mixes of the bytes that matter, cut at random places, decode as the
// whole does.
TEST(DecodeSplit, RandomStreams)
{
    // Whole sequences stand beside their loose parts, so that the parts can join into valid
    // sequences, broken ones or plain text. Likewise "\xc3" and "\xa9" may meet as one character
    // or turn up alone.
    const std::vector<std::string> tokens = {
        "\x1b", "[", "]", "m", ";", "1", "3", "2", "0", "\r", "\n", "\x07", "\\", "text ", "\xc3", "\xa9",
        "\xe2\x94", "\x80", "\xf0\x9f\x98\x80", "\x1b[31m", "\x1b[0;1m", "\x1b[2J", "\x1b]0;t\x07", "\t", "J",
    };
    // The seed is fixed and the standard fixes this generator's output, so a round number in a
    // failure names the same input on every run. Adding a token or another draw changes the
    // inputs.
    std::mt19937 rng(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string input;
        // Between 1 and 40 tokens, so the input is never empty.
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k)
            input += tokens[rng() % tokens.size()];
        std::vector<std::string> chunks;
        for (std::size_t pos = 0; pos < input.size();) {
            // Chunks are 1 to 7 bytes long. The length is never 0, so the loop always moves on,
            // and substr clips the last chunk at the end of the input.
            const std::size_t len = 1 + rng() % 7;
            chunks.push_back(input.substr(pos, len));
            pos += len;
        }
        // About one round in four ignores the sequences.
        const bool ignore = rng() % 4 == 0;
        // There is no expected result for random input, so the uncut decode serves as the
        // reference. The rounds show that cuts change nothing, while the checks inside Feed still
        // test the shape of each output.
        const Screen whole = Feed({input}, A(clWhite), ignore);
        const Screen split = Feed(chunks, A(clWhite), ignore);
        // ASSERT stops at the first round that differs instead of reporting up to 2000 of them.
        ASSERT_EQ(split.Segs, whole.Segs) << "round " << round;
        ASSERT_EQ(split.Final, whole.Final) << "round " << round;
        ASSERT_EQ(DecodeText(chunks), ShownUtf8(whole.Segs)) << "round " << round;
    }
}

TEST(DecodeState, ResetForgetsCutSequenceAndCharacter)
{
    TAnsiDecoder decoder;
    TAnsiOutput out;
    // The chunk ends inside a colour sequence: the A is out, and the rest waits for its final
    // byte.
    decoder.Decode("A\x1b[31", A(clWhite), false, out);
    EXPECT_TRUE(decoder.HasPending());
    decoder.Reset();
    EXPECT_FALSE(decoder.HasPending());
    // With the cut sequence forgotten, the m is an ordinary letter. Had it been kept, the m would
    // have completed it, leaving "Go" in red.
    decoder.Decode("mGo", A(clWhite), false, out);
    EXPECT_EQ(out.Text, u"mGo");
    EXPECT_EQ(out.Attributes, A(clWhite));

    // This byte may begin a two-byte character, so nothing is shown yet. After the Reset, "\xa9"
    // stands alone and is read as Windows-1252, giving U+00A9; joined to the first byte it would
    // have been U+00E9.
    decoder.Decode("\xc3", A(clWhite), false, out);
    EXPECT_TRUE(out.Text.empty());
    decoder.Reset();
    decoder.Decode("\xa9", A(clWhite), false, out);
    EXPECT_EQ(out.Text, u"\u00a9");
}

// The ignore switch is read when a sequence completes: ticking it between the
// two halves of a cut sequence makes that sequence change nothing.
TEST(DecodeState, IgnoreSwitchReadWhenSequenceEnds)
{
    TAnsiDecoder decoder;
    TAnsiOutput out;
    // The switch is off for the first half and on for the second, where the m completes the
    // sequence, so the colour stays white.
    decoder.Decode("\x1b[3", A(clWhite), false, out);
    decoder.Decode("1mA", A(clWhite), true, out);
    EXPECT_EQ(out.Attributes, A(clWhite));
    // The other way round: the half read while ignoring is still kept, and the sequence turns the
    // text red because the switch is off when it ends.
    decoder.Decode("\x1b[3", A(clWhite), true, out);
    decoder.Decode("1mA", A(clWhite), false, out);
    EXPECT_EQ(out.Attributes, A(clRed));
}

// One output reused for a large chunk and then a small one holds only the
// small one's text.
TEST(DecodeState, OutputReplacedEachChunk)
{
    TAnsiDecoder decoder;
    TAnsiOutput out;
    // Two pieces are expected, one for the run of text and one for the new line; CR LF adds
    // nothing to Text, which stays at 40000.
    decoder.Decode(std::string(40000, 'x') + "\r\n", A(clWhite), false, out);
    ASSERT_EQ(out.Text.size(), 40000u);
    ASSERT_EQ(out.Pieces.size(), 2u);
    decoder.Decode("ok", A(clRed), false, out);
    EXPECT_EQ(out.Text, u"ok");
    // Asserted before the first piece is read, since indexing an empty vector is undefined. Its
    // red can only come from this call, as the first chunk was white.
    ASSERT_EQ(out.Pieces.size(), 1u);
    EXPECT_EQ(out.Pieces[0].Attributes, A(clRed));
}

} // namespace

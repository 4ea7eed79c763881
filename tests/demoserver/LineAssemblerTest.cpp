/*
 * Checks that the assembler turns a byte stream into the same lines however the stream is cut into
 * pieces. A sink gathers finished lines and over-long reports in one vector, so their order is
 * compared as well. Each table case is fed whole and then in two pieces, and a separate test
 * watches when an over-long line is reported.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo-server/LineAssembler.h"

namespace demoserver {
namespace {

using namespace std::string_literals;

// Copies each line out of its view, and marks an over-long line in the same vector so that it
// keeps its place among the others.
class Lines : public TLineAssembler::TSink {
public:
    std::vector<std::string> lines;
    void OnLine(std::string_view line) override { lines.emplace_back(line); }
    void OnLineTooLong() override { lines.emplace_back("<too long>"); }
};

std::vector<std::string> Assemble(const std::vector<std::string>& pieces)
{
    Lines sink;
    TLineAssembler assembler(sink);
    for (const std::string& piece : pieces)
        assembler.Feed(piece);
    return sink.lines;
}

struct LineCase {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

const std::string kMax(TLineAssembler::kMaxLine, 'x');

// A case holding a NUL needs the s suffix, as a plain literal would end there. In CR CR LF the
// first CR ends "a" and the CR LF after it ends an empty line.
const std::vector<LineCase> kLineCases = {
    {"CR LF", "look\r\nwho\r\n", {"look", "who"}},
    {"CR NUL", "look\r\0who\r\0"s, {"look", "who"}},
    {"lone CR", "look\rwho\r", {"look", "who"}},
    {"lone LF", "look\nwho\n", {"look", "who"}},
    {"CR CR LF is two lines", "a\r\r\n", {"a", ""}},
    {"LF CR is two lines", "a\n\rb\n", {"a", "", "b"}},
    {"empty lines", "\r\n\r\n", {"", ""}},
    {"unfinished line is kept back", "look\r\nwh", {"look"}},
    {"backspace and DEL take back a character", "lopp\b\x7fok\r", {"look"}},
    {"backspace on an empty line", "\b\bhi\r", {"hi"}},
    {"backspace takes back a whole UTF-8 character", "caf\xc3\xa9\b" "e\r"s, {"cafe"}},
    {"control bytes are dropped", "s\x1b[31may\t \x07hi\x01\r"s, {"s[31may hi"}},
    {"high bytes are kept", "\xc3\xa9\xff\r"s, {"\xc3\xa9\xff"s}},
    {"a line of the maximum length", kMax + "\r\n", {kMax}},
    {"one byte more is cut", kMax + "y\r\nlook\r\n", {"<too long>", "look"}},
    {"an over-long line is reported once", kMax + kMax + kMax + "\nlook\n", {"<too long>", "look"}},
    {"CR LF after an over-long line is one line end", kMax + "yy\r\n\r\n", {"<too long>", ""}},
};

class LineAssemblerCases : public testing::TestWithParam<LineCase> {};

TEST_P(LineAssemblerCases, SameLinesWholeAndSplitAtEveryPoint)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(Assemble({c.input}), c.expected);
    // Long inputs are cut at their interesting points only, near the start and the end.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
        // The cut at kMaxLine parts a full line from the byte that ends it or makes it too long.
        if (cut > 16 && cut + 16 < c.input.size() && cut % 1000 != 0 && cut != TLineAssembler::kMaxLine)
            continue;
        EXPECT_EQ(Assemble({c.input.substr(0, cut), c.input.substr(cut)}), c.expected) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(All, LineAssemblerCases, testing::ValuesIn(kLineCases),
                         [](const auto& info) {
                             std::string name;
                             // Test names may hold only letters, digits and underscores, so "CR
                             // LF" becomes CR_LF.
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(TLineAssembler, OverLongLineIsReportedBeforeItsLineEndArrives)
{
    Lines sink;
    TLineAssembler assembler(sink);
    // One byte past the limit and no line end yet, so the report cannot be waiting for one.
    assembler.Feed(std::string(TLineAssembler::kMaxLine + 1, 'x'));
    EXPECT_EQ(sink.lines, std::vector<std::string>{"<too long>"});
    assembler.Feed(std::string(1 << 20, 'x'));  // nothing gathered, nothing reported again
    assembler.Feed("\r\nlook\r\n");
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"<too long>", "look"}));
}

}  // namespace
}  // namespace demoserver

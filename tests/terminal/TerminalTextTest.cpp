// The terminal's text with no widget: typing, editing and caret moves, and
// what it tells an observer.

#include "terminal/TerminalText.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/QtPrinters.h"

#include <string>
#include <vector>

namespace {

using TMove = TTerminalText::TCaretMove;

// A key for the table: a typed character, or a caret move (with or without
// Shift), or Delete.
struct TKey {
    enum { Typed, Move, Delete } Kind = Typed;
    char32_t Char = 0;
    TMove Caret = TMove::cmLeft;
    bool Shift = false;
};
TKey Type(char32_t c) { return {TKey::Typed, c, TMove::cmLeft, false}; }
TKey Move(TMove m, bool shift = false) { return {TKey::Move, 0, m, shift}; }
TKey Delete() { return {TKey::Delete, 0, TMove::cmLeft, false}; }

// Lines joined with '\n'; the caret as a '|' in them.
void Load(TTerminalText& text, const QString& lines, TTextPosition caret)
{
    // Splitting an empty string still gives one part, so an empty text is loaded with a single
    // empty append. The first append makes its own line, which is why AddLine comes only before
    // the later parts.
    const QStringList parts = lines.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text.AddLine();
        text.AppendToLastLine(parts[i], TTextAttributes{});
    }
    // The caret is placed last, when the line and column it names exist.
    text.SetCaretPosition(caret);
}

QString Shown(const TTerminalText& text)
{
    QStringList lines;
    for (int i = 0; i < text.LineCount(); ++i)
        lines << text.Lines().Line(i).Text;
    return lines.join(QLatin1Char('\n'));
}

void Press(TTerminalText& text, const TKey& key)
{
    switch (key.Kind) {
    case TKey::Typed: text.Type(key.Char); break;
    // MoveTarget works out where the key would lead, and MoveCaret goes there, stretching the
    // selection when Shift is held.
    case TKey::Move: text.MoveCaret(text.MoveTarget(key.Caret), key.Shift); break;
    case TKey::Delete: text.DeleteForward(); break;
    }
}

} // namespace

TEST(TerminalText, KeysOnTextAndCaret)
{
    const QString pair = QString::fromUcs4(U"\U0001F600"); // one character, two UTF-16 units
    // Columns count UTF-16 units, while up and down keep to the screen cell. Going down from cell
    // 9 to the line with a tab, the tab fills cells 0 to 7 and x cell 8, so cell 9 is column 2.
    // Going up from cell 2, the wide character fills cells 0 and 1, so the caret lands on column
    // 1.
    const struct {
        const char* name;
        QString text;
        TTextPosition caret;
        // Pressed in order, so later keys act on the caret and selection left by earlier ones: two
        // Shift+Right from column 1 of abcd select bc, and X then takes their place.
        std::vector<TKey> keys;
        QString textAfter;
        TTextPosition caretAfter;
    } cases[] = {
        {"type into the middle", "abd", {0, 2}, {Type('c')}, "abcd", {0, 3}},
        {"type a tab", "ab", {0, 1}, {Type('\t')}, "a\tb", {0, 2}},
        {"type a supplementary character", "ab", {0, 1}, {Type(0x1F600)}, "a" + pair + "b", {0, 3}},
        {"other control characters insert nothing", "ab", {0, 1}, {Type(3), Type(27), Type(0x7F), Type(0x85)}, "ab", {0, 1}},
        {"into an empty terminal", "", {0, 0}, {Type('x')}, "x", {0, 1}},
        {"backspace", "abc", {0, 2}, {Type(8)}, "ac", {0, 1}},
        {"backspace joins lines", "ab\ncd", {1, 0}, {Type(8)}, "abcd", {0, 2}},
        {"backspace at the start does nothing", "ab", {0, 0}, {Type(8)}, "ab", {0, 0}},
        {"backspace takes a whole surrogate pair", "a" + pair, {0, 3}, {Type(8)}, "a", {0, 1}},
        {"delete takes a whole surrogate pair", pair + "b", {0, 0}, {Delete()}, "b", {0, 0}},
        {"delete joins lines", "ab\ncd", {0, 2}, {Delete()}, "abcd", {0, 2}},
        {"enter splits the line", "abcd", {0, 2}, {Type(13)}, "ab\ncd", {1, 0}},
        {"typing replaces the selection", "abcd", {0, 1}, {Move(TMove::cmRight, true), Move(TMove::cmRight, true), Type('X')}, "aXd", {0, 2}},
        {"backspace removes the selection", "abcd", {0, 3}, {Move(TMove::cmLineStart, true), Type(8)}, "d", {0, 0}},
        {"ctrl+a selects all, then typing replaces it", "ab\ncd", {0, 1}, {Type(1), Type('z')}, "z", {0, 1}},
        {"left steps over a surrogate pair", "a" + pair, {0, 3}, {Move(TMove::cmLeft)}, "a" + pair, {0, 1}},
        {"right steps over a surrogate pair", pair + "b", {0, 0}, {Move(TMove::cmRight)}, pair + "b", {0, 2}},
        {"left at a line start goes to the line before's end", "ab\ncd", {1, 0}, {Move(TMove::cmLeft)}, "ab\ncd", {0, 2}},
        {"right at a line end goes to the next line", "ab\ncd", {0, 2}, {Move(TMove::cmRight)}, "ab\ncd", {1, 0}},
        {"right at the very end stays", "ab", {0, 2}, {Move(TMove::cmRight)}, "ab", {0, 2}},
        {"down keeps the cell across a tab", "abcdefghij\n\tx", {0, 9}, {Move(TMove::cmLinesDown)}, "abcdefghij\n\tx", {1, 2}},
        {"up keeps the cell across a wide character", QString::fromUcs4(U"\u4E2Dx\nabcd"), {1, 2}, {Move(TMove::cmLinesUp)}, QString::fromUcs4(U"\u4E2Dx\nabcd"), {0, 1}},
        {"down past the last line stays on it", "ab\ncd", {1, 1}, {Move(TMove::cmLinesDown)}, "ab\ncd", {1, 1}},
        {"home and end of the line", "ab\ncd", {1, 1}, {Move(TMove::cmLineEnd), Type('!'), Move(TMove::cmLineStart), Type('>')}, "ab\n>cd!", {1, 1}},
        {"start and end of the text", "ab\ncd", {0, 1}, {Move(TMove::cmTextEnd), Type('!'), Move(TMove::cmTextStart), Type('>')}, ">ab\ncd!", {0, 1}},
    };
    for (const auto& c : cases) {
        // A fresh terminal for each row keeps a selection or caret from carrying over.
        TTerminalText text;
        Load(text, c.text, c.caret);
        for (const TKey& key : c.keys)
            Press(text, key);
        EXPECT_EQ(Shown(text), c.textAfter) << c.name;
        EXPECT_EQ(text.CaretPosition(), c.caretAfter) << c.name << ": caret at " << text.CaretPosition().Line << ","
                                                       << text.CaretPosition().Column;
    }
}

TEST(TerminalText, TypedTextTakesTheCurrentColourAndStyle)
{
    TTerminalText text;
    // The red set by the sequence stays current once the chunk has ended, so the typed character
    // takes it.
    text.AppendReceived("\x1B[31mred ", false);
    text.SetCaretPosition(text.EndPosition());
    // The style applies to what comes next: the received text keeps style 0, and x, at column 4,
    // gets red together with bold.
    text.SetFontStyle(fsBold);
    text.Type('x');
    EXPECT_EQ(text.Lines().Line(0).Text, "red x");
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(0), (TTextAttributes{clRed, 0}));
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(4), (TTextAttributes{clRed, fsBold}));
}

namespace {

// Writes text, selection and caret notices into one list of strings, so a single comparison checks
// both their values and their order. LinesChanged is just counted, as the test does not fix how
// often it comes.
class TRecorder : public TTerminalText::TObserver {
public:
    bool listening = true;
    std::vector<std::string> told;
    int linesChanged = 0;

    bool IsListening() const override { return listening; }
    void TextInserted(std::uint64_t offset, const QString& text) override
    {
        told.push_back("insert " + std::to_string(offset) + " " + text.toStdString());
    }
    void TextRemoved(std::uint64_t offset, std::uint64_t length) override
    {
        told.push_back("remove " + std::to_string(offset) + " " + std::to_string(length));
    }
    void SelectionMoved(std::uint64_t from, std::uint64_t to) override
    {
        told.push_back("selection " + std::to_string(from) + " " + std::to_string(to));
    }
    void CaretMoved(std::uint64_t offset) override { told.push_back("caret " + std::to_string(offset)); }
    void LinesChanged() override { ++linesChanged; }
    void CaretChanged() override {}
};

} // namespace

TEST(TerminalText, TellsTheObserverOfEveryChange)
{
    // With two lines at most, the third line received later forces a drop.
    TTerminalText text(2);
    TRecorder recorder;
    text.SetObserver(&recorder);

    text.AppendReceived("ab\r\ncd", false); // "ab\ncd"
    text.SetCaretPosition({1, 1});
    text.Type('x'); // "ab\ncxd"
    text.Type(8);   // "ab\ncd"
    // The third line passes the limit, so ab and its break, three characters, are told as removed
    // first. The insert's offset counts in what is left, where cd ends at 2.
    text.AppendReceived("\r\nef", false); // "ab" drops: "cd\nef"
    text.Clear();
    // Offsets in each entry belong to the text as it stands at that moment, after the entries
    // before it. The final removal covers cd, the break and ef, five characters.
    const std::vector<std::string> expected = {
        "insert 0 ab\ncd", "caret 4", "insert 4 x", "caret 5", "remove 4 1", "caret 4",
        // "ab\n" goes from the front, then "\nef" comes after "cd"; the caret
        // stays in its line, so it is not told as moving.
        "remove 0 3", "insert 2 \nef",
        "remove 0 5", "caret 0",
    };
    EXPECT_EQ(recorder.told, expected);
    EXPECT_GT(recorder.linesChanged, 0);

    // Nobody listening: no text is worked out or told, but the layout still is.
    recorder.told.clear();
    // Turning listening off leaves the observer attached, so the count of line changes has to go
    // on rising while the list stays empty.
    recorder.listening = false;
    const int changes = recorder.linesChanged;
    text.AppendReceived("more", false);
    EXPECT_TRUE(recorder.told.empty());
    EXPECT_GT(recorder.linesChanged, changes);
}

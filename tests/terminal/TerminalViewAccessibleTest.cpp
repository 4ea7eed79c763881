/*
 * Drives a terminal view and reads it back through Qt's accessibility interfaces, the way a screen
 * reader would. A fixture shows the view, fetches its interfaces and hooks an observer into the
 * view's gate; chunks, keys and direct edits then go in, and the notices that come out land in one
 * list. Tests compare that list with the expected events, or replay it over the text read before
 * and compare the result with the text there now. Offsets count UTF-16 units over the whole text,
 * a line break being one, and they shift when the oldest lines drop.
 */
#include "terminal/HistoryView.h"
#include "terminal/TerminalView.h"
#include "terminal/TerminalViewAccessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QTest>

#include "tests/support/QtPrinters.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// One notification as assistive technology receives it.
struct TToldEvent {
    QAccessible::Event Type = QAccessible::InvalidEvent;
    int Position = -1; // where text went in or out; the caret; the selection's start
    QString Text;      // inserted or removed (blanks for removed text)
    int End = -1;      // the selection's end
};

// Record has no fixture to reach, so the running test lends it its event list and its view through
// these two pointers. A null list means no test is recording, and events are then ignored.
std::vector<TToldEvent>* told = nullptr;
QObject* watched = nullptr;

void Record(QAccessibleEvent* event)
{
    // Events about other objects are skipped, so a test can choose which view it hears about by
    // changing the watched pointer alone.
    if (!told || event->object() != watched)
        return;
    TToldEvent e;
    e.Type = event->type();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* insert = static_cast<QAccessibleTextInsertEvent*>(event);
        e.Position = insert->changePosition();
        e.Text = insert->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        auto* remove = static_cast<QAccessibleTextRemoveEvent*>(event);
        e.Position = remove->changePosition();
        e.Text = remove->textRemoved();
        break;
    }
    case QAccessible::TextCaretMoved:
        e.Position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
    case QAccessible::TextSelectionChanged: {
        auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
        e.Position = selection->selectionStart();
        e.End = selection->selectionEnd();
        break;
    }
    default:
        // Returning here, unlike the break in the other cases, skips the push at the end.
        return; // focus, show, state: not this view's own doing
    }
    told->push_back(e);
}

// The view as a screen reader sees it, every notification about the view
// recorded. Qt's offscreen platform has no assistive technology for Qt's own
// update handler to hear from, so the view's observer records.
class AccessibleViewTest : public ::testing::Test {
protected:
    explicit AccessibleViewTest(int maxLines = TTerminalLines::DefaultMaxLines)
        : view(nullptr, maxLines)
    {
    }

    // The observer and both pointers are set before the view is shown, and the list is emptied
    // last, so a test starts with none of the events from showing and focusing. The window has to
    // become active, as the state test expects focus. If an ASSERT fails here, the test body does
    // not run, so the body can use the interface pointers without checking them for null.
    void SetUp() override
    {
        previousObserver = view.AccessibleGate().SetObserver(Record);
        told = &events;
        watched = &view;
        view.resize(480, 320);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        iface = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(iface, nullptr);
        text = iface->textInterface();
        ASSERT_NE(text, nullptr);
        events.clear();
    }

    // The view is a member and outlives this call, so recording stops here, before its destruction
    // can raise more events, and the gate gets back the observer it had.
    void TearDown() override
    {
        told = nullptr;
        watched = nullptr;
        view.AccessibleGate().SetObserver(previousObserver);
    }

    QString WholeText() const { return text->text(0, text->characterCount()); }

    // What assistive technology knows of the text: the text it read at the
    // start, changed by every insert and remove it was told of since.
    QString Replay(QString known) const
    {
        // The events must be applied in order, as a position refers to the text left by the
        // earlier ones. Removed text comes as blanks, so only its length is used.
        for (const TToldEvent& e : events) {
            if (e.Type == QAccessible::TextInserted)
                known.insert(e.Position, e.Text);
            else if (e.Type == QAccessible::TextRemoved)
                known.remove(e.Position, e.Text.size());
        }
        return known;
    }

    std::vector<QAccessible::Event> Types() const
    {
        std::vector<QAccessible::Event> types;
        for (const TToldEvent& e : events)
            types.push_back(e.Type);
        return types;
    }

    TTerminalView view;
    // Qt caches the interface and owns it, so the test does not delete it.
    QAccessibleInterface* iface = nullptr;
    QAccessibleTextInterface* text = nullptr;
    std::vector<TToldEvent> events;

private:
    TAccessibleGate::TObserver previousObserver;
};

class SmallAccessibleViewTest : public AccessibleViewTest {
protected:
    SmallAccessibleViewTest()
        : AccessibleViewTest(5)
    {
    }
};

TEST_F(AccessibleViewTest, IsANamedTerminalWithText)
{
    EXPECT_EQ(iface->role(), QAccessible::Terminal);
    EXPECT_EQ(iface->text(QAccessible::Name), u"Output");
    EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
    const QAccessible::State state = iface->state();
    EXPECT_TRUE(state.focusable);
    EXPECT_TRUE(state.focused);
    EXPECT_TRUE(state.editable);
    EXPECT_TRUE(state.multiLine);
    EXPECT_TRUE(state.selectableText);
    EXPECT_EQ(iface->childCount(), 0) << "scroll bars and viewport are no objects of their own";
    EXPECT_EQ(text->characterCount(), 0);
    EXPECT_EQ(WholeText(), u"");

    view.setAccessibleName(QStringLiteral("Game"));
    EXPECT_EQ(iface->text(QAccessible::Name), u"Game") << "a name given to the widget wins";
}

// Made while accessibility is on and the view sits in a window, the view
// still gets its own interface.
TEST_F(AccessibleViewTest, ChildViewGetsItsInterface)
{
    QWidget window;
    auto* child = new TTerminalView(&window);
    QAccessibleInterface* childIface = QAccessible::queryAccessibleInterface(child);
    ASSERT_NE(childIface, nullptr);
    EXPECT_EQ(childIface->role(), QAccessible::Terminal);
    EXPECT_NE(childIface->textInterface(), nullptr);
}

TEST_F(AccessibleViewTest, ReadsTextLinesCaretAndSelection)
{
    view.AppendReceived("You stand in a hall.\r\nExits: north, south.\r\n> ", false);
    view.CaretToEnd();
    // The first line's break is at 20, so the second line starts at 21 and its own break is at 41;
    // the whole is 44 characters, with \r\n counted as one.
    const QString whole = QStringLiteral("You stand in a hall.\nExits: north, south.\n> ");
    EXPECT_EQ(text->characterCount(), whole.size());
    EXPECT_EQ(WholeText(), whole);
    EXPECT_EQ(text->text(4, 9), u"stand");
    EXPECT_EQ(text->text(15, 27), u"hall.\nExits:");
    EXPECT_EQ(text->text(39, -1), u"h.\n> ") << "-1: to the end";
    EXPECT_EQ(text->cursorPosition(), whole.size());

    // Line by line, as a reader reviews it.
    QStringList lines;
    int start = 0;
    int end = 0;
    lines << text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    // The old start goes in by value before the call writes the new one, so the loop walks from
    // line to line. After the last line the text comes back empty and ends it.
    while (!text->textAfterOffset(start, QAccessible::LineBoundary, &start, &end).isEmpty())
        lines << text->text(start, end);
    EXPECT_EQ(lines, QStringList({"You stand in a hall.\n", "Exits: north, south.\n", "> "}));

    view.Terminal().Select({1, 7}, {1, 12});
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), u"north");
    EXPECT_EQ(text->cursorPosition(), end);

    text->setSelection(0, 15, 19);
    EXPECT_EQ(view.Terminal().SelectedText(), u"hall");
    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, -1);
    text->setCursorPosition(22);
    EXPECT_EQ(view.Terminal().CaretPosition(), (TTextPosition{1, 1}));
}

TEST_F(AccessibleViewTest, TextAtBoundaries)
{
    // Offsets: "Hello big world. And more." 0..25, its line break 26; the empty
    // line's break 27; "x", a pair of surrogates, "y" at 28, 29-30, 31; 32 is the end.
    view.AppendReceived("Hello big world. And more.\r\n\r\nx\xF0\x9F\x98\x80y", false);
    ASSERT_EQ(text->characterCount(), 32);

    enum TWhich { At, Before, After };
    struct Case {
        QAccessible::TextBoundaryType Type;
        TWhich Which;
        int Offset;
        const char16_t* Expected;
        int Start;
        int End;
    };
    using A = QAccessible;
    // An offset inside the surrogate pair gives the whole pair, so 29 and 30 both answer 29 to 31.
    // The space between words is a piece of its own: before offset 7, in big, comes the space at
    // 5. A line includes its break, while the sentence ending at 26 does not. The end, 32, has no
    // character but still belongs to the last line, and -1 means the same place. Empty text with
    // -1 and -1 stands for no such piece, as for 33 and -2.
    const Case cases[] = {
        {A::CharBoundary, At, 0, u"H", 0, 1},
        {A::CharBoundary, At, 29, u"\U0001F600", 29, 31},
        {A::CharBoundary, At, 30, u"\U0001F600", 29, 31},
        {A::CharBoundary, At, 26, u"\n", 26, 27},
        {A::CharBoundary, At, 32, u"", -1, -1},
        {A::CharBoundary, Before, 31, u"\U0001F600", 29, 31},
        {A::CharBoundary, Before, 28, u"\n", 27, 28},
        {A::CharBoundary, After, 29, u"y", 31, 32},
        {A::CharBoundary, After, 31, u"", -1, -1},
        {A::WordBoundary, At, 7, u"big", 6, 9},
        {A::WordBoundary, At, 5, u" ", 5, 6},
        {A::WordBoundary, Before, 7, u" ", 5, 6},
        {A::WordBoundary, After, 7, u" ", 9, 10},
        {A::WordBoundary, At, 26, u"\n", 26, 27},
        {A::SentenceBoundary, At, 3, u"Hello big world. ", 0, 17},
        {A::SentenceBoundary, After, 3, u"And more.", 17, 26},
        {A::LineBoundary, At, 3, u"Hello big world. And more.\n", 0, 27},
        {A::LineBoundary, At, 26, u"Hello big world. And more.\n", 0, 27},
        {A::LineBoundary, At, 27, u"\n", 27, 28},
        {A::LineBoundary, At, 32, u"x\U0001F600y", 28, 32},
        {A::LineBoundary, At, -1, u"x\U0001F600y", 28, 32},
        {A::LineBoundary, Before, 28, u"\n", 27, 28},
        {A::LineBoundary, Before, 5, u"", -1, -1},
        {A::LineBoundary, After, 0, u"\n", 27, 28},
        {A::LineBoundary, After, 30, u"", -1, -1},
        {A::ParagraphBoundary, At, 30, u"x\U0001F600y", 28, 32},
        {A::NoBoundary, At, 5, u"Hello big world. And more.\n\nx\U0001F600y", 0, 32},
        {A::LineBoundary, At, 33, u"", -1, -1},
        {A::LineBoundary, At, -2, u"", -1, -1},
    };
    for (const Case& c : cases) {
        // No row expects -7, so a call that leaves an output unwritten fails the comparison.
        int start = -7;
        int end = -7;
        const QString got = c.Which == At       ? text->textAtOffset(c.Offset, c.Type, &start, &end)
                            : c.Which == Before ? text->textBeforeOffset(c.Offset, c.Type, &start, &end)
                                                : text->textAfterOffset(c.Offset, c.Type, &start, &end);
        SCOPED_TRACE(testing::Message() << "type " << c.Type << ", kind " << c.Which << ", offset " << c.Offset);
        EXPECT_EQ(got, QString::fromUtf16(c.Expected));
        EXPECT_EQ(start, c.Start);
        EXPECT_EQ(end, c.End);
    }
}

// Every insert and remove the reader is told of, applied to the text it
// read, gives the text there is now: for received chunks, typing in the
// middle, Enter and Backspace across lines, lines dropping off the front and
// Clear. The caret it is told of is where the caret is.
TEST_F(SmallAccessibleViewTest, NotificationsDescribeEveryChange)
{
    struct Step {
        const char* Name;
        std::function<void()> Change;
    };
    // The steps share one view with a limit of five lines. After the fourth, the lines are one,
    // two, abthree, four and five; Enter cuts one into o and ne, and o drops. Backspace joins two
    // and abthree, and Z then replaces the text from column 1 of that line to column 2 of four,
    // leaving tZur, from which Delete takes the u.
    const Step steps[] = {
        {"first chunk", [&] { view.AppendReceived("one\r\ntwo\r\n", false); }},
        {"caret to the end", [&] { view.CaretToEnd(); }},
        {"typing", [&] { QTest::keyClicks(&view, "ab"); }},
        {"chunk that fills the store", [&] { view.AppendReceived("three\r\nfour\r\nfive", false); }},
        {"Enter in the middle of a full store",
         [&] {
             view.Terminal().SetCaretPosition({0, 1});
             QTest::keyClick(&view, Qt::Key_Return);
         }},
        {"Backspace joins lines",
         [&] {
             view.Terminal().SetCaretPosition({2, 0});
             QTest::keyClick(&view, Qt::Key_Backspace);
         }},
        {"typing over a selection across lines",
         [&] {
             view.Terminal().Select({1, 1}, {2, 2});
             QTest::keyClicks(&view, "Z");
         }},
        {"Delete", [&] { QTest::keyClick(&view, Qt::Key_Delete); }},
        {"chunk larger than the store",
         [&] { view.AppendReceived("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh", false); }},
        {"colours only", [&] { view.AppendReceived("\x1b[32m", false); }},
        {"Clear", [&] { view.Clear(); }},
        {"after Clear", [&] { view.AppendReceived("again", false); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        // The text is read before the step and old events are thrown out, so the replay covers
        // this step alone.
        const QString known = WholeText();
        events.clear();
        step.Change();
        EXPECT_EQ(Replay(known), WholeText());
        // A step may move the caret more than once, and just the last notice has to match where it
        // ended, so the search runs backwards.
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->Type == QAccessible::TextCaretMoved) {
                EXPECT_EQ(it->Position, text->cursorPosition());
                break;
            }
        }
    }
    EXPECT_EQ(WholeText(), u"again");
}

TEST_F(AccessibleViewTest, ReceivedChunkIsToldAsInserted)
{
    view.AppendReceived("Hello\r\n", false);
    view.CaretToEnd();
    // Exactly two: the chunk as one insert of six characters, its \r\n counted as one, and the
    // caret going from 0 to 6.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Type, QAccessible::TextInserted);
    EXPECT_EQ(events[0].Position, 0);
    EXPECT_EQ(events[0].Text, u"Hello\n");
    EXPECT_EQ(events[1].Type, QAccessible::TextCaretMoved);
    EXPECT_EQ(events[1].Position, 6);

    events.clear();
    view.AppendReceived("\x1b[31mworld\x1b[0m, and more", false);
    view.CaretToEnd();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Type, QAccessible::TextInserted);
    EXPECT_EQ(events[0].Position, 6);
    EXPECT_EQ(events[0].Text, u"world, and more") << "one notification per chunk, sequences left out";

    events.clear();
    view.AppendReceived("", false);
    view.CaretToEnd();
    EXPECT_TRUE(events.empty()) << "an empty chunk changes nothing";

    events.clear();
    view.Terminal().Select({0, 0}, {0, 5});
    // Going to the end drops the selection, which is told as a selection change before the caret
    // move, in the same order as when the text was selected. An empty selection has equal start
    // and end.
    view.CaretToEnd();
    ASSERT_EQ(Types(), (std::vector<QAccessible::Event>{QAccessible::TextSelectionChanged, QAccessible::TextCaretMoved,
                                                        QAccessible::TextSelectionChanged,
                                                        QAccessible::TextCaretMoved}));
    EXPECT_EQ(events[0].Position, 0);
    EXPECT_EQ(events[0].End, 5);
    EXPECT_EQ(events[2].Position, events[2].End) << "the selection is gone";
}

// Each pane has its own gate: another pane's changes reach neither its
// observer nor its deferral, and a deferral holds its own pane's changes in
// order until it ends.
TEST_F(AccessibleViewTest, EachPaneTellsThroughItsOwnGate)
{
    TTerminalView other;
    std::vector<QAccessible::Event> toldByOther;
    static std::vector<QAccessible::Event>* otherEvents = nullptr;
    otherEvents = &toldByOther;
    other.AccessibleGate().SetObserver([](QAccessibleEvent* event) { otherEvents->push_back(event->type()); });

    QString held;
    {
        // The deferral ends with this block, and the held events come out then. Its collected text
        // has to be taken out before that, which is why the string is declared outside.
        const TAccessibleGate::TDeferral deferral(view.AccessibleGate());
        other.AppendReceived("elsewhere\r\n", false);
        EXPECT_TRUE(events.empty()) << "another pane's change is not this one's";
        EXPECT_FALSE(toldByOther.empty()) << "nor held by this one's deferral";
        view.AppendReceived("here\r\n", false);
        EXPECT_TRUE(events.empty()) << "held while the deferral lives";
        held = deferral.Inserted();
    }
    EXPECT_EQ(held, u"here\n");
    EXPECT_EQ(Types(), std::vector<QAccessible::Event>{QAccessible::TextInserted});
    EXPECT_EQ(Replay(QString()), u"here\n");
    // The list is destroyed before the other view, as it was declared later, so the observer
    // writing to it has to go first.
    other.AccessibleGate().SetObserver(nullptr);
    otherEvents = nullptr;
}

TEST_F(AccessibleViewTest, NothingToldWhileNobodyListens)
{
    view.AccessibleGate().SetObserver(nullptr);
    // With assistive technology active somebody is listening after all, so the quiet case cannot
    // be set up there.
    if (QAccessible::isActive())
        GTEST_SKIP() << "assistive technology listens on this platform";
    view.AppendReceived("quiet\r\n", false);
    view.CaretToEnd();
    QTest::keyClicks(&view, "x");
    view.Clear();
    EXPECT_TRUE(events.empty());
}

TEST_F(SmallAccessibleViewTest, OffsetsAfterTheOldestLinesGo)
{
    for (int i = 0; i < 4; ++i)
        view.AppendReceived("line " + std::to_string(i) + "\r\n", false);
    view.Terminal().Select({2, 0}, {2, 6}); // "line 2"
    events.clear();
    view.AppendReceived("line 4\r\nline 5\r\n", false); // two lines go
    view.CaretToEnd();

    EXPECT_EQ(WholeText(), u"line 2\nline 3\nline 4\nline 5\n");
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].Type, QAccessible::TextRemoved);
    EXPECT_EQ(events[0].Position, 0);
    EXPECT_EQ(events[0].Text.size(), 14) << "\"line 0\\nline 1\\n\"";
    EXPECT_EQ(events[1].Type, QAccessible::TextInserted);
    EXPECT_EQ(events[1].Position, 14);
    EXPECT_EQ(events[1].Text, u"line 4\nline 5\n");
    EXPECT_EQ(text->cursorPosition(), text->characterCount());
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), u"line 2\n");
}

// The history reads the pane's store: when its oldest lines drop while the
// history is open, a screen reader is told of the text gone from its front,
// and its offsets (the reading caret's too) move with it. Closed, it tells
// nothing; nor does it speak what arrives.
TEST_F(SmallAccessibleViewTest, HistoryIsToldWhenItsOldestLinesDrop)
{
    struct Case {
        const char* Name;
        std::function<void()> DropOneLine;
    };
    const Case cases[] = {
        {"a chunk", [&] { view.AppendReceived("new\r\n", false); }},
        {"Enter typed in a full store",
         [&] {
             view.CaretToEnd();
             QTest::keyClick(&view, Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        view.Clear();
        view.AppendReceived("line 0\r\nline 1\r\nline 2\r\nline 3\r\n", false); // five lines, the store full
        THistoryView history(view, nullptr);
        history.resize(480, 200);
        history.SetHistoryEnd(3);
        history.show();
        QAccessibleTextInterface* read = QAccessible::queryAccessibleInterface(&history)->textInterface();
        ASSERT_NE(read, nullptr) << c.Name;
        history.Terminal().SetCaretPosition({2, 0}); // on "line 2"
        // From here the history's events are recorded and the view's own insert is passed over,
        // which is why a single removal is expected.
        watched = &history;
        events.clear();

        c.DropOneLine();
        ASSERT_EQ(Types(), std::vector<QAccessible::Event>{QAccessible::TextRemoved}) << c.Name;
        EXPECT_EQ(events[0].Position, 0) << c.Name;
        EXPECT_EQ(events[0].Text.size(), 7) << c.Name << ": \"line 0\\n\"";
        int start = 0;
        int end = 0;
        EXPECT_EQ(read->textAtOffset(read->cursorPosition(), QAccessible::LineBoundary, &start, &end), u"line 2\n")
            << c.Name << ": the reading caret keeps to its line";
        // The caret was at 14, the start of the third line; the seven characters gone from the
        // front bring it to 7.
        EXPECT_EQ(read->cursorPosition(), 7) << c.Name;

        history.hide();
        events.clear();
        view.AppendReceived("closed\r\n", false);
        EXPECT_TRUE(events.empty()) << c.Name << ": a closed history is not told";
        // Put back before the history is destroyed at the end of the round, so the pointer does
        // not outlive it.
        watched = &view;
    }
}

TEST_F(SmallAccessibleViewTest, SelectionFollowsItsTextWhenLinesGo)
{
    view.AppendReceived("line 0\r\nline 1\r\nline 2\r\nline 3\r\n", false);
    view.Terminal().Select({2, 0}, {2, 6});
    events.clear();
    view.AppendReceived("line 4\r\nline 5\r\n", false);
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), u"line 2");
    EXPECT_EQ(start, 0);
    // The selection went from offsets 14 to 20 down to 0 to 6. A reader can work that out from the
    // removal, so a caret event would announce a move that did not happen.
    for (const TToldEvent& e : events)
        EXPECT_NE(e.Type, QAccessible::TextCaretMoved) << "the caret stayed in its text";
}

TEST_F(AccessibleViewTest, CharacterGeometryRoundTrips)
{
    // "a", tab, "b" at 0 to 2, the line break 3; "x", a wide character, "y"
    // at 4 to 6; 7 is the end.
    view.AppendReceived("a\tb\r\nx\xE6\x97\xA5y", false);
    view.FirstVisibleLine(); // lays the text out now
    // Widths are expected in cells of one M in the view's font. Rectangles hold whole pixels while
    // this may be a fraction, hence the tolerance of 1 below.
    const qreal cell = QFontMetricsF(view.font()).horizontalAdvance(QLatin1Char('M'));

    // The a fills cell 0, so the tab runs from cell 1 to the stop at 8, seven cells.
    const QRect tab = text->characterRect(1);
    EXPECT_NEAR(tab.width(), 7 * cell, 1.0) << "a tab reaches its stop";
    const QRect wide = text->characterRect(5);
    EXPECT_NEAR(wide.width(), 2 * cell, 1.0);
    EXPECT_EQ(wide.top(), text->characterRect(4).top());
    EXPECT_GT(wide.top(), tab.top());

    // Offsets 3 and 7, the break and the end, are left out because there is no character to hit;
    // the checks after the loop expect -1 for them.
    for (int offset : {0, 1, 2, 4, 5, 6}) {
        const QRect r = text->characterRect(offset);
        ASSERT_FALSE(r.isEmpty()) << offset;
        EXPECT_EQ(text->offsetAtPoint(r.center()), offset) << offset;
    }
    EXPECT_EQ(text->offsetAtPoint(text->characterRect(3).center()), -1) << "past the end of a line";
    EXPECT_EQ(text->offsetAtPoint(text->characterRect(7).center()), -1) << "past the end of the text";
    EXPECT_EQ(text->offsetAtPoint(view.viewport()->mapToGlobal(QPoint(5, 300))), -1) << "below the last line";
    EXPECT_EQ(text->offsetAtPoint(view.mapToGlobal(QPoint(-20, 5))), -1);
    EXPECT_TRUE(text->characterRect(99).isEmpty());
}

TEST_F(AccessibleViewTest, AttributesTellColourAndStyleRuns)
{
    view.AppendReceived("\x1b[31mRed\x1b[1m Bold\x1b[0m\r\n", false);
    int start = 0;
    int end = 0;
    // The start and end returned are those of the whole run around the offset: Red is 0 to 3, and
    // the space with Bold is 3 to 8, as the bold sequence comes before the space.
    const QString red = text->attributes(1, &start, &end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 3);
    EXPECT_TRUE(red.contains(u"color:rgb(255,0,0);")) << red.toStdString();
    EXPECT_TRUE(red.contains(u"font-weight:400;"));
    EXPECT_TRUE(red.contains(u"background-color:rgb(0,0,0);"));

    const QString bold = text->attributes(5, &start, &end);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(end, 8);
    EXPECT_TRUE(bold.contains(u"font-weight:700;"));
    EXPECT_TRUE(bold.contains(u"color:rgb(255,0,0);"));

    // The reset comes before the break, so the break at 8 is a run of its own in white.
    const QString lineBreak = text->attributes(8, &start, &end);
    EXPECT_EQ(start, 8);
    EXPECT_EQ(end, 9);
    EXPECT_TRUE(lineBreak.contains(u"color:rgb(255,255,255);"));
    // Qt's bridge splits "name:value;" pairs and needs a value in each.
    for (const QString& pair : bold.split(u';', Qt::SkipEmptyParts))
        EXPECT_EQ(pair.split(u':', Qt::SkipEmptyParts).size(), 2) << pair.toStdString();
    EXPECT_EQ(text->attributes(-1, &start, &end), lineBreak) << "-1 is the end, which has the last character's";
    EXPECT_EQ(start, 8);
    EXPECT_EQ(end, 9);
}

} // namespace

// Playing by ear without a window: the channel buffers and the review keys
// over them, and the queue of speech in the background.
#include "terminal/BackgroundSpeech.h"
#include "terminal/ChannelBuffers.h"
#include "terminal/ReviewKeys.h"
#include "terminal/TerminalLines.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "tests/support/QtPrinters.h"

namespace {

// Drives channel buffers, review keys and background speech straight from a line store, with no
// window or real speech engine. Lines go into the store, the channel buffers read the pane's own
// lines from it and hold captured copies beside them, and the review keys answer presses and steps
// from whichever buffer is current. Background speech reads the same store each time Arrived is
// called, hands one utterance to its output, and goes on when Finished is called. Time is a plain
// number passed to Press and the end of an utterance is a call made by the test, so no test waits
// on a clock.
const TTextAttributes White{clWhite, 0};

// The pane after the server sent these lines, each ended by CR LF: the text
// goes on on an empty last line.
void Receive(TTerminalLines& pane, const QStringList& lines)
{
    // AddLine comes after the text, so the store ends on an empty line that the next
    // AppendToLastLine fills. That is why a line counts as ended here and a prompt appended
    // afterwards does not.
    for (const QString& line : lines) {
        pane.AppendToLastLine(line, White);
        pane.AddLine();
    }
}

// --- Channel buffers -----------------------------------------------------------

TEST(ChannelBuffers, OutputIsThePanesLinesAndBuffersComeInTheOrderMade)
{
    TTerminalLines pane;
    TChannelBuffers buffers(pane);
    EXPECT_EQ(buffers.Count(), 1);
    EXPECT_EQ(buffers.Name(0), "Output");
    EXPECT_EQ(buffers.LineCount(0), 0) << "an empty pane has no line";

    Receive(pane, {"Bob tells you: hi", "", "A rat bites you."});
    pane.AppendToLastLine(QStringLiteral("> "), White); // a prompt, no line end yet
    EXPECT_EQ(buffers.LineCount(0), 3) << "the prompt is no line of its own until it ends";
    // Newest counts back from 1, the last ended line. With three ended lines, 3 gives the oldest,
    // while 4 and 0 are out of range and give nullopt, which differs from the empty string of a
    // blank line.
    EXPECT_EQ(buffers.Newest(0, 1), QString("A rat bites you."));
    EXPECT_EQ(buffers.Newest(0, 2), QString("")) << "a blank line is a line of its own";
    EXPECT_EQ(buffers.Newest(0, 3), QString("Bob tells you: hi"));
    EXPECT_EQ(buffers.Newest(0, 4), std::nullopt);
    EXPECT_EQ(buffers.Newest(0, 0), std::nullopt);

    buffers.Capture("tells", "Bob tells you: hi");
    buffers.Capture("chat", "[chat] Ann: lol");
    buffers.Capture("tells", "Eve tells you: run");
    // A captured line can't go to the name of the pane's own buffer, nor to an empty name: both
    // calls are dropped, so the count stays at Output, tells and chat.
    buffers.Capture("Output", "not a buffer");
    buffers.Capture("", "no name");
    ASSERT_EQ(buffers.Count(), 3);
    EXPECT_EQ(buffers.Name(1), "tells");
    EXPECT_EQ(buffers.Name(2), "chat");
    EXPECT_EQ(buffers.Newest(1, 1), QString("Eve tells you: run"));
    EXPECT_EQ(buffers.Text(1), "Bob tells you: hi\nEve tells you: run");
    EXPECT_EQ(buffers.LineCount(0), 3) << "capturing copies; the pane is untouched";
}

TEST(ChannelBuffers, KeepTheNewestThousandLinesAndGoAtTheEndOfTheSession)
{
    TTerminalLines pane;
    TChannelBuffers buffers(pane);
    // Captures 0 to MaxLines + 4, five more than a buffer keeps. 0 to 4 are dropped, which leaves
    // 5 as the oldest.
    for (int i = 0; i < TChannelBuffers::MaxLines + 5; ++i)
        buffers.Capture("tells", QString::number(i));
    EXPECT_EQ(buffers.LineCount(1), TChannelBuffers::MaxLines);
    EXPECT_EQ(buffers.Newest(1, 1), QString::number(TChannelBuffers::MaxLines + 4));
    EXPECT_EQ(buffers.Newest(1, TChannelBuffers::MaxLines), QString("5")) << "the oldest went first";

    // Makes a captured buffer the current one, so that Clear removes the very buffer being
    // reviewed and the current index has to fall back to Output.
    buffers.Step(1);
    EXPECT_EQ(buffers.Current(), 1);
    buffers.Clear();
    EXPECT_EQ(buffers.Count(), 1);
    EXPECT_EQ(buffers.Current(), TChannelBuffers::OutputIndex);
    buffers.Capture("chat", "again");
    EXPECT_EQ(buffers.Name(1), "chat") << "a new session makes its buffers afresh";
}

// --- Review keys -------------------------------------------------------------------

class ReviewKeys : public ::testing::Test {
protected:
    // The order of these members matters: each is built from the one above it, and members are
    // constructed in the order they are declared.
    TTerminalLines pane;
    TChannelBuffers buffers{pane};
    TReviewKeys review{buffers};
};

TEST_F(ReviewKeys, SayTheNthNewestLineBlankAndNoLine)
{
    QStringList lines;
    for (int i = 1; i <= 11; ++i)
        lines << QStringLiteral("line %1").arg(i);
    lines[9] = "   "; // the 2nd newest: blanks only
    Receive(pane, lines);
    struct Case {
        int digit;
        const char* said;
    };
    const Case cases[] = {
        {1, "line 11"}, {2, "blank"}, {9, "line 3"}, {0, "line 2"},
    };
    std::int64_t now = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digit);
        now += 10 * TReviewKeys::RepeatMs; // no repeat
        const TReviewKeys::TAnswer answer = review.Press(c.digit, now);
        EXPECT_EQ(answer.Said, c.said);
        EXPECT_FALSE(answer.Copied);
    }

    TTerminalLines few;
    TChannelBuffers fewBuffers(few);
    TReviewKeys fewReview(fewBuffers);
    Receive(few, {"only"});
    EXPECT_EQ(fewReview.Press(2, 0).Said, "No line");
    // This press falls within the repeat time, yet it doesn't copy, because the first one found no
    // line to remember.
    EXPECT_EQ(fewReview.Press(2, 100).Said, "No line") << "nothing said, nothing to copy";
}

TEST_F(ReviewKeys, TheSameKeyTwiceWithinHalfASecondCopiesTheLineSaid)
{
    Receive(pane, {"Bob tells you: meet at the gate", ""});
    struct Case {
        const char* name;
        int firstDigit;
        int secondDigit;
        std::int64_t after;
        bool newLineBetween;
        const char* said;
        std::optional<QString> copied;
    };
    // The time limit is inclusive: a gap of exactly RepeatMs copies, one millisecond more says the
    // line again. Copying a blank line gives an empty string, not nullopt, so the caller can tell
    // it from no copy. In the last case the new line pushes Bob's from second to third newest, and
    // the copy must still be the text said at the first press.
    const Case cases[] = {
        {"within half a second", 2, 2, TReviewKeys::RepeatMs, false, "Copied", QString("Bob tells you: meet at the gate")},
        {"a blank line copies as empty", 1, 1, 100, false, "Copied", QString("")},
        {"too late: said again", 2, 2, TReviewKeys::RepeatMs + 1, false, "Bob tells you: meet at the gate", std::nullopt},
        {"another key: said", 2, 1, 100, false, "blank", std::nullopt},
        {"a line arrived between: the line said is copied", 2, 2, 100, true, "Copied",
         QString("Bob tells you: meet at the gate")},
    };
    const std::int64_t now = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A store and keys of its own for each case, so that no press is remembered from the case
        // before, as all of them start at the same time.
        TTerminalLines lines;
        TChannelBuffers caseBuffers(lines);
        TReviewKeys caseReview(caseBuffers);
        Receive(lines, {"Bob tells you: meet at the gate", ""});
        caseReview.Press(c.firstDigit, now);
        if (c.newLineBetween)
            Receive(lines, {"A rat arrives."});
        const TReviewKeys::TAnswer answer = caseReview.Press(c.secondDigit, now + c.after);
        EXPECT_EQ(answer.Said, c.said);
        EXPECT_EQ(answer.Copied, c.copied);
    }
    // A third press says the line again rather than copying once more.
    review.Press(2, 0);
    // The copy uses up the pair of presses. The press at 200 is only 100 ms after it, but counts
    // as a first press again.
    ASSERT_TRUE(review.Press(2, 100).Copied);
    EXPECT_EQ(review.Press(2, 200).Said, "Bob tells you: meet at the gate");
}

TEST_F(ReviewKeys, SteppingNamesEachBufferWithItsLinesAndTheKeysReadIt)
{
    Receive(pane, {"You hit the rat."});
    buffers.Capture("tells", "Bob tells you: hi");
    buffers.Capture("tells", "Eve tells you: run");
    buffers.Capture("chat", "[chat] Ann: lol");
    // Step stops at either end and still answers with the buffer's name and line count, so the
    // player hears where they are even when nothing moved.
    EXPECT_EQ(review.Step(-1), "Output, 1 line") << "no step before the first";
    EXPECT_EQ(review.Step(1), "tells, 2 lines");
    EXPECT_EQ(review.Press(1, 0).Said, "Eve tells you: run");
    EXPECT_EQ(review.Step(1), "chat, 1 line");
    EXPECT_EQ(review.Step(1), "chat, 1 line") << "no step past the last";
    EXPECT_EQ(review.Press(2, 10000).Said, "No line");
    EXPECT_EQ(review.Step(-2), "Output, 1 line");
    EXPECT_EQ(review.Press(1, 20000).Said, "You hit the rat.");
    // A press, a step, the same key: another buffer's line, said, not copied.
    review.Step(1);
    // Only 100 ms after the same digit, which would copy if the step between hadn't ended the
    // pair.
    EXPECT_EQ(review.Press(1, 20100).Said, "Eve tells you: run");
}

// --- Speech in the background -------------------------------------------------------

// Records what would be said; finishes an utterance when the test says so.
class RecordingOutput : public TSpeechOutput {
public:
    // The text is recorded even when the call fails, so said lists attempts, not only what was
    // spoken.
    bool Say(const QString& text) override
    {
        said << text;
        return !failing;
    }
    void Stop() override { ++stops; }

    QStringList said;
    int stops = 0;
    bool failing = false;
};

class BackgroundSpeech : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Speech needs both: switched on, and the window in the background.
        speech.SetEnabled(true);
        speech.SetWindowActive(false);
    }
    // The output finishes each utterance until nothing is left to say.
    void FinishAll()
    {
        // Finished starts the next waiting utterance, if there is one, so Speaking turns false
        // only once the queue is empty.
        while (speech.Speaking())
            speech.Finished();
    }
    TTerminalLines pane;
    RecordingOutput output;
    TBackgroundSpeech speech{output};
};

TEST_F(BackgroundSpeech, SaysEveryCompleteLineInOrderSkippingWordlessAndSilencedOnes)
{
    Receive(pane, {"Bob tells you: hi", "", "> ", "-----", "You hit the rat.", "The rat dies."});
    // Index 4 is "You hit the rat.", counted with the blank and wordless lines before it. The
    // voice is set before Arrived reads the store.
    pane.SetVoice(4, TLineVoice::lvSilent);
    pane.AppendToLastLine(QStringLiteral("Eve tel"), White); // half a line so far
    speech.Arrived(pane);
    EXPECT_EQ(output.said, QStringList{"Bob tells you: hi"}) << "one utterance at a time";
    FinishAll();
    EXPECT_EQ(output.said, (QStringList{"Bob tells you: hi", "The rat dies."}));

    pane.AppendToLastLine(QStringLiteral("ls you: run"), White);
    pane.AddLine();
    speech.Arrived(pane);
    speech.Arrived(pane); // nothing new: nothing said twice
    FinishAll();
    EXPECT_EQ(output.said.mid(2), QStringList{"Eve tells you: run"}) << "a line is said once, whole";
}

TEST_F(BackgroundSpeech, SilenceGoesByTheLineNotByItsWords)
{
    Receive(pane, {"You hit the rat.", "The rat dies.", "You hit the rat."});
    // The first and third lines have the same words, and only the third is marked, so the first
    // must still be said.
    pane.SetVoice(2, TLineVoice::lvSilent);
    speech.Arrived(pane);
    FinishAll();
    EXPECT_EQ(output.said, (QStringList{"You hit the rat.", "The rat dies."}));
}

TEST_F(BackgroundSpeech, MoreThanTwentyWaitingAreSummedUpAndNothingIsSkippedSilently)
{
    struct Case {
        int lines;
        QStringList said;
    };
    QStringList twentyOne{"line 0"};
    for (int i = 1; i <= 20; ++i)
        twentyOne << QStringLiteral("line %1").arg(i);
    // The first line is said at once and doesn't wait, so n lines leave n - 1 waiting: 21 leave
    // 20, which is still within the limit, and 22 leave 21, which is over it.
    const Case cases[] = {
        {21, twentyOne},                                 // 20 waiting: each said
        {22, {"line 0", "21 more lines"}},               // 21 waiting: summed
        {10000, {"line 0", "9999 more lines"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        TTerminalLines lines;
        RecordingOutput out;
        TBackgroundSpeech queue(out);
        queue.SetEnabled(true);
        queue.SetWindowActive(false);
        for (int i = 0; i < c.lines; ++i) {
            Receive(lines, {QStringLiteral("line %1").arg(i)});
            queue.Arrived(lines); // one chunk a line, as a flood comes
        }
        // Checked before anything finishes, when the queue is fullest. The texts held stay within
        // MaxWaiting while the count of waiting lines goes on, up to 9999 in the last case.
        EXPECT_LE(queue.HeldTexts(), static_cast<std::size_t>(TBackgroundSpeech::MaxWaiting));
        EXPECT_EQ(queue.MostWaiting(), c.lines - 1);
        while (queue.Speaking())
            queue.Finished();
        EXPECT_EQ(out.said, c.said);
    }
    // Lines that arrive while the sum is said are said one by one again.
    for (int i = 0; i < 25; ++i)
        Receive(pane, {QStringLiteral("flood %1").arg(i)});
    speech.Arrived(pane);
    // flood 0 is being said and 24 more wait, so this line makes the 25 of the sum and isn't said
    // by itself. Eve's line comes after the sum has started and is said in full.
    Receive(pane, {"Bob tells you: hi"});
    speech.Arrived(pane);
    EXPECT_EQ(output.said, QStringList{"flood 0"});
    speech.Finished();
    EXPECT_EQ(output.said.last(), "25 more lines");
    Receive(pane, {"Eve tells you: run"});
    speech.Arrived(pane);
    FinishAll();
    EXPECT_EQ(output.said.last(), "Eve tells you: run");
}

TEST_F(BackgroundSpeech, StopsAtOnceWhenTheWindowIsActiveAndSaysNothingThen)
{
    Receive(pane, {"one", "two", "three"});
    speech.Arrived(pane);
    ASSERT_TRUE(speech.Speaking());
    speech.SetWindowActive(true);
    EXPECT_EQ(output.stops, 1);
    EXPECT_FALSE(speech.Speaking());
    EXPECT_EQ(speech.Waiting(), 0);
    speech.Finished(); // a late end from the output starts nothing
    Receive(pane, {"four"});
    speech.Arrived(pane);
    speech.Speak("a script speaks", false);
    EXPECT_EQ(output.said, QStringList{"one"}) << "the screen reader speaks while the window is active";

    // Back in the background: only what comes from now on.
    speech.SetWindowActive(false);
    // "four" came while the window was active and is passed over for good, not kept for later.
    Receive(pane, {"five"});
    speech.Arrived(pane);
    EXPECT_EQ(output.said, (QStringList{"one", "five"}));

    // "five" was never finished, so switching off has an utterance to stop, hence the second stop.
    speech.SetEnabled(false);
    EXPECT_EQ(output.stops, 2);
    Receive(pane, {"six"});
    speech.Arrived(pane);
    EXPECT_EQ(output.said.size(), 2) << "off: nothing said";
}

TEST_F(BackgroundSpeech, AnInterruptingSpeakCutsInAndAClearedPaneIsNumberedAfresh)
{
    Receive(pane, {"one", "two", "three"});
    speech.Arrived(pane);
    // Interrupting stops "one", drops "two" and "three" from the queue and says the new text at
    // once, without waiting for Finished.
    speech.Speak("Low health!", true);
    EXPECT_EQ(output.stops, 1);
    EXPECT_EQ(output.said, (QStringList{"one", "Low health!"}));
    FinishAll();
    EXPECT_EQ(output.said.size(), 2) << "what waited went with the interruption";

    pane.Clear();
    // Goes with pane.Clear, so that the speech starts again from the first line of the emptied
    // store.
    speech.Cleared();
    Receive(pane, {"new session"});
    speech.Arrived(pane);
    EXPECT_EQ(output.said.last(), "new session");
}

TEST_F(BackgroundSpeech, AFailingOutputIsToldOnceAndTheLinesGoOn)
{
    int told = 0;
    speech.OnFailed = [&] { ++told; };
    output.failing = true;
    Receive(pane, {"one", "two"});
    speech.Arrived(pane);
    // A second arrival while the output still fails: the callback must not run again, and Speaking
    // must stay false so that later lines aren't stuck behind an utterance that never began.
    Receive(pane, {"three"});
    speech.Arrived(pane);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(speech.Speaking());
    output.failing = false;
    Receive(pane, {"four"});
    speech.Arrived(pane);
    EXPECT_EQ(output.said.last(), "four") << "speech is tried again";
    EXPECT_TRUE(speech.Speaking());
}

} // namespace

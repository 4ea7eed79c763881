// The pane on a real X server (Xvfb): what the server shows is what a pane
// painted afresh would show, however the lines came. The pane moves what it
// painted by a blit and paints only the changed lines, and between paints it
// settles Qt's shared-memory backing store (TPaintSettle): a slip in either
// leaves stale pixels on the server that no paint of the pane's own shows.

#include "terminal/TerminalView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int Deadline = 5000;  // ms, for waits on the event loop

// A top-level window holding one pane away from its corner, as the client's
// window does, at a place of its own on the screen.
struct TPaneWindow {
    explicit TPaneWindow(QPoint at)
    {
        window.setGeometry(QRect(at, QSize(440, 300)));
        view = new TTerminalView(&window);
        view->setGeometry(8, 8, 424, 284);
        // No focus, so no caret blinks on one side and not on the other.
        view->setFocusPolicy(Qt::NoFocus);
        window.show();
    }

    // The pane's viewport as the X server has it.
    QImage Shown() const
    {
        const QPoint at = view->viewport()->mapTo(&window, QPoint());
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), view->viewport()->width(), view->viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QWidget window;
    TTerminalView* view = nullptr;
};

struct TStep {
    std::string Chunk;
};

struct TCase {
    const char* Name;
    std::string Before;  // sent at once, then shown
    std::vector<TStep> Steps;
};

void PrintTo(const TCase& c, std::ostream* out)
{
    *out << c.Name;
}

std::string Lines(int from, int to)
{
    std::string text;
    for (int i = from; i < to; ++i)
        text += "\x1b[1;3" + std::to_string(1 + i % 7) + "mline " + std::to_string(i) + "\x1b[0m and the rest\r\n";
    return text;
}

std::vector<TStep> OneByOne(int from, int count, int perStep)
{
    std::vector<TStep> steps;
    for (int i = from; i < from + count * perStep; i += perStep)
        steps.push_back({Lines(i, i + perStep)});
    return steps;
}

class X11PaintTest : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane.window));
    }

    // A pane that has painted all of `text` at once, with nothing before, as
    // the server shows it.
    static QImage Fresh(const std::string& text)
    {
        TPaneWindow fresh(QPoint(500, 0));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh.window));
        QSignalSpy laidOut(fresh.view, &TTerminalView::LaidOut);
        fresh.view->AppendReceived(text, false);
        EXPECT_TRUE(laidOut.wait(Deadline));
        // The frame's paint reaches the server after the frame: until two
        // reads in a row agree.
        QImage shown;
        QImage before;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            before = std::exchange(shown, fresh.Shown());
            return !shown.isNull() && shown == before;
        }, Deadline));
        return shown;
    }

    TPaneWindow pane{QPoint(0, 0)};
};

TEST_P(X11PaintTest, ServerShowsWhatAFreshPaneWould)
{
    const TCase& c = GetParam();
    std::string text = c.Before;
    pane.view->AppendReceived(text, false);
    QImage expected = Fresh(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.Shown() == expected; }, Deadline)) << "before the steps";
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
        text += c.Steps[i].Chunk;
        pane.view->AppendReceived(c.Steps[i].Chunk, false);
        expected = Fresh(text);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pane.Shown() == expected; }, Deadline)) << "after step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, X11PaintTest,
    ::testing::Values(
        TCase{"OneLineAtATime", Lines(0, 60), OneByOne(60, 8, 1)},
        TCase{"SeveralLinesAFrame", Lines(0, 60), OneByOne(60, 5, 3)},
        TCase{"PaneNotYetFull", Lines(0, 3), OneByOne(3, 6, 1)},
        TCase{"AfterMoreThanAScreen", Lines(0, 10), {{Lines(10, 400)}, {Lines(400, 401)}, {Lines(401, 402)}}},
        TCase{"ALineEndedLater", Lines(0, 60), {{"a line in two "}, {"halves\r\n"}, {Lines(60, 61)}}}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

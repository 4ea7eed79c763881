// What waits for a session's first load of scripts: held in order while the
// load runs, handled in order after it, and a backlog that shrinks while
// text keeps arriving.

#include <gtest/gtest.h>

#include <QTest>

#include <string>
#include <vector>

#include "window/SessionHold.h"

namespace {

class SessionHoldTest : public ::testing::Test {
protected:
    TSessionHold::TStep Step(const std::string& name)
    {
        return [this, name] { ran.push_back(name); };
    }
    // Holds count steps named "1", "2", … while loading.
    void HoldSteps(int count)
    {
        for (int i = 1; i <= count; ++i)
            hold.Handle(Step(std::to_string(i)), 10);
    }

    bool loading = true;
    std::vector<std::string> ran;
    TSessionHold hold{[this] { return loading; }, [](const TSessionHold::TStep& step) { step(); }};
};

TEST_F(SessionHoldTest, StepsWaitWhileLoadingAndRunInOrderFromTheEventLoopAfter)
{
    HoldSteps(3);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(hold.WaitingBytes(), 30u);

    loading = false;
    hold.Resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.Waiting() == 0; }, 20000));
    hold.Handle(Step("now"));
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3", "now"}));
    EXPECT_EQ(hold.WaitingBytes(), 0u);
}

TEST_F(SessionHoldTest, EachArrivalBehindABacklogHandlesTwoSoTheBacklogShrinks)
{
    HoldSteps(4);
    loading = false;
    // No event loop runs: only arrivals drain the backlog.
    hold.Handle(Step("a"), 10);
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2"}));
    hold.Handle(Step("b"), 10);
    hold.Handle(Step("c"), 10);
    EXPECT_EQ(hold.Waiting(), 1u);
    hold.Handle(Step("d"), 10);
    EXPECT_EQ(hold.Waiting(), 0u);
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3", "4", "a", "b", "c", "d"}));
    EXPECT_EQ(hold.WaitingBytes(), 0u);
}

TEST_F(SessionHoldTest, ReleaseAllRunsEverythingAtOnceEvenWhileLoading)
{
    HoldSteps(3);
    hold.ReleaseAll();
    EXPECT_EQ(ran, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(hold.WaitingBytes(), 0u);
    // Still loading: what comes next waits again.
    hold.Handle(Step("later"));
    EXPECT_EQ(hold.Waiting(), 1u);
}

}  // namespace

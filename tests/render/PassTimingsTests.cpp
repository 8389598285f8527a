/*
 * Checks how often the GPU timer queries of the shared PassTimings instance run and when their
 * results can be read. The fixture drives whole frames by hand, each with one pass around a clear,
 * and the tests compare the number of measured frames and of readings with the interval set. As
 * the instance outlives each test, SetUp clears it and TearDown puts the query switch and the
 * interval back.
 */
#include <GL/glew.h>

#include "render/PassTimings.h"

#include "support/GLTestContext.h"

#include <gtest/gtest.h>

using Kavren::PassTimings;

namespace {

class PassTimingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kavren::Test::makeContextCurrent();
        timings.contextChanged();
        timings.clear();
    }
    void TearDown() override
    {
        timings.setGpuQueries(false);
        timings.setQueryInterval(PassTimings::defaultQueryInterval);
    }

    // One frame of one stage; glFinish makes its query's result available
    // by the next frame.
    void frame()
    {
        timings.beginFrame();
        timings.beginPass("pass");
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        timings.endPass("pass");
        glFinish();
        timings.endFrame(nullptr);
    }

    PassTimings& timings = PassTimings::instance();
};

TEST_F(PassTimingsTest, TimerQueriesRunInTheFirstFrameAndThenInEveryNth)
{
    ASSERT_TRUE(GLEW_ARB_timer_query || GLEW_VERSION_3_3);
    // With interval 4, frames 1, 5 and 9 are measured: after nine frames the ninth is still
    // unread, which leaves 2 readings, and the tenth frame brings the third.
    const struct {
        int interval;
        int frames;
        int queried;
        std::size_t readings; // the last measured frame is read a frame later
    } cases[] = {{1, 5, 5, 4}, {4, 9, 3, 2}, {4, 10, 3, 3}, {16, 16, 1, 1}, {16, 17, 2, 1}, {16, 18, 2, 2}};
    for (const auto& c : cases) {
        // Switching off and on again drops the previous case's readings and restarts its count, so
        // the first frame of each case is a measured one.
        timings.setGpuQueries(false);
        timings.setQueryInterval(c.interval);
        timings.setGpuQueries(true);
        ASSERT_TRUE(timings.getGpuQueries());
        for (int i = 0; i < c.frames; ++i)
            frame();
        EXPECT_EQ(timings.getQueriedFrames(), c.queried) << "every " << c.interval << ", " << c.frames << " frames";
        EXPECT_EQ(timings.gpuReadings("pass"), c.readings) << "every " << c.interval << ", " << c.frames << " frames";
    }
}

TEST_F(PassTimingsTest, NoTimerQueryRunsWhileTheyAreOff)
{
    timings.setQueryInterval(1);
    timings.setGpuQueries(true);
    frame();
    frame();
    EXPECT_EQ(timings.gpuReadings("pass"), 1u);
    timings.setGpuQueries(false);
    EXPECT_EQ(timings.gpuReadings("pass"), 0u);
    for (int i = 0; i < 4; ++i)
        frame();
    EXPECT_EQ(timings.gpuReadings("pass"), 0u);
    // Switched on again, the next frame is measured at once.
    timings.setQueryInterval(16);
    timings.setGpuQueries(true);
    EXPECT_EQ(timings.getQueriedFrames(), 0);
    frame();
    frame();
    EXPECT_EQ(timings.getQueriedFrames(), 1);
    EXPECT_EQ(timings.gpuReadings("pass"), 1u);
}

} // namespace

#include <GL/glew.h>

#include "render/PassTimer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Kavren::PassTimer;

// A stage's duration is the time between its begin and its end, in
// milliseconds: at least the sleep inside it, at most the steady clock's
// interval around it (float milliseconds: a hundredth of slack).
TEST(PassTimerTest, DurationIsTheMillisecondsBetweenBeginAndEnd)
{
    using Steady = std::chrono::steady_clock;
    PassTimer& timer = PassTimer::instance();
    const Steady::time_point outerStart = Steady::now();
    timer.begin("ssao");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    timer.end("ssao");
    const double outer = std::chrono::duration<double, std::milli>(Steady::now() - outerStart).count();
    EXPECT_GE(timer.getDurations().at("ssao"), 20.0 - 0.01);
    EXPECT_LE(timer.getDurations().at("ssao"), outer + 0.01);
    EXPECT_GE(timer.getEndStamps().at("ssao"), timer.getStartStamps().at("ssao"));
}

TEST(PassTimerTest, StagesAreNumberedInTheOrderTheyBegin)
{
    PassTimer& timer = PassTimer::instance();
    const int before = timer.getStartCount();
    timer.begin("gbuffer");
    timer.end("gbuffer");
    timer.begin("final output");
    timer.end("final output");
    // A stage run again takes the next number.
    timer.begin("gbuffer");
    timer.end("gbuffer");
    EXPECT_EQ(timer.getStartCount(), before + 3);
    EXPECT_EQ(timer.getStartOrders().at("final output"), before + 1);
    EXPECT_EQ(timer.getStartOrders().at("gbuffer"), before + 2);
}

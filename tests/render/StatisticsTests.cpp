#include "render/Statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using namespace Kavren;

// 1 ... 10: median 5.5; deviations 0.5 0.5 1.5 1.5 ... 4.5 4.5, median 2.5;
// P(B(10, 1/2) <= 1) = 11/1024 <= 2.5 % < P(<= 2) = 56/1024, so the interval
// is the 2nd and 9th values. For 100 values the textbook ranks are 40 and 61.
TEST(Statistics, MedianDeviationAndIntervalOfKnownSamples)
{
    struct Case {
        std::vector<double> values;
        double median, mad, low, high;
    };
    std::vector<double> hundred;
    for (int i = 1; i <= 100; ++i)
        hundred.push_back(i);
    std::vector<double> ten = {10, 3, 7, 1, 9, 2, 8, 4, 6, 5};
    const Case cases[] = {
        {ten, 5.5, 2.5, 2, 9},
        {hundred, 50.5, 25, 40, 61},
        {{4, 1, 7}, 4, 3, 1, 7},                 // too few: min and max
        {{2, 2, 2, 2, 2, 2, 100}, 2, 0, 2, 100}, // n = 7: ranks 1 and 7
        {{5}, 5, 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        const Summary s = summarise(c.values);
        EXPECT_EQ(s.count, c.values.size());
        EXPECT_DOUBLE_EQ(s.median, c.median);
        EXPECT_DOUBLE_EQ(s.mad, c.mad);
        EXPECT_DOUBLE_EQ(s.ci95Low, c.low);
        EXPECT_DOUBLE_EQ(s.ci95High, c.high);
        EXPECT_DOUBLE_EQ(s.min, *std::min_element(c.values.begin(), c.values.end()));
        EXPECT_DOUBLE_EQ(s.max, *std::max_element(c.values.begin(), c.values.end()));
    }
    EXPECT_EQ(summarise({}).count, 0u);
}

// The interval covers the true median of the sampled distribution in about
// 95 % of samples (never less than 95 % by construction, beyond by the
// discreteness): 2000 samples of 30 exponential values, fixed seed.
TEST(Statistics, TheIntervalCoversTheMedianAtLeastNinetyFivePerCentOfTheTime)
{
    std::mt19937 random(12345);
    std::exponential_distribution<double> exponential(1.0);
    const double trueMedian = std::log(2.0);
    int covered = 0;
    const int samples = 2000;
    for (int k = 0; k < samples; ++k) {
        std::vector<double> values(30);
        for (double& v : values)
            v = exponential(random);
        const Summary s = summarise(values);
        covered += s.ci95Low <= trueMedian && trueMedian <= s.ci95High;
    }
    EXPECT_GE(covered, int(0.94 * samples));
    EXPECT_LE(covered, int(0.99 * samples));
}

TEST(Statistics, PairedRatiosAreTakenRoundByRound)
{
    const std::vector<double> ratios = ratiosOf({3, 8, 5}, {2, 4, 0});
    ASSERT_EQ(ratios.size(), 2u);
    EXPECT_DOUBLE_EQ(ratios[0], 1.5);
    EXPECT_DOUBLE_EQ(ratios[1], 2.0);
}

// Rotating the order: every configuration takes every place once in
// `count` rounds, and a round's order is a rotation of the first.
TEST(Statistics, RoundsRotateTheOrder)
{
    EXPECT_EQ(roundOrder(3, 0), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(roundOrder(3, 1), (std::vector<std::size_t>{1, 2, 0}));
    EXPECT_EQ(roundOrder(3, 5), (std::vector<std::size_t>{2, 0, 1}));
    const std::size_t count = 4;
    for (std::size_t place = 0; place < count; ++place) {
        std::set<std::size_t> seen;
        for (std::size_t round = 0; round < count; ++round)
            seen.insert(roundOrder(count, round)[place]);
        EXPECT_EQ(seen.size(), count) << "place " << place;
    }
    EXPECT_TRUE(roundOrder(0, 3).empty());
}

/*
 * Turns repeated measurements into figures that outliers hardly move. summarise sorts its own copy
 * once, and the median, the extremes and the interval ends are then read from that order by
 * position; the deviations get a second sort. The functions share no state.
 */
#include "render/Statistics.h"

#include <algorithm>
#include <cmath>

namespace Kavren {

namespace {

double sortedMedian(const std::vector<double>& sorted)
{
    const std::size_t n = sorted.size();
    if (n == 0)
        return 0.0;
    return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

// The largest k (1-based) with P(Binomial(n, 1/2) <= k - 1) <= 0.025, or 0
// when even k = 1 covers less than 95 %.
std::size_t orderStatisticRank(std::size_t n)
{
    // Terms of the binomial distribution in logs, so large n stays exact
    // enough and never overflows.
    const double logHalfN = static_cast<double>(n) * std::log(0.5);
    double cumulative = 0.0;
    std::size_t k = 0;
    // With n = 10 the terms 1, 10 and 45 of 1024 sum to 0.001, 0.011 and 0.055: the third passes
    // 0.025, so k is 2. With n = 5 the first is already 0.031 and k stays 0.
    for (std::size_t j = 0; j < n; ++j) {
        const double logTerm =
            std::lgamma(double(n) + 1.0) - std::lgamma(double(j) + 1.0) - std::lgamma(double(n - j) + 1.0) + logHalfN;
        cumulative += std::exp(logTerm);
        if (cumulative > 0.025)
            break;
        k = j + 1;
    }
    return k;
}

} // namespace

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return sortedMedian(values);
}

Summary summarise(std::vector<double> values)
{
    Summary s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.count = n;
    s.median = sortedMedian(values);
    s.min = values.front();
    s.max = values.back();
    std::vector<double> deviations(n);
    for (std::size_t i = 0; i < n; ++i)
        deviations[i] = std::fabs(values[i] - s.median);
    std::sort(deviations.begin(), deviations.end());
    s.mad = sortedMedian(deviations);
    const std::size_t k = orderStatisticRank(n);
    // Ranks are 1-based and mirrored: n = 10 and k = 2 take values[1] and values[8].
    s.ci95Low = k > 0 ? values[k - 1] : s.min;
    s.ci95High = k > 0 ? values[n - k] : s.max;
    return s;
}

std::vector<double> ratiosOf(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> out;
    // Skipped pairs leave no gap, so a position in the result need not be the round it came from.
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (b[i] > 0.0)
            out.push_back(a[i] / b[i]);
    return out;
}

std::vector<std::size_t> roundOrder(std::size_t count, std::size_t round)
{
    std::vector<std::size_t> order(count);
    // count = 3 and round = 1 give 1, 2, 0.
    for (std::size_t i = 0; i < count; ++i)
        order[i] = (i + round) % count;
    return order;
}

} // namespace Kavren

#pragma once

// Figures for costs measured several times: the median, the median absolute
// deviation and a 95 % confidence interval of the median from order
// statistics (distribution-free: the k-th smallest and k-th largest values,
// k the largest with P(Binomial(n, 1/2) < k) <= 2.5 %). Frame times are
// skewed and carry outliers (a context switch, a page fault), so nothing
// here assumes a normal distribution.

#include <cstddef>
#include <vector>

namespace Kavren {

struct Summary {
    std::size_t count = 0;
    double median = 0.0;
    // median(|x - median|), unscaled.
    double mad = 0.0;
    // The interval's ends; with fewer than 6 values no pair of order
    // statistics covers 95 %, and it is [min, max] (coverage 1 - 2^(1-n)).
    double ci95Low = 0.0;
    double ci95High = 0.0;
    double min = 0.0;
    double max = 0.0;
};

// All zero without values.
Summary summarise(std::vector<double> values);

double medianOf(std::vector<double> values);

// a[i] / b[i] for every i both have (pairs with b[i] <= 0 left out): the
// paired ratios of two settings measured in alternation, round by round.
std::vector<double> ratiosOf(const std::vector<double>& a, const std::vector<double>& b);

// The order in which `count` configurations run in round `round`: 0, 1, ...
// rotated by the round, so each runs first, second, ... equally often and
// none always follows the same one's warm caches.
std::vector<std::size_t> roundOrder(std::size_t count, std::size_t round);

} // namespace Kavren

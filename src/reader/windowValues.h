// The value of one window for "sum" and "max", from its peaks. No R API:
// plain pointers.
//
// Preconditions shared by every function here: the window's `count` peaks
// are given in the order of their m/z, rows of equal m/z in the order of
// their rows, and every m/z is a finite number (a NaN or infinite m/z lies
// in no window). `row[k]`, when `row` is not null, is peak k's row in its
// spectrum; a null `row` says that the rows increase with k.
//
// The digits are those of a plain sequential loop in R: every sum adds the
// peaks one after the other in their order, and no product is fused with
// the sum it goes into (a fused multiply-add rounds once where R rounds
// twice), which the pragmas below forbid on the compilers that would fuse.
#ifndef QUELVARINE_READER_WINDOW_VALUES_H
#define QUELVARINE_READER_WINDOW_VALUES_H

#include <cmath>
#include <cstddef>

#include "quelvarine/pathCosts.h"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__) && defined(__FP_FAST_FMA)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#define QUELVARINE_READER_POP_OPTIONS
#endif

namespace quelvarine {
namespace reader {

enum class WindowState {
    empty,    // no peak: the cell gets the caller's `missing`
    unknown,  // a missing intensity among the peaks: NA
    known     // `intensity` and `mz` hold the window's values
};

struct WindowValue {
    WindowState state;
    double intensity;
    double mz;
};

// The powers of 2 by which the weights of a sum's m/z are scaled: the
// weight of an intensity x is (x * factor) * rest, which brings the
// window's largest absolute intensity `largest` into [1, 2). A power of 2
// changes no digit of the products and sums unless they would overflow or
// fall below the normal doubles, which the scaling prevents. 2^-e is a
// double only for e >= -1023; below, the factor is split in two, as
// scaling up is exact in any number of steps. A largest of 0 or infinity
// leaves the weights as they are.
struct WeightScale {
    double factor;
    double rest;
};

inline WeightScale weightScale(const double largest) {
    if (!(std::isfinite(largest) && largest > 0)) return {1, 1};
    int binaryExponent = 0;
    std::frexp(largest, &binaryExponent);
    // frexp() gives largest = m * 2^binaryExponent with m in [0.5, 1).
    const int e = binaryExponent - 1;
    if (e < -1023) return {std::ldexp(1.0, 1023), std::ldexp(1.0, -e - 1023)};
    return {std::ldexp(1.0, -e), 1};
}

// mean() of R on doubles: the sum in long double divided by the count,
// corrected by the mean of the residuals when finite.
inline double plainMean(const double* x, const std::size_t count) {
    long double sum = 0;
    for (std::size_t k = 0; k < count; ++k) sum += x[k];
    sum /= static_cast<long double>(count);
    if (std::isfinite(static_cast<double>(sum))) {
        long double residual = 0;
        for (std::size_t k = 0; k < count; ++k) residual += x[k] - sum;
        sum += residual / static_cast<long double>(count);
    }
    return static_cast<double>(sum);
}

inline bool anyMissing(const double* x, const std::size_t count) {
    bool missing = false;
    for (std::size_t k = 0; k < count; ++k) missing |= std::isnan(x[k]);
    return missing;
}

inline bool oneSign(const double* x, const std::size_t count) {
    bool negative = false;
    bool positive = false;
    for (std::size_t k = 0; k < count; ++k) {
        negative |= x[k] < 0;
        positive |= x[k] > 0;
    }
    return !(negative && positive);
}

// The values of a window of no peak or one, for "sum" and "max" alike.
// Precondition: count <= 1.
inline WindowValue fewPeaks(const double* mz, const double* intensity,
                            const std::size_t count) {
    if (count == 0) return {WindowState::empty, 0, 0};
    if (std::isnan(intensity[0])) return {WindowState::unknown, 0, 0};
    return {WindowState::known, intensity[0], mz[0]};
}

// "sum": the sum of the intensities, and their weighted mean m/z with the
// weights of weightScale(). Where the weights cancel or an intensity is
// infinite the mean is not finite and the plain mean of the m/z stands in;
// rounding may carry a mean of weights of one sign past the window's first
// or last peak, where it is held back; weights of both signs may put it
// anywhere. One peak's m/z is its own.
inline WindowValue windowSum(const double* mz, const double* intensity,
                             const std::size_t count) {
    if (count <= 1) return fewPeaks(mz, intensity, count);
    if (anyMissing(intensity, count)) return {WindowState::unknown, 0, 0};
    double largest = 0;
    for (std::size_t k = 0; k < count; ++k) {
        largest = std::fmax(largest, std::fabs(intensity[k]));
    }
    const WeightScale scale = weightScale(largest);
    double total = intensity[0];
    double weight = intensity[0] * scale.factor * scale.rest;
    double weighted = weight * mz[0];
    for (std::size_t k = 1; k < count; ++k) {
        const double x = intensity[k];
        const double w = x * scale.factor * scale.rest;
        const double product = w * mz[k];
        total += x;
        weight += w;
        weighted += product;
    }
    double centre = weighted / weight;
    if (!std::isfinite(centre)) centre = plainMean(mz, count);
    const double low = mz[0];
    const double high = mz[count - 1];
    if ((centre < low || centre > high) && oneSign(intensity, count)) {
        centre = std::fmin(std::fmax(centre, low), high);
    }
    return {WindowState::known, total, centre};
}

// "max": the largest intensity and its peak's m/z, the first row among
// equal ones. -Inf is an intensity like any other.
inline WindowValue windowMax(const double* mz, const double* intensity,
                             const Index* row, const std::size_t count) {
    if (count <= 1) return fewPeaks(mz, intensity, count);
    if (anyMissing(intensity, count)) return {WindowState::unknown, 0, 0};
    std::size_t best = 0;
    for (std::size_t k = 1; k < count; ++k) {
        const bool earlierTie =
            row != nullptr && intensity[k] == intensity[best] && row[k] < row[best];
        if (intensity[k] > intensity[best] || earlierTie) best = k;
    }
    return {WindowState::known, intensity[best], mz[best]};
}

}  // namespace reader
}  // namespace quelvarine

#if defined(QUELVARINE_READER_POP_OPTIONS)
#pragma GCC pop_options
#undef QUELVARINE_READER_POP_OPTIONS
#endif

#endif

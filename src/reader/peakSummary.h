// What the spectra table says of a spectrum's peaks: the total ion current,
// the root mean square and the median of the intensities, and the base
// peak. One rule for the spectra of files and of memory, so that a spectrum
// gives the same table whichever way it came.
#ifndef QUELVARINE_READER_PEAK_SUMMARY_H
#define QUELVARINE_READER_PEAK_SUMMARY_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace quelvarine {
namespace reader {

struct PeakSummary {
    double tic;
    double rmsIntensity;
    double medianIntensity;
    double basePeakMz;
    double basePeakIntensity;
};

// R's mean() of two values: their mean in long double, corrected by the
// mean of the residuals, so that it is the number an R user computes.
inline double meanOfTwo(const double a, const double b) {
    long double mean = (static_cast<long double>(a) + b) / 2;
    if (std::isfinite(static_cast<double>(mean))) {
        mean += ((a - mean) + (b - mean)) / 2;
    }
    return static_cast<double>(mean);
}

inline double medianOfThree(const double a, const double b, const double c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Moves the values of [lo, hi) for which keep(value) holds to its front and
// returns where they end. No branch depends on the values: the comparisons
// of std::nth_element on random intensities mispredict, and make it cost
// about 10 ns a peak, five times the sum.
template <class Keep>
std::size_t partitionBy(double* values, const std::size_t lo, const std::size_t hi,
                        const Keep& keep) {
    std::size_t front = lo;
    for (std::size_t i = lo; i < hi; ++i) {
        const double value = values[i];
        const bool kept = keep(value);
        values[i] = values[front];
        values[front] = value;
        front += kept;
    }
    return front;
}

// Ranges this short are left to std::nth_element, which sorts them by
// insertion, faster than further partitions.
constexpr std::size_t selectionLeftFrom = 32;

// Puts the value of rank k (0-based) of values[0, n) at k, the smaller ones
// before it and the larger after, as std::nth_element does, by quickselect
// on the median of three with branch-free partitions: on 500 or 2,000
// lognormal intensities, half the time or less of std::nth_element's. A run
// of equal pivots is split off on its own, so that ties always progress; a
// range that has not shrunk to a few values after twice as many rounds as n
// has bits, as crafted values can make it, is left to std::nth_element,
// whose worst case is bounded. Precondition: k < n, no value is NaN.
inline void selectRank(double* values, const std::size_t n, const std::size_t k) {
    std::size_t rounds = 0;
    for (std::size_t bits = n; bits > 0; bits >>= 1) rounds += 2;
    std::size_t lo = 0;
    std::size_t hi = n;
    for (; hi - lo > selectionLeftFrom && rounds > 0; --rounds) {
        const double pivot =
            medianOfThree(values[lo], values[lo + (hi - lo) / 2], values[hi - 1]);
        const std::size_t less =
            partitionBy(values, lo, hi, [pivot](const double value) { return value < pivot; });
        if (k < less) {
            hi = less;
        } else if (less > lo) {
            lo = less;
        } else {
            const std::size_t equal = partitionBy(
                values, lo, hi, [pivot](const double value) { return value <= pivot; });
            if (k < equal) return;
            lo = equal;
        }
    }
    std::nth_element(values + lo, values + k, values + hi);
}

// R's median() of the intensities: the middle one, or the mean of the two
// middle ones of an even count. Precondition: n > 0 and no intensity is NaN.
// The caller's intensities stay in their order: a copy is partly sorted.
template <class IntensityAt>
double medianOf(const IntensityAt& intensityAt, const std::size_t n) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = intensityAt(i);
    const std::size_t half = n / 2;
    selectRank(values.data(), n, half);
    const double upper = values[half];
    if (n % 2 == 1) return upper;
    return meanOfTwo(*std::max_element(values.begin(), values.begin() + half), upper);
}

// R's mean() of the squares x^2 (each a double), given their long double
// sum: the mean corrected by a second pass over the deviations, as R does,
// so that the result is R's to the last bit even where long double has no
// more precision than double. Precondition: n > 0.
template <class IntensityAt>
double meanOfSquares(const IntensityAt& intensityAt, const std::size_t n,
                     const long double sumOfSquares) {
    const long double count = static_cast<long double>(n);
    long double mean = sumOfSquares / count;
    if (std::isfinite(static_cast<double>(mean))) {
        long double deviations = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double intensity = intensityAt(i);
            deviations += intensity * intensity - mean;
        }
        mean += deviations / count;
    }
    return static_cast<double>(mean);
}

// Precondition: mzAt(i) and intensityAt(i) give the m/z and intensity of
// the peaks i < n as doubles. A missing intensity (NaN, R's NA among them)
// leaves nothing to say: all five are NaN. No peaks: a tic, root mean square
// and median of 0, for a spectrum that measured no intensity at all, and no
// base peak. The sum runs in long double and saturates as R's sum() does,
// so that the tic is the number an R user computes, and so are the median
// and the root mean square, sqrt(mean(x^2)). The base peak is the first of
// the highest, as which.max() takes it.
template <class MzAt, class IntensityAt>
PeakSummary summarisePeaks(const MzAt& mzAt, const IntensityAt& intensityAt,
                           const std::size_t n) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (n == 0) return PeakSummary{0, 0, 0, nan, nan};
    long double sum = 0;
    long double sumOfSquares = 0;
    std::size_t bestAt = 0;
    double best = intensityAt(0);
    for (std::size_t i = 0; i < n; ++i) {
        const double intensity = intensityAt(i);
        sum += intensity;
        sumOfSquares += intensity * intensity;
        if (intensity > best) {
            best = intensity;
            bestAt = i;
        }
    }
    if (std::isnan(sum)) return PeakSummary{nan, nan, nan, nan, nan};
    const double tic = sum > DBL_MAX    ? std::numeric_limits<double>::infinity()
                       : sum < -DBL_MAX ? -std::numeric_limits<double>::infinity()
                                        : static_cast<double>(sum);
    const double meanSquare = meanOfSquares(intensityAt, n, sumOfSquares);
    return PeakSummary{tic, std::sqrt(meanSquare), medianOf(intensityAt, n),
                       mzAt(bestAt), best};
}

}  // namespace reader
}  // namespace quelvarine

#endif

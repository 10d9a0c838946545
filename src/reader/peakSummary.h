// What the spectra table says of a spectrum's peaks: the total ion current,
// the root mean square and the median of the intensities, and the base peak. One rule for the spectra of files and of memory, so
// that a spectrum gives the same table whichever way it came.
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

// R's mean(): a long double sum divided by n, then corrected by the mean of
// the residuals, so that the value is the one an R user computes.
// Precondition: n > 0.
template <class ValueAt>
double meanAsR(const ValueAt& valueAt, const std::size_t n) {
    long double mean = 0;
    for (std::size_t i = 0; i < n; ++i) mean += valueAt(i);
    mean /= static_cast<long double>(n);
    if (std::isfinite(static_cast<double>(mean))) {
        long double residual = 0;
        for (std::size_t i = 0; i < n; ++i) residual += valueAt(i) - mean;
        mean += residual / static_cast<long double>(n);
    }
    return static_cast<double>(mean);
}

// R's median() of the intensities: the middle one, or the mean of the two
// middle ones of an even count. Precondition: n > 0 and no intensity is NaN.
// The caller's intensities stay in their order: a copy is partly sorted.
template <class IntensityAt>
double medianOf(const IntensityAt& intensityAt, const std::size_t n) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = intensityAt(i);
    const std::size_t half = n / 2;
    std::nth_element(values.begin(), values.begin() + half, values.end());
    const double upper = values[half];
    if (n % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + half);
    const double middle[] = {lower, upper};
    return meanAsR([&middle](std::size_t i) { return middle[i]; }, 2);
}

// Precondition: mzAt(i) and intensityAt(i) give the m/z and intensity of
// the peaks i < n as doubles. A missing intensity (NaN, R's NA among them)
// leaves nothing to say: all five are NaN. No peaks: a tic, root mean square
// and median of 0, for a spectrum that measured no intensity at all, and no
// base peak. The sum runs in long double and saturates as R's sum() does,
// and the root mean square is sqrt(mean(x^2)) and the median median(x) as R
// computes them, so that each is the number an R user computes; the base
// peak is the first of the highest, as which.max() takes it.
template <class MzAt, class IntensityAt>
PeakSummary summarisePeaks(const MzAt& mzAt, const IntensityAt& intensityAt,
                           const std::size_t n) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (n == 0) return PeakSummary{0, 0, 0, nan, nan};
    long double sum = 0;
    std::size_t bestAt = 0;
    double best = intensityAt(0);
    for (std::size_t i = 0; i < n; ++i) {
        const double intensity = intensityAt(i);
        sum += intensity;
        if (intensity > best) {
            best = intensity;
            bestAt = i;
        }
    }
    if (std::isnan(sum)) return PeakSummary{nan, nan, nan, nan, nan};
    const double tic = sum > DBL_MAX    ? std::numeric_limits<double>::infinity()
                       : sum < -DBL_MAX ? -std::numeric_limits<double>::infinity()
                                        : static_cast<double>(sum);
    const double meanSquare = meanAsR(
        [&intensityAt](std::size_t i) {
            const double intensity = intensityAt(i);
            return intensity * intensity;
        },
        n);
    return PeakSummary{tic, std::sqrt(meanSquare), medianOf(intensityAt, n),
                       mzAt(bestAt), best};
}

}  // namespace reader
}  // namespace quelvarine

#endif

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

// std::nth_element over all of a spectrum's intensities costs about 10 ns a
// peak, five times their sum, as its comparisons mispredict. From
// `medianSampledFrom` peaks on, pivots taken `medianMargin` ranks either
// side of the middle of `medianSample` evenly spaced intensities bracket the
// middle ranks; one branch-free pass keeps the intensities between them,
// about a quarter, and the selection runs on those, which halves the time
// of the summaries of 2,000 lognormal intensities. A sample that misses the
// middle ranks (measured: 3 spectra in 1,000 of 1,000 to 10,000 random
// intensities) falls back to all intensities.
constexpr std::size_t medianSample = 128;
constexpr std::size_t medianMargin = 16;
constexpr std::size_t medianSampledFrom = 1024;

// The intensities whose ranks hold the middle ones, at the front of
// `values`: returns how many there are, or 0 when the sample's pivots miss
// the middle ranks; `below` counts the intensities under them.
// Precondition: n >= medianSampledFrom, values.size() >= n, no NaN.
template <class IntensityAt>
std::size_t middleBand(const IntensityAt& intensityAt, const std::size_t n,
                       std::vector<double>& values, std::size_t& below) {
    double sample[medianSample];
    const std::size_t step = n / medianSample;
    for (std::size_t i = 0; i < medianSample; ++i) sample[i] = intensityAt(i * step);
    std::sort(sample, sample + medianSample);
    const double low = sample[medianSample / 2 - medianMargin];
    const double high = sample[medianSample / 2 + medianMargin];
    std::size_t kept = 0;
    below = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double intensity = intensityAt(i);
        below += intensity < low;
        values[kept] = intensity;
        kept += (intensity >= low) & (intensity <= high);
    }
    const std::size_t lowerRank = (n - 1) / 2;
    const std::size_t upperRank = n / 2;
    return below <= lowerRank && upperRank < below + kept ? kept : 0;
}

// R's median() of the intensities: the middle one, or the mean of the two
// middle ones of an even count. Precondition: n > 0 and no intensity is NaN.
// The caller's intensities stay in their order: a copy is partly sorted.
template <class IntensityAt>
double medianOf(const IntensityAt& intensityAt, const std::size_t n) {
    std::vector<double> values(n);
    std::size_t below = 0;
    std::size_t kept = n >= medianSampledFrom ? middleBand(intensityAt, n, values, below) : 0;
    if (kept == 0) {
        for (std::size_t i = 0; i < n; ++i) values[i] = intensityAt(i);
        below = 0;
        kept = n;
    }
    const auto first = values.begin();
    const auto upperAt = first + static_cast<std::ptrdiff_t>(n / 2 - below);
    std::nth_element(first, upperAt, first + static_cast<std::ptrdiff_t>(kept));
    if (n % 2 == 1) return *upperAt;
    return meanOfTwo(*std::max_element(first, upperAt), *upperAt);
}

// Precondition: mzAt(i) and intensityAt(i) give the m/z and intensity of
// the peaks i < n as doubles. A missing intensity (NaN, R's NA among them)
// leaves nothing to say: all five are NaN. No peaks: a tic, root mean square
// and median of 0, for a spectrum that measured no intensity at all, and no
// base peak. The sum runs in long double and saturates as R's sum() does,
// so that the tic is the number an R user computes, and so is the median;
// the root mean square is sqrt(mean(x^2)) from a long double sum of the
// squares, without the second pass of R's mean(), which moves its last
// digit at most. The base peak is the first of the highest, as which.max()
// takes it.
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
    const double meanSquare = static_cast<double>(sumOfSquares / static_cast<long double>(n));
    return PeakSummary{tic, std::sqrt(meanSquare), medianOf(intensityAt, n),
                       mzAt(bestAt), best};
}

}  // namespace reader
}  // namespace quelvarine

#endif

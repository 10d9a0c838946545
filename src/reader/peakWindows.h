// The m/z windows whose peaks the reader keeps. "sum" and "max" look at no
// peak outside a target's window, so for them the reader hands on only the
// peaks inside the targets' windows: R then holds a few peaks a target
// rather than every spectrum whole, and the extraction reads those few. The
// spectra table's summaries are taken from all peaks before this.
#ifndef QUELVARINE_READER_PEAK_WINDOWS_H
#define QUELVARINE_READER_PEAK_WINDOWS_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace quelvarine {
namespace reader {

// Closed m/z intervals, finite, sorted and disjoint: lower[i] <= upper[i]
// and upper[i] < lower[i + 1]. With keepsAll, every peak is kept and the
// intervals are not looked at.
struct MzWindows {
    bool keepsAll = true;
    std::vector<double> lower;
    std::vector<double> upper;
};

// Moves the peaks (`rows` m/z and intensities) whose m/z lies in a window
// to the front of `mz` and `intensity`, in their order, and returns how
// many they are. A NaN or infinite m/z lies in no window.
//
// Rows in increasing m/z, as spectra almost always come, are walked beside
// the windows; a row below the one before it finds its window again by a
// binary search, so unsorted rows cost log(windows) each.
inline std::size_t keepPeaksInWindows(double* mz, double* intensity,
                                      const std::size_t rows,
                                      const MzWindows& windows) {
    const std::vector<double>& lower = windows.lower;
    const std::vector<double>& upper = windows.upper;
    const std::size_t count = upper.size();
    // The first window whose upper bound is not below the last m/z that was
    // a number.
    std::size_t window = 0;
    double last = -std::numeric_limits<double>::infinity();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const double x = mz[i];
        if (x < last) {
            window = static_cast<std::size_t>(
                std::lower_bound(upper.begin(), upper.end(), x) - upper.begin());
        } else {
            while (window < count && upper[window] < x) ++window;
        }
        if (x == x) last = x;
        // Written whether kept or not (kept <= i): which peaks of a spectrum
        // lie in windows follows no pattern that a branch would predict.
        mz[kept] = x;
        intensity[kept] = intensity[i];
        kept += window < count && lower[window] <= x;
    }
    return kept;
}

}  // namespace reader
}  // namespace quelvarine

#endif

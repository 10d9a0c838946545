// A spectrum's rows in the order in which a window takes its peaks: by
// m/z, rows of equal m/z in the order of their rows. No R API: plain
// pointers.
#ifndef QUELVARINE_READER_ORDERED_PEAKS_H
#define QUELVARINE_READER_ORDERED_PEAKS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "../peaks.h"

namespace quelvarine {
namespace reader {

// One spectrum's first two columns, `rows` values each.
struct SpectrumColumns {
    const double* mz;
    const double* intensity;
    Index rows;
};

// The rows of a spectrum in the order of the windows' peaks, without the
// rows whose m/z is NaN: the whole spectrum when sorted, else copies.
class OrderedPeaks {
public:
    // Precondition: `peaks` outlives the use of what this gives. Returns
    // the work done, about a unit per row compared.
    Index arrange(const SpectrumColumns& peaks) {
        sorted_ = isNonDecreasing(peaks.mz, peaks.rows) &&
                  !(peaks.rows == 1 && std::isnan(peaks.mz[0]));
        if (sorted_) {
            mz_ = peaks.mz;
            intensity_ = peaks.intensity;
            rows_ = peaks.rows;
            return peaks.rows;
        }
        order_.clear();
        for (Index k = 0; k < peaks.rows; ++k) {
            if (!std::isnan(peaks.mz[k])) order_.push_back(k);
        }
        const double* mz = peaks.mz;
        std::stable_sort(order_.begin(), order_.end(),
                         [mz](Index a, Index b) { return mz[a] < mz[b]; });
        sortedMz_.resize(order_.size());
        sortedIntensity_.resize(order_.size());
        for (std::size_t k = 0; k < order_.size(); ++k) {
            sortedMz_[k] = peaks.mz[order_[k]];
            sortedIntensity_[k] = peaks.intensity[order_[k]];
        }
        mz_ = sortedMz_.data();
        intensity_ = sortedIntensity_.data();
        rows_ = static_cast<Index>(order_.size());
        return peaks.rows * static_cast<Index>(std::log2(static_cast<double>(peaks.rows) + 1) + 1);
    }

    const double* mz() const { return mz_; }
    const double* intensity() const { return intensity_; }
    Index rows() const { return rows_; }
    // Each peak's row in its spectrum, or null when they increase.
    const Index* row() const { return sorted_ ? nullptr : order_.data(); }

private:
    bool sorted_ = true;
    const double* mz_ = nullptr;
    const double* intensity_ = nullptr;
    Index rows_ = 0;
    std::vector<Index> order_;
    std::vector<double> sortedMz_;
    std::vector<double> sortedIntensity_;
};

}  // namespace reader
}  // namespace quelvarine

#endif

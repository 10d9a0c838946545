// "sum" and "max" of every window in every spectrum: the spectra x windows
// matrices of intensity and m/z, filled one spectrum at a time. No R API:
// plain pointers.
//
// A peak lies in window q when lower[q] <= mz <= upper[q]; a NaN m/z lies
// in no window, nor, the bounds being finite, an infinite one. A window's
// peaks are taken in the order of their m/z, rows of equal m/z in the order
// of their rows (windowValues.h gives its value from them). A sorted
// spectrum holds each window's peaks as a range of its rows; the rows of
// any other spectrum are put in that order first, in scratch space that
// lives from spectrum to spectrum.
#ifndef QUELVARINE_READER_WINDOW_TRACES_H
#define QUELVARINE_READER_WINDOW_TRACES_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <vector>

#include "../sortedLookup.h"
#include "interruption.h"
#include "windowValues.h"

namespace quelvarine {
namespace reader {

// One spectrum's first two columns, `rows` values each.
struct SpectrumColumns {
    const double* mz;
    const double* intensity;
    Index rows;
};

enum class WindowMethod { sum, max };

// The windows, as given, with the orders in which their bounds are looked
// up. Preconditions: the bounds are finite and no bound is NaN.
class WindowSet {
public:
    WindowSet(const double* lower, const double* upper, const Index count)
        : lower_(lower, lower + count), above_(count), byLower_(count), byUpper_(count) {
        // A peak lies at or below upper[q] when it lies below the double
        // after it, so that both bounds are looked up as the first row not
        // below a value.
        for (Index q = 0; q < count; ++q) {
            above_[q] = std::nextafter(upper[q], std::numeric_limits<double>::infinity());
        }
        std::iota(byLower_.begin(), byLower_.end(), Index(0));
        std::iota(byUpper_.begin(), byUpper_.end(), Index(0));
        std::stable_sort(byLower_.begin(), byLower_.end(),
                         [this](Index a, Index b) { return lower_[a] < lower_[b]; });
        std::stable_sort(byUpper_.begin(), byUpper_.end(),
                         [this](Index a, Index b) { return above_[a] < above_[b]; });
    }

    Index count() const { return static_cast<Index>(lower_.size()); }

    // The rows [first[q], end[q]) of `mz` in window q, for every q. Precondition: mz non-decreasing without NaN. The bounds
    // are taken in increasing order, each found from the one before: by a
    // walk over the rows where there are few rows per window, as the
    // search decides (walkPays()), else galloping.
    void locate(const double* mz, const Index rows, Index* first, Index* end) const {
        const bool walks = walkPays(rows, count());
        const auto next = [mz, rows, walks](Index from, const double bound) {
            if (!walks) return gallopLowerBound(mz, rows, from, bound);
            while (from < rows && mz[from] < bound) ++from;
            return from;
        };
        Index from = 0;
        for (const Index q : byLower_) {
            from = next(from, lower_[q]);
            first[q] = from;
        }
        from = 0;
        for (const Index q : byUpper_) {
            from = next(from, above_[q]);
            end[q] = std::max(from, first[q]);
        }
    }

private:
    std::vector<double> lower_;
    std::vector<double> above_;
    std::vector<Index> byLower_;
    std::vector<Index> byUpper_;
};

// Where the values go: spectra x windows matrices in column order, and
// what an empty window gets (`missing`, and `emptyMz[q]` for its m/z, or
// `notAvailable` when `emptyMz` is null) and an unknown one
// (`notAvailable` for both).
struct TraceCells {
    double* intensity;
    double* mz;
    Index spectra;
    double missing;
    const double* emptyMz;
    double notAvailable;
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

// Rows, windows and window peaks between two interrupt checks: a few
// milliseconds of work.
const Index windowWorkPerCheck = Index(1) << 22;

// Spends work and checks for an interrupt every windowWorkPerCheck of it.
class WorkBudget {
public:
    explicit WorkBudget(InterruptCheck& interrupts) : interrupts_(interrupts) {}
    void spend(const Index work) {
        left_ -= work;
        if (left_ <= 0) {
            left_ = windowWorkPerCheck;
            interrupts_.check();
        }
    }

private:
    InterruptCheck& interrupts_;
    Index left_ = windowWorkPerCheck;
};

// The values of one window from its peaks, which begin at `at`.
inline WindowValue windowValue(const OrderedPeaks& peaks, const WindowMethod method,
                               const Index at, const std::size_t count) {
    if (method == WindowMethod::sum) {
        return windowSum(peaks.mz() + at, peaks.intensity() + at, count);
    }
    const Index* row = peaks.row() == nullptr ? nullptr : peaks.row() + at;
    return windowMax(peaks.mz() + at, peaks.intensity() + at, row, count);
}

inline void writeCell(const TraceCells& cells, const Index cell, const Index window,
                      const WindowValue& value) {
    switch (value.state) {
    case WindowState::empty:
        cells.intensity[cell] = cells.missing;
        cells.mz[cell] = cells.emptyMz != nullptr ? cells.emptyMz[window] : cells.notAvailable;
        break;
    case WindowState::unknown:
        cells.intensity[cell] = cells.notAvailable;
        cells.mz[cell] = cells.notAvailable;
        break;
    case WindowState::known:
        cells.intensity[cell] = value.intensity;
        cells.mz[cell] = value.mz;
        break;
    }
}

// The spectra of a block: a window's cells of 8 spectra fill a cache line.
const Index blockSpectra = 8;

// Consecutive spectra whose cells are written together: a window's cells
// of a block lie side by side in the matrices, so that they are written a
// cache line at a time, not a cell a matrix column apart per spectrum.
class SpectrumBlock {
public:
    explicit SpectrumBlock(const WindowSet& windows)
        : windows_(windows),
          capacity_(blockSpectra),
          peaks_(static_cast<std::size_t>(capacity_)),
          first_(static_cast<std::size_t>(capacity_ * windows.count())),
          end_(first_.size()) {}

    Index capacity() const { return capacity_; }

    // Takes in spectra [start, start + size) of `spectra`, size <=
    // capacity(), and finds their windows' peaks. Precondition: the
    // spectra outlive the block's use of them.
    void load(const SpectrumColumns* spectra, const Index start, const Index size,
              WorkBudget& budget) {
        start_ = start;
        size_ = size;
        for (Index b = 0; b < size; ++b) {
            OrderedPeaks& peaks = peaks_[static_cast<std::size_t>(b)];
            budget.spend(peaks.arrange(spectra[start + b]) + windows_.count());
            windows_.locate(peaks.mz(), peaks.rows(), first_.data() + b * windows_.count(),
                            end_.data() + b * windows_.count());
        }
    }

    // Writes the block's cells of every window.
    void fill(const WindowMethod method, const TraceCells& cells, WorkBudget& budget) const {
        const Index windowCount = windows_.count();
        for (Index q = 0; q < windowCount; ++q) {
            Index work = size_;
            const Index column = q * cells.spectra + start_;
            for (Index b = 0; b < size_; ++b) {
                const Index at = first_[b * windowCount + q];
                const std::size_t count = static_cast<std::size_t>(end_[b * windowCount + q] - at);
                writeCell(cells, column + b, q,
                          windowValue(peaks_[static_cast<std::size_t>(b)], method, at, count));
                work += static_cast<Index>(count);
            }
            budget.spend(work);
        }
    }

    // TRUE in `hits` (a spectra x windows matrix) where a window of the
    // block's spectra holds a peak.
    void markHits(int* hits, const Index spectra) const {
        const Index windowCount = windows_.count();
        for (Index q = 0; q < windowCount; ++q) {
            for (Index b = 0; b < size_; ++b) {
                hits[q * spectra + start_ + b] =
                    end_[b * windowCount + q] > first_[b * windowCount + q];
            }
        }
    }

private:
    const WindowSet& windows_;
    const Index capacity_;
    std::vector<OrderedPeaks> peaks_;
    // first_[b * windows + q] and end_[...]: the rows of window q in
    // spectrum b of the block.
    std::vector<Index> first_;
    std::vector<Index> end_;
    Index start_ = 0;
    Index size_ = 0;
};

}  // namespace reader
}  // namespace quelvarine

#endif

// "sum" and "max" of every window in every spectrum: the spectra x windows
// matrices of intensity and m/z, filled a block of spectra at a time. No R
// API: plain pointers.
//
// A window's peaks (windowSet.h) are a range of a sorted spectrum's rows,
// or of the rows of any other spectrum once ordered (orderedPeaks.h);
// windowValues.h gives the window's value from them.
#ifndef QUELVARINE_READER_WINDOW_TRACES_H
#define QUELVARINE_READER_WINDOW_TRACES_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "interruption.h"
#include "orderedPeaks.h"
#include "windowSet.h"
#include "windowValues.h"

namespace quelvarine {
namespace reader {

enum class WindowMethod { sum, max };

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
    // Most windows hold no peak or one: their values without the call.
    if (count <= 1) return fewPeaks(peaks.mz() + at, peaks.intensity() + at, count);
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

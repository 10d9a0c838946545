// Serving targets from an unsorted spectrum through the order of its rows:
// the rows are ordered by (m/z, row) once, then each target is looked up in
// that order and the lowest original row among the nearest is taken, as the
// plain rule would. The gaps between targets (targetGaps.h) serve most
// targets without it; this serves the few, far beyond the rows, for which
// distinct m/z round to one distance. No R API: plain pointers and
// std::vector scratch.
//
// Preconditions: the keys hold no NaN m/z (NaN rows never win and are left
// out before ordering), and a spectrum has fewer than INT_MAX rows.
#ifndef QUELVARINE_UNSORTED_ORDER_H
#define QUELVARINE_UNSORTED_ORDER_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "peaks.h"
#include "sortedLookup.h"

namespace quelvarine {
namespace {

// The smallest of values[from, to) for any number of such ranges, in
// O(log n) each: a bottom-up segment tree, built the first time it is asked.
// Precondition for query(): 0 <= from < to <= the count given to reset().
class RangeMinimum {
  public:
    void reset(const int* values, Index count) {
        values_ = values;
        count_ = count;
        built_ = false;
    }

    int query(Index from, Index to) {
        if (!built_) {
            build();
        }
        int smallest = INT_MAX;
        for (from += count_, to += count_; from < to; from /= 2, to /= 2) {
            if (from & 1) {
                smallest = std::min(smallest, tree_[from++]);
            }
            if (to & 1) {
                smallest = std::min(smallest, tree_[--to]);
            }
        }
        return smallest;
    }

  private:
    void build() {
        tree_.resize(static_cast<std::size_t>(2 * count_));
        std::copy(values_, values_ + count_, tree_.begin() + count_);
        for (Index node = count_ - 1; node > 0; --node) {
            tree_[node] = std::min(tree_[2 * node], tree_[2 * node + 1]);
        }
        built_ = true;
    }

    const int* values_ = nullptr;
    Index count_ = 0;
    bool built_ = false;
    std::vector<int> tree_;
};

// The same choice on an unsorted spectrum, through `order`: the rows with a
// non-NaN m/z, sorted by m/z and, among equal m/z, by row; `sortedMz`, their
// m/z in that order. As on sorted rows, the distance does not increase up to
// the split and does not decrease from it, so all positions at the smallest
// distance form one stretch on each side of the split, and the candidate is
// the lowest original row of the stretches that hold the smallest distance.
// A stretch of one m/z starts with its lowest row; one of several m/z (they
// round to the same distance) is handed to `lowest`. Either way the cost is
// logarithmic, however long the stretch.
// Preconditions: target finite, order not empty, `lowest` reset to order.
inline Index settleOrdered(const int* order, const double* sortedMz,
                           Index count, Index split, double target,
                           RangeMinimum& lowest) {
    const bool hasLeft = split > 0;
    const bool hasRight = split < count;
    const double leftDistance =
        hasLeft ? distance(sortedMz[split - 1], target) : 0.0;
    const double rightDistance =
        hasRight ? distance(sortedMz[split], target) : 0.0;
    const double smallest = !hasLeft    ? rightDistance
                            : !hasRight ? leftDistance
                                        : std::min(leftDistance, rightDistance);
    Index best = INT_MAX;
    if (hasLeft && leftDistance == smallest) {
        const Index last = split - 1;
        const Index first =
            last > 0 && distance(sortedMz[last - 1], target) == smallest
                ? firstWithin(sortedMz, 0, last, target, smallest)
                : last;
        best = sortedMz[first] == sortedMz[last] ? order[first]
                                                 : lowest.query(first, split);
    }
    if (hasRight && rightDistance == smallest) {
        const Index next = split + 1;
        const Index end =
            next < count && distance(sortedMz[next], target) == smallest
                ? firstBeyond(sortedMz, next, count, target, smallest)
                : next;
        const Index right = sortedMz[split] == sortedMz[end - 1]
                                ? order[split]
                                : lowest.query(split, end);
        best = std::min(best, right);
    }
    return best;
}

struct RowKey {
    double mz;
    int row;
};

// Among equal m/z the lower row comes first, so that a run of equal m/z
// starts with the row the linear rule would pick.
inline bool lessMzRow(const RowKey& a, const RowKey& b) {
    return a.mz < b.mz || (a.mz == b.mz && a.row < b.row);
}

// Sorts short runs in place; runs are short after bucketing.
inline void insertionSort(RowKey* begin, RowKey* end) {
    for (RowKey* i = begin + 1; i < end; ++i) {
        const RowKey moving = *i;
        RowKey* j = i;
        while (j > begin && lessMzRow(moving, *(j - 1))) {
            *j = *(j - 1);
            --j;
        }
        *j = moving;
    }
}

struct SortScratch {
    std::vector<RowKey> buffer;
    std::vector<std::uint32_t> bucket;
    std::vector<std::size_t> bucketEnd;
};

// Below this many keys a comparison sort beats the bucket passes. Buckets
// up to insertionSortMaximum keys are sorted by insertion, longer ones by
// std::sort. Both come from the time when every unsorted spectrum with
// many targets was ordered; now that ordering serves only far targets,
// they were not measured again.
const std::size_t spreadSortMinimum = 64;
const std::size_t insertionSortMaximum = 32;

// Sorts keys without NaN by m/z and, among equal m/z, by row. Rows are
// spread into as many buckets as there are rows by linear interpolation
// between `lowest` and `highest`, the extremes of the finite m/z, then each
// bucket is sorted by comparison. The bucket of a value never decreases as
// the value grows (subtraction, scaling and truncation are all monotone), so
// the buckets come out in order; m/z spread over a range, as in real
// spectra, leave about one row per bucket and the sort linear.
inline void spreadSort(std::vector<RowKey>& keys, double lowest,
                       double highest, SortScratch& scratch) {
    const std::size_t count = keys.size();
    const double span = highest - lowest;
    if (count < spreadSortMinimum || count > UINT32_MAX || !(span > 0) ||
        !std::isfinite(span)) {
        std::sort(keys.begin(), keys.end(), lessMzRow);
        return;
    }
    const double scale = static_cast<double>(count) / span;
    const double limit = static_cast<double>(count);
    const std::uint32_t lastBucket = static_cast<std::uint32_t>(count - 1);
    std::vector<std::uint32_t>& bucket = scratch.bucket;
    std::vector<std::size_t>& end = scratch.bucketEnd;
    bucket.resize(count);
    end.assign(count + 1, 0);
    for (std::size_t j = 0; j < count; ++j) {
        // Infinities land in the first or last bucket; the comparison also
        // keeps the conversion to an integer in range.
        const double position = (keys[j].mz - lowest) * scale;
        const std::uint32_t b =
            !(position < limit)
                ? lastBucket
                : (position > 0 ? static_cast<std::uint32_t>(position) : 0);
        bucket[j] = b;
        ++end[b + 1];
    }
    for (std::size_t b = 1; b <= count; ++b) {
        end[b] += end[b - 1];
    }
    std::vector<RowKey>& sorted = scratch.buffer;
    sorted.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        sorted[end[bucket[j]]++] = keys[j];
    }
    keys.swap(sorted);
    // Each end[b] has moved on to the end of bucket b.
    std::size_t begin = 0;
    for (std::size_t b = 0; b < count; ++b) {
        const std::size_t stop = end[b];
        if (stop - begin > insertionSortMaximum) {
            std::sort(keys.begin() + begin, keys.begin() + stop, lessMzRow);
        } else if (stop - begin > 1) {
            insertionSort(keys.data() + begin, keys.data() + stop);
        }
        begin = stop;
    }
}

// Scratch reused from spectrum to spectrum for ordering unsorted rows.
struct OrderScratch {
    std::vector<RowKey> keys;
    SortScratch sort;
    std::vector<int> order;
    std::vector<double> sortedMz;
    RangeMinimum lowestRow;
};

// Ordering a spectrum's rows costs about `orderingCostPerRow` passes over
// them (keys, buckets, placement, the order and its m/z), counted as work
// for the interrupt poll. Rows are ordered only for the few targets that
// the gaps between targets cannot serve (see targetGaps.h).
const Index orderingCostPerRow = 8;

}  // namespace
}  // namespace quelvarine

#endif

// Nearest-peak trace search.
//
// For every target and every spectrum the candidate is the row whose m/z is
// nearest to the target under the rule of findMinIdx() applied to the
// distances |m/z - target| computed in double arithmetic: the first smallest
// distance wins, a NaN distance never wins, and a NaN distance in row 0 makes
// row 0 the candidate. The candidate is accepted when its m/z lies inside the
// target's inclusive window. Every faster path below returns exactly the row
// that rule returns.
//
// The file has three layers: the pure search on plain pointers (no R), the
// conversion of R values to peak matrices, and searchSpectra(), which ties
// them together spectrum by spectrum.

#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

int findMinIdx(double* values, int count) {
    int best = 0;
    for (int i = 1; i < count; ++i) {
        if (values[best] > values[i]) {
            best = i;
        }
    }
    return best;
}

namespace {

// ---------------------------------------------------------------------------
// Pure search: no R API below this line until the conversion section.

typedef std::ptrdiff_t Index;

inline double distance(double mz, double target) {
    return std::fabs(mz - target);
}

// A spectrum's first two columns. Row k's m/z is mz[k], its intensity
// intensity[k]; indices count from 0.
struct Peaks {
    const double* mz;
    const double* intensity;
    Index rows;
};

// The findMinIdx() rule without a distance array. Precondition: rows >= 1.
Index nearestLinear(const double* mz, Index rows, double target) {
    Index best = 0;
    double bestDistance = distance(mz[0], target);
    for (Index k = 1; k < rows; ++k) {
        const double d = distance(mz[k], target);
        if (bestDistance > d) {
            best = k;
            bestDistance = d;
        }
    }
    return best;
}

// True when mz is non-decreasing. For rows >= 2 this also rules out NaN,
// since every comparison with NaN is false. Branch-free within a block so the
// compiler can vectorise it; blocks allow an early exit on unsorted data.
bool isNonDecreasing(const double* mz, Index rows) {
    const Index block = 256;
    for (Index start = 0; start + 1 < rows; start += block) {
        const Index end = std::min(rows - 1, start + block);
        bool ordered = true;
        for (Index k = start; k < end; ++k) {
            ordered &= mz[k] <= mz[k + 1];
        }
        if (!ordered) {
            return false;
        }
    }
    return true;
}

// First position p in [from, rows) with !(mz[p] < target), or rows.
// Preconditions: mz non-decreasing without NaN, target not NaN, and every
// position before `from` holds a value below target. Exponential steps from
// `from`, so a run of ascending targets costs O(log gap) each.
Index gallopLowerBound(const double* mz, Index rows, Index from,
                       double target) {
    Index low = from;
    Index step = 1;
    while (low < rows && mz[low] < target) {
        const Index probe = step < rows - low ? low + step : rows;
        if (probe == rows || !(mz[probe] < target)) {
            return std::lower_bound(mz + low + 1, mz + probe, target) - mz;
        }
        low = probe;
        step *= 2;
    }
    return low;
}

// The row the linear rule picks, given split = the first position whose m/z
// is not below target. Preconditions: mz non-decreasing without NaN, target
// finite, rows >= 1.
//
// Rounding is monotone, so the distance does not increase over the rows
// before split (m/z < target) and does not decrease from split on. The
// smallest distance is therefore at split - 1 or at split; on a tie the
// earlier row wins. Rows before split - 1 can share its distance (equal m/z,
// or distinct m/z that round to the same distance); the linear rule takes
// the first of them, found by bisection since the distance is monotone there.
Index settleSorted(const double* mz, Index rows, Index split, double target) {
    if (split == 0) {
        return 0;
    }
    const Index left = split - 1;
    const double leftDistance = distance(mz[left], target);
    // Without a row at split nothing on the right can be nearer. The choice
    // between the two sides is a coin toss for the branch predictor, so it
    // is made with selects rather than branches.
    const double rightDistance =
        distance(mz[split < rows ? split : left], target);
    const bool takeRight = (split < rows) & (rightDistance < leftDistance);
    const bool runOnLeft =
        (!takeRight) & (left > 0) &
        (distance(mz[left > 0 ? left - 1 : 0], target) == leftDistance);
    if (!runOnLeft) {
        // split is left + 1: arithmetic, so no branch is compiled for it.
        return left + static_cast<Index>(takeRight);
    }
    // The first row in [0, left) whose distance is not above leftDistance.
    Index low = 0;
    Index high = left - 1;
    while (low < high) {
        const Index middle = low + (high - low) / 2;
        if (distance(mz[middle], target) > leftDistance) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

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

// First position in [low, high) whose distance is not above `limit`, or
// high. Precondition: the distance does not increase over [low, high).
Index firstWithin(const double* sortedMz, Index low, Index high,
                  double target, double limit) {
    while (low < high) {
        const Index middle = low + (high - low) / 2;
        if (distance(sortedMz[middle], target) > limit) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// First position in [low, high) whose distance is above `limit`, or high.
// Precondition: the distance does not decrease over [low, high).
Index firstBeyond(const double* sortedMz, Index low, Index high,
                  double target, double limit) {
    while (low < high) {
        const Index middle = low + (high - low) / 2;
        if (distance(sortedMz[middle], target) > limit) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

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
Index settleOrdered(const int* order, const double* sortedMz, Index count,
                    Index split, double target, RangeMinimum& lowest) {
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

// One target with its window and the two rows of the block buffer it fills;
// element `spectrum` of each belongs to that spectrum of the current block.
struct Target {
    double mz;
    double lower;
    double upper;
    double* mzOut;
    double* intensityOut;
};

// `ascending`: the finite targets by increasing m/z, the order in which a
// sorted spectrum serves them in one sweep. `nonFinite`: NaN and infinite
// targets, which always take the linear rule.
struct Targets {
    std::vector<Target> ascending;
    std::vector<Target> nonFinite;
};

Targets classifyTargets(const std::vector<Target>& all) {
    Targets targets;
    for (const Target& target : all) {
        (std::isfinite(target.mz) ? targets.ascending : targets.nonFinite)
            .push_back(target);
    }
    std::sort(targets.ascending.begin(), targets.ascending.end(),
              [](const Target& a, const Target& b) { return a.mz < b.mz; });
    return targets;
}

// Told about the work done (about one unit per row examined); may throw to
// abandon the search.
class WorkMeter {
  public:
    virtual void spend(Index work) = 0;

  protected:
    ~WorkMeter() = default;
};

inline void recordMissing(const Target& target, Index spectrum) {
    target.mzOut[spectrum] = target.mz;
    target.intensityOut[spectrum] = 0.0;
}

// Acceptance is data-dependent and unpredictable, so the values are picked
// by indexing rather than by a branch; the intensity is read either way.
inline void record(const Peaks& peaks, const Target& target, Index spectrum,
                   Index row) {
    const double found = peaks.mz[row];
    const int inside = (target.lower <= found) & (found <= target.upper);
    const double mz[2] = {target.mz, found};
    const double intensity[2] = {0.0, peaks.intensity[row]};
    target.mzOut[spectrum] = mz[inside];
    target.intensityOut[spectrum] = intensity[inside];
}

// Results are gathered for a block of spectra in a buffer laid out target
// by target, then copied to each target's vectors in runs. Writing straight
// into the vectors would touch one page per target and spectrum, which with
// many targets thrashes the TLB.
struct BlockBuffer {
    explicit BlockBuffer(Index targetCount)
        : length(lengthFor(targetCount)),
          values(static_cast<std::size_t>(2 * length * targetCount)) {}

    double* mzRow(Index q) { return values.data() + 2 * q * length; }
    double* intensityRow(Index q) { return mzRow(q) + length; }
    const double* mzRow(Index q) const {
        return values.data() + 2 * q * length;
    }
    const double* intensityRow(Index q) const { return mzRow(q) + length; }

    // Spectra per block: about a megabyte of buffer, at least a cache line
    // per row and no more than a page.
    static Index lengthFor(Index targetCount) {
        const Index perMegabyte =
            (Index(1) << 20) / (16 * std::max<Index>(targetCount, 1));
        return std::min<Index>(512, std::max<Index>(8, perMegabyte));
    }

    const Index length;
    std::vector<double> values;
};

// Where target q's block rows go: its "mz" and "intensity" vectors.
struct Destination {
    double* mz;
    double* intensity;
};

void flushBlock(const BlockBuffer& buffer,
                const std::vector<Destination>& destinations, Index start,
                Index count) {
    for (Index q = 0; q < static_cast<Index>(destinations.size()); ++q) {
        const double* mzRow = buffer.mzRow(q);
        const double* intensityRow = buffer.intensityRow(q);
        std::copy(mzRow, mzRow + count, destinations[q].mz + start);
        std::copy(intensityRow, intensityRow + count,
                  destinations[q].intensity + start);
    }
}

// ---- Ordering unsorted spectra ----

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
void insertionSort(RowKey* begin, RowKey* end) {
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

// Sorts keys without NaN by m/z and, among equal m/z, by row. Rows are spread into as many buckets as
// there are rows by linear interpolation between `lowest` and `highest`, the
// extremes of the finite m/z, then each bucket is sorted by comparison. The
// bucket of a value never decreases as the value grows (subtraction, scaling
// and truncation are all monotone), so the buckets come out in order; m/z
// spread over a range, as in real spectra, leave about one row per bucket
// and the sort linear.
void spreadSort(std::vector<RowKey>& keys, double lowest, double highest,
                SortScratch& scratch) {
    const std::size_t count = keys.size();
    const double span = highest - lowest;
    if (count < 64 || count > UINT32_MAX || !(span > 0) ||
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
        if (stop - begin > 32) {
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

// Ordering costs a few passes over the rows; the linear rule one pass per
// target.
bool orderingPays(Index rows, Index finiteTargets) {
    return finiteTargets * rows >= 8 * rows + 256;
}

// ---- Serving the targets of one spectrum ----

// First position p in [from, rows) with !(mz[p] < target), or rows, found by
// stepping. Same preconditions as gallopLowerBound(); with targets about as
// dense as rows, stepping through both together beats any search.
Index walkLowerBound(const double* mz, Index rows, Index from, double target) {
    // The usual gap between neighbouring targets is a row or two: count the
    // rows below target among the next four with independent comparisons
    // (sorted rows make the count the offset of the answer), and step on
    // only when all four are below.
    while (from + 4 <= rows) {
        const Index below = (mz[from] < target) + (mz[from + 1] < target) +
                            (mz[from + 2] < target) + (mz[from + 3] < target);
        from += below;
        if (below < 4) {
            return from;
        }
    }
    while (from < rows && mz[from] < target) {
        ++from;
    }
    return from;
}

void searchSorted(const Peaks& peaks, const Targets& targets, Index spectrum,
                  WorkMeter& meter) {
    const Index targetCount = static_cast<Index>(targets.ascending.size());
    const bool dense = 4 * targetCount >= peaks.rows;
    Index split = 0;
    for (const Target& target : targets.ascending) {
        split = dense ? walkLowerBound(peaks.mz, peaks.rows, split, target.mz)
                      : gallopLowerBound(peaks.mz, peaks.rows, split, target.mz);
        record(peaks, target, spectrum,
               settleSorted(peaks.mz, peaks.rows, split, target.mz));
    }
    meter.spend(peaks.rows + targetCount);
}

void searchOrdered(const Peaks& peaks, const Targets& targets, Index spectrum,
                   OrderScratch& scratch, WorkMeter& meter) {
    std::vector<RowKey>& keys = scratch.keys;
    keys.clear();
    double lowest = HUGE_VAL;
    double highest = -HUGE_VAL;
    for (Index k = 0; k < peaks.rows; ++k) {
        const double mz = peaks.mz[k];
        if (!std::isnan(mz)) {
            keys.push_back(RowKey{mz, static_cast<int>(k)});
            if (std::isfinite(mz)) {
                lowest = std::min(lowest, mz);
                highest = std::max(highest, mz);
            }
        }
    }
    spreadSort(keys, lowest, highest, scratch.sort);
    const Index count = static_cast<Index>(keys.size());
    scratch.order.resize(keys.size());
    scratch.sortedMz.resize(keys.size());
    for (Index j = 0; j < count; ++j) {
        scratch.order[j] = keys[j].row;
        scratch.sortedMz[j] = keys[j].mz;
    }
    const int* order = scratch.order.data();
    const double* sortedMz = scratch.sortedMz.data();
    scratch.lowestRow.reset(order, count);
    Index split = 0;
    for (const Target& target : targets.ascending) {
        split = gallopLowerBound(sortedMz, count, split, target.mz);
        record(peaks, target, spectrum,
               settleOrdered(order, sortedMz, count, split, target.mz,
                             scratch.lowestRow));
    }
    meter.spend(8 * peaks.rows +
                static_cast<Index>(targets.ascending.size()));
}

void searchLinear(const Peaks& peaks, const std::vector<Target>& targets,
                  Index spectrum, WorkMeter& meter) {
    for (const Target& target : targets) {
        record(peaks, target, spectrum,
               nearestLinear(peaks.mz, peaks.rows, target.mz));
        meter.spend(peaks.rows);
    }
}

// Serves every target from one spectrum.
void searchSpectrum(const Peaks& peaks, const Targets& targets,
                    Index spectrum, OrderScratch& scratch, WorkMeter& meter) {
    const Index finiteCount = static_cast<Index>(targets.ascending.size());
    if (peaks.rows == 0) {
        for (const Target& target : targets.ascending) {
            recordMissing(target, spectrum);
        }
        for (const Target& target : targets.nonFinite) {
            recordMissing(target, spectrum);
        }
        meter.spend(finiteCount +
                    static_cast<Index>(targets.nonFinite.size()));
        return;
    }
    // Against a NaN or infinite target every distance is NaN or infinite, so
    // no row is ever strictly nearer than row 0.
    for (const Target& target : targets.nonFinite) {
        record(peaks, target, spectrum, 0);
    }
    meter.spend(static_cast<Index>(targets.nonFinite.size()));
    if (finiteCount == 0) {
        return;
    }
    // A NaN in row 0 makes row 0 the candidate for every target; a sorted
    // check would reject such a spectrum anyway, so it is taken first.
    if (peaks.rows == 1 || std::isnan(peaks.mz[0])) {
        for (const Target& target : targets.ascending) {
            record(peaks, target, spectrum, 0);
        }
        meter.spend(finiteCount);
    } else if (isNonDecreasing(peaks.mz, peaks.rows)) {
        searchSorted(peaks, targets, spectrum, meter);
    } else if (orderingPays(peaks.rows, finiteCount)) {
        searchOrdered(peaks, targets, spectrum, scratch, meter);
    } else {
        searchLinear(peaks, targets.ascending, spectrum, meter);
    }
}

// ---------------------------------------------------------------------------
// Conversion of R values. R errors (a failed allocation, a warning turned
// into an error) must not jump over C++ frames, so every R call that can
// raise one runs under Rcpp::unwindProtect, which turns the jump into an
// exception that the entry resumes once the C++ frames are gone.

SEXP coerceToDouble(void* value) {
    return Rf_coerceVector(static_cast<SEXP>(value), REALSXP);
}

// Expands an ALTREP vector (a compact sequence, say) in place.
SEXP materialise(void* value) {
    SEXP vector = static_cast<SEXP>(value);
    REAL(vector);
    return vector;
}

bool isCoercibleToDouble(SEXP value) {
    switch (TYPEOF(value)) {
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
        return true;
    default:
        return false;
    }
}

SEXP doubleStorage(SEXP value) {
    if (TYPEOF(value) != REALSXP) {
        if (!isCoercibleToDouble(value)) {
            throw Rcpp::not_compatible(
                "Not compatible with requested type: [type=%s; target=%s].",
                Rf_type2char(TYPEOF(value)), Rf_type2char(REALSXP));
        }
        return Rcpp::unwindProtect(&coerceToDouble, value);
    }
    if (DATAPTR_OR_NULL(value) == nullptr && XLENGTH(value) > 0) {
        return Rcpp::unwindProtect(&materialise, value);
    }
    return value;
}

int checkedCount(R_xlen_t length, const char* argument) {
    if (length > INT_MAX) {
        Rcpp::stop("`%s` has %.0f elements; at most %d are supported.",
                   argument, static_cast<double>(length), INT_MAX);
    }
    return static_cast<int>(length);
}

// A list element as the first two columns of a peak matrix. `storage` keeps
// a coerced copy alive while the spectrum is searched; an element that is
// already double storage is kept alive by the list. Position is counted
// from 0 here and reported from 1, as R counts.
Peaks peakMatrix(SEXP element, Index position, Rcpp::RObject& storage) {
    SEXP values = doubleStorage(element);
    if (values != element) {
        storage = values;
    }
    if (!Rf_isMatrix(values)) {
        throw Rcpp::not_a_matrix();
    }
    const int* dims = INTEGER(Rf_getAttrib(values, R_DimSymbol));
    const Index rows = dims[0];
    if (dims[1] < 2) {
        Rcpp::stop(
            "Element %d of `spectra` has %d column(s); a peak matrix needs "
            "at least 2 (m/z, intensity).",
            static_cast<int>(position + 1), dims[1]);
    }
    const double* columns = REAL(values);
    return Peaks{columns, columns + rows, rows};
}

// Polls for a user interrupt about every few million rows examined. R's own
// check runs in place, so the caller's handlers see the interrupt (or a time
// limit's error) as they would in an R loop, and one that resumes lets the
// search go on. The check runs under unwindProtect: a handler that jumps
// instead unwinds the C++ frames as an exception, and the jump is resumed
// once they are gone.
class InterruptPoll : public WorkMeter {
  public:
    void spend(Index work) override {
        budget_ -= work;
        if (budget_ <= 0) {
            budget_ = interval;
            Rcpp::unwindProtect(&checkInterrupt, nullptr);
        }
    }

  private:
    static SEXP checkInterrupt(void*) {
        R_CheckUserInterrupt();
        return R_NilValue;
    }
    static const Index interval = Index(1) << 22;
    Index budget_ = interval;
};

struct TraceShape {
    R_xlen_t targets;
    R_xlen_t spectra;
};

// Allocates the unnamed trace list with one record per target, each a list
// of "mz" and "intensity", double vectors of one element per spectrum.
// Runs under unwindProtect: an allocation failure unwinds cleanly.
SEXP allocateTraces(void* data) {
    const TraceShape* shape = static_cast<const TraceShape*>(data);
    SEXP traces = PROTECT(Rf_allocVector(VECSXP, shape->targets));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("mz"));
    SET_STRING_ELT(names, 1, Rf_mkChar("intensity"));
    for (R_xlen_t q = 0; q < shape->targets; ++q) {
        SEXP trace = Rf_allocVector(VECSXP, 2);
        SET_VECTOR_ELT(traces, q, trace);
        SET_VECTOR_ELT(trace, 0, Rf_allocVector(REALSXP, shape->spectra));
        SET_VECTOR_ELT(trace, 1, Rf_allocVector(REALSXP, shape->spectra));
        Rf_setAttrib(trace, R_NamesSymbol, names);
    }
    UNPROTECT(2);
    return traces;
}

}  // namespace

namespace quelvarine {

// Double storage for any argument: doubles as they are, logical, integer,
// complex and raw vectors coerced, anything else rejected.
SEXP asDoubleStorage(SEXP value) { return doubleStorage(value); }

}  // namespace quelvarine

Rcpp::List searchSpectra(Rcpp::List spectra, Rcpp::NumericMatrix mzRange,
                         Rcpp::NumericVector targetMz) {
    const int targetCount = checkedCount(Rf_xlength(targetMz), "targetMz");
    if (targetCount == 0) {
        return Rcpp::List(0);
    }
    const int rangeRows = mzRange.nrow();
    const int rangeColumns = mzRange.ncol();
    if (rangeRows < targetCount || rangeColumns < 2) {
        Rcpp::stop(
            "`mzRange` is a %d x %d matrix; it needs at least one row per "
            "target (%d) and 2 columns (lower, upper bound).",
            rangeRows, rangeColumns, targetCount);
    }
    const int spectrumCount = checkedCount(Rf_xlength(spectra), "spectra");

    TraceShape shape = {targetCount, spectrumCount};
    const Rcpp::List traces(Rcpp::unwindProtect(&allocateTraces, &shape));

    const double* lower = REAL(mzRange);
    const double* upper = lower + rangeRows;
    BlockBuffer buffer(targetCount);
    std::vector<Target> all(targetCount);
    std::vector<Destination> destinations(targetCount);
    for (int q = 0; q < targetCount; ++q) {
        all[q] = Target{targetMz[q], lower[q], upper[q], buffer.mzRow(q),
                        buffer.intensityRow(q)};
        SEXP trace = VECTOR_ELT(traces, q);
        destinations[q] =
            Destination{REAL(VECTOR_ELT(trace, 0)), REAL(VECTOR_ELT(trace, 1))};
    }
    const Targets targets = classifyTargets(all);

    OrderScratch scratch;
    InterruptPoll poll;
    for (Index start = 0; start < spectrumCount; start += buffer.length) {
        const Index end = std::min<Index>(spectrumCount, start + buffer.length);
        for (Index i = start; i < end; ++i) {
            Rcpp::RObject storage;
            const Peaks peaks = peakMatrix(VECTOR_ELT(spectra, i), i, storage);
            searchSpectrum(peaks, targets, i - start, scratch, poll);
        }
        flushBlock(buffer, destinations, start, end - start);
    }
    return traces;
}

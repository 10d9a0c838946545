// Targets with their windows, the rule that records a found row or a
// miss, and the block buffer that gathers the results of a block of
// spectra before they are copied out. No R API: plain pointers.
#ifndef QUELVARINE_TARGET_BLOCK_H
#define QUELVARINE_TARGET_BLOCK_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "peaks.h"

namespace quelvarine {
namespace {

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

inline Targets classifyTargets(const std::vector<Target>& all) {
    Targets targets;
    for (const Target& target : all) {
        (std::isfinite(target.mz) ? targets.ascending : targets.nonFinite)
            .push_back(target);
    }
    std::sort(targets.ascending.begin(), targets.ascending.end(),
              [](const Target& a, const Target& b) { return a.mz < b.mz; });
    return targets;
}

inline void recordMissing(const Target& target, Index spectrum) {
    target.mzOut[spectrum] = target.mz;
    target.intensityOut[spectrum] = 0.0;
}

// Acceptance is data-dependent and unpredictable, so the values are picked
// by masking their bits rather than by a branch (which mispredicts) or by
// indexing a two-element array (whose store and reload stall the sweep);
// the intensity is read either way and its bits, NA's payload included,
// are copied unchanged.
inline void recordFound(const Target& target, Index spectrum, double found,
                        double intensity) {
    const bool inside = (target.lower <= found) & (found <= target.upper);
    const std::uint64_t keep = std::uint64_t(0) - std::uint64_t(inside);
    target.mzOut[spectrum] =
        fromBits((bitsOf(found) & keep) | (bitsOf(target.mz) & ~keep));
    target.intensityOut[spectrum] = fromBits(bitsOf(intensity) & keep);
}

inline void record(const Peaks& peaks, const Target& target, Index spectrum,
                   Index row) {
    recordFound(target, spectrum, peaks.mz[row], peaks.intensity[row]);
}

// Spectra per block: as many as fit a buffer of about a megabyte (two
// doubles per target and spectrum), so that the buffer stays in the
// second-level cache; at least a cache line of doubles per row, so that
// a row is written a whole line at a time; at most a page of doubles
// per row, beyond which a longer block saves no flushes worth having.
// Measured on 2,000 sorted spectra of 2,000 rows (AMD EPYC VM, R 4.2.2,
// -O2): a buffer of 256 KB instead of 1 MB costs the same within the
// machine's noise at 100, 500, 1,000 and 5,000 targets (17-19, 35-37,
// 41-44 and 194-209 ms), and so does a buffer laid out spectrum by
// spectrum. The bounds were measured on the same spectra at 10 and 100
// targets and on 200 of them at 20,000 targets: at most 128, 512 or 4,096
// spectra, and at least 1, 8 or 64, cost the same within the noise (7-8,
// 15-20 and 57-93 ms from run to run of one build), so they stay where the
// cache line and the page put them.
const Index blockBufferBytes = Index(1) << 20;
const Index minBlockSpectra = 8;
const Index maxBlockSpectra = 512;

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

    static Index lengthFor(Index targetCount) {
        const Index perBuffer =
            blockBufferBytes / (16 * std::max<Index>(targetCount, 1));
        // Copies, so that std::min() and std::max() bind their references
        // to objects rather than to the constants, which have no storage.
        const Index least = minBlockSpectra;
        const Index most = maxBlockSpectra;
        return std::min(most, std::max(least, perBuffer));
    }

    const Index length;
    std::vector<double> values;
};

// Where target q's block rows go: its "mz" and "intensity" vectors.
struct Destination {
    double* mz;
    double* intensity;
};

inline void flushBlock(const BlockBuffer& buffer,
                       const std::vector<Destination>& destinations,
                       Index start, Index count) {
    for (Index q = 0; q < static_cast<Index>(destinations.size()); ++q) {
        const double* mzRow = buffer.mzRow(q);
        const double* intensityRow = buffer.intensityRow(q);
        std::copy(mzRow, mzRow + count, destinations[q].mz + start);
        std::copy(intensityRow, intensityRow + count,
                  destinations[q].intensity + start);
    }
}

}  // namespace
}  // namespace quelvarine

#endif

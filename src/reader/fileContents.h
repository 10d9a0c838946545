// What a file holds, whatever the reading options keep: its mass spectra by
// level and polarity, with the precursors of each group, the spectra that are
// not mass spectra and the chromatograms, which the reader leaves out. When
// the options keep nothing of a file, this is what the user is told it has.
#ifndef QUELVARINE_READER_FILE_CONTENTS_H
#define QUELVARINE_READER_FILE_CONTENTS_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

// The mass spectra of one level and polarity, and the span of their
// precursors: the isolation windows where the file gives them, else the
// selected ion m/z; NaN when none has a precursor.
struct SpectrumGroup {
    int msLevel = absentInteger;
    Polarity polarity = Polarity::absent;
    double spectra = 0;
    double precursorLow = absentDouble;
    double precursorHigh = absentDouble;
};

class FileContents {
public:
    // Files of real instruments have a handful of levels and polarities; a
    // file that names more is told apart in this many groups, its other
    // spectra counted in `ungroupedSpectra`, so that the tally stays small
    // whatever the file says.
    static constexpr std::size_t maxGroups = 32;

    void noteSpectrum(const SpectrumRecord& spectrum, const bool massSpectrum) {
        if (!massSpectrum) {
            ++otherSpectra_;
            return;
        }
        SpectrumGroup* group = groupOf(spectrum.msLevel, spectrum.polarity);
        if (group == nullptr) {
            ++ungroupedSpectra_;
            return;
        }
        ++group->spectra;
        if (spectrum.msLevel == absentInteger || spectrum.msLevel < 2) return;
        const bool windowed = spectrum.isolationLower == spectrum.isolationLower &&
                              spectrum.isolationUpper == spectrum.isolationUpper;
        widen(*group, windowed ? spectrum.isolationLower : spectrum.precursorMz);
        widen(*group, windowed ? spectrum.isolationUpper : spectrum.precursorMz);
    }
    void noteChromatogram() { ++chromatograms_; }

    const std::vector<SpectrumGroup>& groups() const { return groups_; }
    double ungroupedSpectra() const { return ungroupedSpectra_; }
    double otherSpectra() const { return otherSpectra_; }
    double chromatograms() const { return chromatograms_; }

private:
    SpectrumGroup* groupOf(const int msLevel, const Polarity polarity) {
        const auto found = std::find_if(groups_.begin(), groups_.end(),
                                        [msLevel, polarity](const SpectrumGroup& group) {
                                            return group.msLevel == msLevel &&
                                                   group.polarity == polarity;
                                        });
        if (found != groups_.end()) return &*found;
        if (groups_.size() == maxGroups) return nullptr;
        SpectrumGroup group;
        group.msLevel = msLevel;
        group.polarity = polarity;
        groups_.push_back(group);
        return &groups_.back();
    }

    static void widen(SpectrumGroup& group, const double mz) {
        if (mz != mz) return;
        if (!(group.precursorLow <= mz)) group.precursorLow = mz;
        if (!(group.precursorHigh >= mz)) group.precursorHigh = mz;
    }

    std::vector<SpectrumGroup> groups_;
    double ungroupedSpectra_ = 0;
    double otherSpectra_ = 0;
    double chromatograms_ = 0;
};

}  // namespace reader
}  // namespace quelvarine

#endif

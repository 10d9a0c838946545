// One spectrum as the reader hands it on, the reading options, and the rules
// that both formats share: which spectra the options keep and what is
// computed from a spectrum's peaks.
#ifndef QUELVARINE_READER_SPECTRUM_RECORD_H
#define QUELVARINE_READER_SPECTRUM_RECORD_H

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelvarine {
namespace reader {

// The marks of a value that the file does not give; the entry turns them
// into R's NA.
constexpr int absentInteger = std::numeric_limits<int>::min();
constexpr double absentDouble = std::numeric_limits<double>::quiet_NaN();

enum class Polarity { absent, positive, negative };
enum class Representation { absent, centroid, profile };

struct SpectrumRecord {
    int index = 0;  // 1-based position among all spectra of the file
    std::string id;
    double rt = absentDouble;  // seconds
    int msLevel = absentInteger;
    Polarity polarity = Polarity::absent;
    Representation representation = Representation::absent;
    double precursorMz = absentDouble;
    double isolationLower = absentDouble;
    double isolationUpper = absentDouble;
    // An imaging file's pixel position.
    int x = absentInteger;
    int y = absentInteger;
    int z = absentInteger;
    std::vector<double> mz;
    std::vector<double> intensity;
    double tic = 0;
    double rmsIntensity = 0;
    double medianIntensity = 0;
    double basePeakMz = absentDouble;
    double basePeakIntensity = absentDouble;
};

struct ReadOptions {
    bool allLevels = true;
    std::vector<int> msLevels;  // read only when allLevels is false
    Polarity polarity = Polarity::absent;  // absent keeps every polarity
    double rtLower = -std::numeric_limits<double>::infinity();
    double rtUpper = std::numeric_limits<double>::infinity();
    double chunkPeaks = 1;
};

// A file that cannot be read as it claims; the message says what is wrong.
class ReadError : public std::runtime_error {
public:
    explicit ReadError(const std::string& message)
        : std::runtime_error(message) {}
};

// Called once the spectrum's level, polarity and time are known, before its
// arrays: a spectrum without a value that a filter asks about is left out.
bool passesFilters(const SpectrumRecord& spectrum, const ReadOptions& options);

// Precondition: mz and intensity have the same length. By the rules of
// peakSummary.h.
void summarisePeaks(SpectrumRecord& spectrum);

// Values that only an MS2 or higher spectrum has are dropped from an MS1
// one, whatever the file says.
void dropPrecursorOfMs1(SpectrumRecord& spectrum);

}  // namespace reader
}  // namespace quelvarine

#endif

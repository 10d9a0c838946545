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

#include "peakWindows.h"

namespace quelvarine {
namespace reader {

// The marks of a value that the file does not give; the entry turns them
// into R's NA.
constexpr int absentInteger = std::numeric_limits<int>::min();
constexpr double absentDouble = std::numeric_limits<double>::quiet_NaN();

class PeakStore;

// A spectrum's peaks in memory that a PeakStore lends: rows() m/z values,
// then rows() intensities. Given back to the store when dropped, so that
// the store holds only the peaks of spectra being read or handed out.
class PeakMatrix {
public:
    PeakMatrix() = default;
    PeakMatrix(PeakStore& store, std::size_t slot, double* values,
               std::size_t rows) noexcept
        : store_(&store), slot_(slot), values_(values), rows_(rows) {}
    PeakMatrix(PeakMatrix&& other) noexcept { take(other); }
    PeakMatrix& operator=(PeakMatrix&& other) noexcept {
        if (this != &other) {
            giveBack();
            take(other);
        }
        return *this;
    }
    PeakMatrix(const PeakMatrix&) = delete;
    PeakMatrix& operator=(const PeakMatrix&) = delete;
    ~PeakMatrix() { giveBack(); }

    bool held() const { return store_ != nullptr; }
    std::size_t slot() const { return slot_; }
    std::size_t rows() const { return rows_; }
    double* mz() const { return values_; }
    double* intensity() const { return values_ + rows_; }

private:
    void take(PeakMatrix& other) noexcept;
    void giveBack() noexcept;

    PeakStore* store_ = nullptr;
    std::size_t slot_ = 0;
    double* values_ = nullptr;
    std::size_t rows_ = 0;
};

// The memory that the reader's owner keeps the peaks in (R's, for the
// package), so that they are decoded where they stay instead of copied.
class PeakStore {
public:
    virtual ~PeakStore() = default;
    // Precondition: `rows` is bounded by the bytes that hold the values.
    // Throws std::bad_alloc, or ReadError for more rows than it can keep.
    virtual PeakMatrix allocate(std::size_t rows) = 0;
    virtual void release(std::size_t slot) noexcept = 0;
};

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
    PeakMatrix peaks;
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
    // A chunk closes after chunkPeaks peaks decoded or chunkSpectra
    // spectra, whichever comes first.
    double chunkSpectra = std::numeric_limits<double>::infinity();
    // The peaks handed on; the summaries are of all of a spectrum's peaks.
    MzWindows keptMz;
};

// A file that cannot be read as it claims; the message says what is wrong.
class ReadError : public std::runtime_error {
public:
    explicit ReadError(const std::string& message)
        : std::runtime_error(message) {}
};

// Throws ReadError for more rows than an R matrix of two columns holds,
// which is where the peaks end up.
void checkPeakRows(std::size_t rows);

// Called once the spectrum's level, polarity and time are known, before its
// arrays: a spectrum without a value that a filter asks about is left out.
bool passesFilters(const SpectrumRecord& spectrum, const ReadOptions& options);
// The filters of the levels and polarity alone: the spectra whose times
// the file's retention-time span is made of.
bool passesLevelAndPolarity(const SpectrumRecord& spectrum,
                            const ReadOptions& options);

// Precondition: the peaks are held. By the rules of peakSummary.h.
void summarisePeaks(SpectrumRecord& spectrum);

// Values that only an MS2 or higher spectrum has are dropped from an MS1
// one, whatever the file says.
void dropPrecursorOfMs1(SpectrumRecord& spectrum);

}  // namespace reader
}  // namespace quelvarine

#endif

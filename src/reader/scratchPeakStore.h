// Peaks decoded into the reader's own memory, for spectra of which only
// some peaks are kept (peakWindows.h): those are then copied to the
// owner's store, and the buffer serves the next spectrum. A buffer is lent
// to one spectrum at a time; nested scans of mzXML hold one each.
#ifndef QUELVARINE_READER_SCRATCH_PEAK_STORE_H
#define QUELVARINE_READER_SCRATCH_PEAK_STORE_H

#include <cstddef>
#include <deque>
#include <vector>

#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

class ScratchPeakStore : public PeakStore {
public:
    ScratchPeakStore() = default;
    ScratchPeakStore(const ScratchPeakStore&) = delete;
    ScratchPeakStore& operator=(const ScratchPeakStore&) = delete;

    PeakMatrix allocate(const std::size_t rows) override {
        checkPeakRows(rows);
        if (free_.empty()) {
            buffers_.emplace_back();
            // release() must not allocate: room for every buffer is kept.
            free_.reserve(buffers_.size());
            free_.push_back(buffers_.size() - 1);
        }
        const std::size_t slot = free_.back();
        std::vector<double>& buffer = buffers_[slot];
        buffer.resize(2 * rows);
        free_.pop_back();
        return PeakMatrix(*this, slot, buffer.data(), rows);
    }

    void release(const std::size_t slot) noexcept override {
        std::vector<double>& buffer = buffers_[slot];
        if (buffer.capacity() > keptCapacity) std::vector<double>().swap(buffer);
        free_.push_back(slot);
    }

private:
    // A buffer of up to a million values (8 MB) stays for the next spectrum;
    // a longer one is freed once its spectrum is done.
    static constexpr std::size_t keptCapacity = std::size_t(1) << 20;

    // A deque, so that lending a new buffer moves none of those lent.
    std::deque<std::vector<double>> buffers_;
    std::vector<std::size_t> free_;
};

}  // namespace reader
}  // namespace quelvarine

#endif

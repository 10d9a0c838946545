// The reader's peaks in R's memory: each spectrum's matrix is allocated
// once its number of peaks is known, and the reader decodes into it, so
// that the peaks are written once, where R keeps them.
//
// The matrices not yet handed out are kept in a list in the protected
// field of the reader's handle; a matrix leaves the list when the reader
// gives it back. Allocation runs under R_UnwindProtect (rUnwind.h): R's
// jump out of it (its error for a vector it cannot allocate, or an
// interrupt that a collection delivers) unwinds the reader's C++ frames
// as RJump, and the entry resumes it, so that no C++ frame is skipped and
// the interrupt is not taken for a lack of memory.
#ifndef QUELVARINE_READER_PEAK_STORE_ENTRY_H
#define QUELVARINE_READER_PEAK_STORE_ENTRY_H

#include <R.h>
#include <Rinternals.h>

#include <cstddef>

#include "rUnwind.h"
#include "spectrumRecord.h"

namespace quelvarine {
namespace reader {

class RPeakStore : public PeakStore {
public:
    // `handle` is the external pointer that owns the store; it keeps the
    // list of matrices alive. Allocations are made through `calls`, inside
    // a .Call.
    RPeakStore(SEXP handle, const RCalls& calls) : handle_(handle), calls_(calls) {}
    RPeakStore(const RPeakStore&) = delete;
    RPeakStore& operator=(const RPeakStore&) = delete;

    PeakMatrix allocate(std::size_t rows) override;
    void release(std::size_t slot) noexcept override;

    // The matrix of a held slot: a double matrix of two columns.
    SEXP matrixOf(std::size_t slot) const;
    // From here on matrices are no longer tracked: the handle is being
    // closed and the list goes with it.
    void detach() noexcept { detached_ = true; }

    // What the allocation under R_UnwindProtect does, on the store's
    // behalf: the matrix, kept in the list.
    SEXP allocateInR(int rows);

private:
    R_xlen_t used() const { return static_cast<R_xlen_t>(nextSlot_ - firstSlot_); }
    void makeRoom();

    SEXP handle_;
    const RCalls& calls_;
    SEXP pending_ = R_NilValue;
    // The slot of pending_'s first element, and the next slot to give out.
    std::size_t firstSlot_ = 0;
    std::size_t nextSlot_ = 0;
    bool detached_ = false;
};

}  // namespace reader
}  // namespace quelvarine

#endif

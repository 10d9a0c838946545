#include "peakStoreEntry.h"

namespace quelvarine {
namespace reader {

namespace {

// The list starts with room for a chunk of short spectra and doubles.
constexpr R_xlen_t firstListLength = 256;

struct Allocation {
    RPeakStore* store;
    int rows;
};

SEXP allocateMatrix(void* data) {
    const Allocation* const allocation = static_cast<const Allocation*>(data);
    return allocation->store->allocateInR(allocation->rows);
}

}  // namespace

// Slots given back at the front of the list are dropped first; the list
// grows only when it is full of held matrices.
void RPeakStore::makeRoom() {
    const R_xlen_t length = pending_ == R_NilValue ? 0 : XLENGTH(pending_);
    if (used() < length) return;
    R_xlen_t released = 0;
    while (released < used() && VECTOR_ELT(pending_, released) == R_NilValue) ++released;
    if (released > 0) {
        const R_xlen_t kept = used() - released;
        for (R_xlen_t i = 0; i < kept; ++i) {
            SET_VECTOR_ELT(pending_, i, VECTOR_ELT(pending_, i + released));
        }
        for (R_xlen_t i = kept; i < length; ++i) SET_VECTOR_ELT(pending_, i, R_NilValue);
        firstSlot_ += static_cast<std::size_t>(released);
        return;
    }
    SEXP longer = PROTECT(Rf_allocVector(VECSXP, length == 0 ? firstListLength : 2 * length));
    for (R_xlen_t i = 0; i < length; ++i) SET_VECTOR_ELT(longer, i, VECTOR_ELT(pending_, i));
    R_SetExternalPtrProtected(handle_, longer);
    pending_ = longer;
    UNPROTECT(1);
}

SEXP RPeakStore::allocateInR(const int rows) {
    makeRoom();
    SEXP matrix = Rf_allocMatrix(REALSXP, rows, 2);
    SET_VECTOR_ELT(pending_, used(), matrix);
    return matrix;
}

PeakMatrix RPeakStore::allocate(const std::size_t rows) {
    checkPeakRows(rows);
    Allocation allocation{this, static_cast<int>(rows)};
    SEXP matrix = calls_.call(allocateMatrix, &allocation);
    const std::size_t slot = nextSlot_++;
    return PeakMatrix(*this, slot, REAL(matrix), rows);
}

void RPeakStore::release(const std::size_t slot) noexcept {
    if (detached_ || slot < firstSlot_ || slot >= nextSlot_) return;
    SET_VECTOR_ELT(pending_, static_cast<R_xlen_t>(slot - firstSlot_), R_NilValue);
}

SEXP RPeakStore::matrixOf(const std::size_t slot) const {
    return VECTOR_ELT(pending_, static_cast<R_xlen_t>(slot - firstSlot_));
}

}  // namespace reader
}  // namespace quelvarine

// Conversion of R values for the search: double storage for arguments and
// list elements, a list element as a peak matrix, the trace list, and the
// interrupt poll. The only header here that uses R's API.
//
// R errors (a failed allocation, a warning turned into an error) must not
// jump over C++ frames, so every R call that can raise one runs under
// Rcpp::unwindProtect, which turns the jump into an exception that the
// entry resumes once the C++ frames are gone.
#ifndef QUELVARINE_R_VALUES_H
#define QUELVARINE_R_VALUES_H

#include <Rcpp.h>

#include <climits>

#include "peaks.h"
#include "targetBlock.h"

namespace quelvarine {
namespace {

inline SEXP coerceToDouble(void* value) {
    return Rf_coerceVector(static_cast<SEXP>(value), REALSXP);
}

// Expands an ALTREP vector (a compact sequence, say) in place.
inline SEXP materialise(void* value) {
    SEXP vector = static_cast<SEXP>(value);
    REAL(vector);
    return vector;
}

inline bool isCoercibleToDouble(SEXP value) {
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

inline SEXP doubleStorage(SEXP value) {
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

inline int checkedCount(R_xlen_t length, const char* argument) {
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
inline Peaks peakMatrix(SEXP element, Index position, Rcpp::RObject& storage) {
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
inline SEXP allocateTraces(void* data) {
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
}  // namespace quelvarine

#endif

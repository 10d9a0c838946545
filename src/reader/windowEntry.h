// The .Call entries of "sum" and "max" on peak matrices in memory or in a
// chunk of a file: the reader library registers them as "windowTraces"
// and "windowHits" (C_windowTraces and C_windowHits in R).
#ifndef QUELVARINE_READER_WINDOW_ENTRY_H
#define QUELVARINE_READER_WINDOW_ENTRY_H

#include <Rinternals.h>

extern "C" SEXP windowTracesEntry(SEXP peaks, SEXP lower, SEXP upper,
                                  SEXP targetMz, SEXP method, SEXP missing,
                                  SEXP labels);

extern "C" SEXP windowHitsEntry(SEXP peaks, SEXP lower, SEXP upper);

#endif

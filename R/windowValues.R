# "sum" and "max": the values of every window in every spectrum, and the
# cells whose windows hold a peak (windowHits(), which "nearest" asks for
# its cells that look like a peak sitting on its target). Both are computed
# by the reader's library (src/reader/windowTraces.h, with the rule of a
# window's value in src/reader/windowValues.h), a spectrum at a time,
# whatever the input: a list in memory, a chunk of it or of a file. Callers
# have checked the peaks and the windows (finite bounds, finiteWindows());
# nothing here raises an error about them.

# The intensity and m/z matrices (spectra x targets), their columns named by
# `labels`, with `missing` (and the target's m/z, or NA) where a window
# holds no peak.
windowValues <- function(peaks, lower, upper, method, targetMz, missing,
                         labels) {
  .Call(C_windowTraces$address, peaks, as.vector(lower, "double"),
        as.vector(upper, "double"), as.vector(targetMz, "double"), method,
        as.vector(missing, "double"), labels)
}

# TRUE for every spectrum and window (spectra x windows) that holds a peak.
windowHits <- function(peaks, lower, upper) {
  .Call(C_windowHits$address, peaks, as.vector(lower, "double"),
        as.vector(upper, "double"))
}

# Peers shared by the benchmark scripts, in the package's shape: one
# list(mz, intensity) per target, one value per spectrum.

# One match.closest call per spectrum with all targets, as a MALDIquant user
# would. Its tolerance is an absolute |target - peak| <= tolerance, which
# coincides with the package's [target - tol, target + tol] window except
# for rounding at the window edges and for which of two equidistant peaks is
# taken. match.closest needs a sorted table, so unsorted spectra are ordered
# first (stable, so equal m/z keep their original order).
match_closest_loop <- function(spectra, targetMz, tolerance) {
  nTargets <- length(targetMz)
  mzOut <- matrix(targetMz, nTargets, length(spectra))
  intensityOut <- matrix(0, nTargets, length(spectra))
  for (s in seq_along(spectra)) {
    mz <- spectra[[s]][, 1]
    intensity <- spectra[[s]][, 2]
    if (is.unsorted(mz)) {
      o <- order(mz)
      mz <- mz[o]
      intensity <- intensity[o]
    }
    hit <- MALDIquant::match.closest(targetMz, mz, tolerance = tolerance)
    ok <- !is.na(hit)
    mzOut[ok, s] <- mz[hit[ok]]
    intensityOut[ok, s] <- intensity[hit[ok]]
  }
  lapply(seq_len(nTargets), function(q) {
    list(mz = mzOut[q, ], intensity = intensityOut[q, ])
  })
}

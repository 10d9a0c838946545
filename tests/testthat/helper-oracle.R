# The rules in plain R: the references the package is compared with.

# The nearest-peak rule. For each target and spectrum the candidate is the
# first row with the smallest abs(mz - target), rows at a NaN distance never
# win, and a NaN distance in the first row makes the first row the
# candidate.
reference_row <- function(mz, target) {
  distance <- abs(mz - target)
  if (is.na(distance[1])) 1L else which.min(distance)
}

# The whole search on a list of numeric matrices; a spectrum without rows
# records the target and 0.
reference_traces <- function(spectra, mzRange, targetMz) {
  targetMz <- as.vector(targetMz, "double")
  mzRange <- matrix(as.vector(mzRange, "double"), nrow(mzRange))
  lapply(seq_along(targetMz), function(q) {
    target <- targetMz[q]
    picks <- vapply(spectra, function(peaks) {
      peaks <- matrix(as.vector(peaks, "double"), nrow(peaks))
      if (nrow(peaks) == 0L) {
        return(c(target, 0))
      }
      row <- reference_row(peaks[, 1], target)
      found <- peaks[row, 1]
      inside <- isTRUE(mzRange[q, 1] <= found && found <= mzRange[q, 2])
      if (inside) c(found, peaks[row, 2]) else c(target, 0)
    }, numeric(2))
    list(mz = unname(picks[1, ]), intensity = unname(picks[2, ]))
  })
}

# The "sum" and "max" rules in plain R, for the peaks of one window (m/z
# and intensities in the order of their rows): c(intensity, m/z). The peaks
# are taken in the order of their m/z, rows of equal m/z in their order; a
# missing intensity makes both NA; "max" takes the first row among equal
# intensities; "sum" adds the intensities one after the other in that order,
# with the m/z of referenceSumMz(). These are the digits the package gives.
referenceWindow <- function(mz, intensity, method) {
  if (anyNA(intensity)) {
    return(c(NA_real_, NA_real_))
  }
  if (method == "max") {
    best <- which.max(intensity)
    return(c(intensity[best], mz[best]))
  }
  order <- order(mz, method = "radix")
  mz <- mz[order]
  intensity <- intensity[order]
  c(Reduce(`+`, intensity), referenceSumMz(mz, intensity))
}

# The m/z of a sum in plain R, for the peaks of one window in the order of
# their m/z: the mean of the m/z weighted by the intensities times 2^-e,
# where 2^e <= the largest absolute intensity < 2^(e + 1), added up one
# peak after the other; the plain mean when that is not finite; one peak's
# own m/z; kept between the first and the last peak when the intensities
# have one sign.
referenceSumMz <- function(mz, intensity) {
  if (anyNA(intensity)) {
    return(NA_real_)
  }
  if (length(mz) == 1L) {
    return(mz)
  }
  largest <- max(abs(intensity))
  e <- 0
  if (is.finite(largest) && largest > 0) {
    e <- round(log2(largest))
    while (2^e > largest) e <- e - 1
    while (2^(e + 1) <= largest) e <- e + 1
  }
  # Scaling up is exact in any steps; 2^-e is no double below e = -1023.
  weight <- if (e >= -1023) intensity * 2^-e else intensity * 2^600 * 2^(-e - 600)
  centre <- Reduce(`+`, weight * mz) / Reduce(`+`, weight)
  if (!is.finite(centre)) {
    centre <- mean(mz)
  }
  if (all(intensity >= 0) || all(intensity <= 0)) {
    centre <- min(max(centre, mz[1]), mz[length(mz)])
  }
  centre
}


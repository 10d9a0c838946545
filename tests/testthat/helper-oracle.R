# The nearest-peak rule in plain R: the reference the package is compared
# with. For each target and spectrum the candidate is the first row with the
# smallest abs(mz - target), rows at a NaN distance never win, and a NaN
# distance in the first row makes the first row the candidate.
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

# The spectra table's own columns, without the details that every table
# carries after them (the level and the other facts of each spectrum, its
# tic and base peak), for the tests of what the input itself gives.
leadingColumns <- function(table) {
  table[setdiff(names(table), Quelvarine:::spectrumDetailNames)]
}

# The columns that a spectrum's peaks give in the spectra table.
summaryColumns <- c("tic", "rmsIntensity", "medianIntensity", "basePeakMz",
                    "basePeakIntensity")

# The summaries of each peak matrix, spectrum by spectrum in plain R: the
# sum, sqrt(mean(x^2)) and median() of the intensities; the m/z and
# intensity of which.max(), the first among equal ones; 0, 0, 0 and no base
# peak (NA) for an empty spectrum, NA for all five when an intensity is
# missing.
summaryOracle <- function(peaks) {
  rows <- lapply(peaks, function(p) {
    intensity <- as.double(p[, 2])
    if (length(intensity) == 0L) {
      return(c(0, 0, 0, NA, NA))
    }
    if (anyNA(intensity)) {
      return(rep(NA, 5L))
    }
    k <- which.max(intensity)
    c(sum(intensity), sqrt(mean(intensity^2)), median(intensity), p[k, 1],
      intensity[k])
  })
  values <- matrix(as.double(unlist(rows)), ncol = 5L, byrow = TRUE)
  setNames(lapply(1:5, function(column) values[, column]), summaryColumns)
}

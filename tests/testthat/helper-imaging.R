# A traces object built by hand in the layout extractTraces() returns, for
# testing the imaging functions on chosen values: `intensity` has one row
# per spectrum and one column per target; `x` and `y`, when given, become
# the pixel coordinates of the spectra.
imagingTraces <- function(intensity, x = NULL, y = NULL,
                          targetMz = 100 * seq_len(ncol(intensity)) + 0.05,
                          labels = as.character(signif(targetMz, 10)),
                          missing = 0) {
  intensity <- matrix(as.double(intensity), nrow = NROW(intensity),
                      dimnames = list(NULL, labels))
  nSpectra <- nrow(intensity)
  mz <- matrix(targetMz, nSpectra, length(targetMz), byrow = TRUE,
               dimnames = dimnames(intensity))
  spectra <- data.frame(spectrum = seq_len(nSpectra),
                        rt = rep(NA_real_, nSpectra))
  if (!is.null(x)) {
    spectra$x <- as.integer(x)
    spectra$y <- as.integer(y)
  }
  structure(list(
    intensity = intensity,
    mz = mz,
    targets = data.frame(label = labels, mz = targetMz,
                         mzLower = targetMz * (1 - 1e-5),
                         mzUpper = targetMz * (1 + 1e-5),
                         rtLower = -Inf, rtUpper = Inf),
    spectra = spectra,
    method = "nearest",
    missing = missing
  ), class = "quelvarineTraces")
}

# The plain placement: every spectrum's value written at its pixel, one
# spectrum at a time, on a grid of NA from the smallest to the largest x and y.
placeByHand <- function(values, x, y) {
  xs <- seq(min(x), max(x))
  ys <- seq(min(y), max(y))
  image <- array(NA_real_, c(length(xs), length(ys), ncol(values)),
                 dimnames = list(x = as.character(xs), y = as.character(ys),
                                 target = colnames(values)))
  for (s in seq_along(x)) {
    for (k in seq_len(ncol(values))) {
      image[x[s] - min(x) + 1, y[s] - min(y) + 1, k] <- values[s, k]
    }
  }
  image
}

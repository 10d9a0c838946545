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

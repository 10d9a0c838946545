#' Extract traces of target m/z values across spectra
#'
#' For every target m/z and every spectrum, finds the peak whose m/z is
#' nearest to the target. When that peak lies inside the target's m/z window
#' its m/z and intensity are recorded for the spectrum; otherwise the target
#' m/z and intensity 0 are recorded. The result is one trace per target: an
#' extracted ion chromatogram when the spectra are successive scans, an ion
#' image when they are pixels.
#'
#' The nearest peak is the row with the smallest distance `abs(mz - target)`
#' in double arithmetic. Among rows at the same distance the first row wins.
#' A row whose distance is `NaN` (a `NaN` or `NA` m/z) is never chosen, except
#' that a `NaN` distance in the first row makes the first row the candidate.
#' The window only accepts or rejects that single candidate: a peak inside the
#' window is not chosen when another peak outside it is nearer. Both bounds
#' are inclusive, and a `NaN` bound accepts nothing. A spectrum without rows
#' records the target m/z and intensity 0. Rows need not be sorted by m/z,
#' though sorted spectra are searched fastest.
#'
#' Arguments are taken as the native code takes them: logical, integer,
#' complex and raw values are coerced to double, anything else is an error,
#' and a `spectra` that is not a list goes through [as.list()].
#'
#' @section Interrupts, time limits and errors:
#' A long search checks for a user interrupt every few million rows, as an R
#' loop would: the interrupt reaches the caller's handlers there, a calling
#' handler that invokes the `"resume"` restart lets the search go on to its
#' full result, and a time limit set with [setTimeLimit()] ends the search
#' with R's own "reached elapsed time limit" error. Errors are conditions of
#' Rcpp's classes (for example `Rcpp::not_a_matrix`) whose `call` is `NULL`.
#'
#' @section Random numbers:
#' The search draws no random numbers, but each call brackets its work with
#' R's random-number state as Rcpp's entry points do (`GetRNGstate()` on the
#' way in, `PutRNGstate()` on the way out). A call therefore creates
#' `.Random.seed` in the global environment when none exists, and fails with
#' R's error about it when `.Random.seed` is corrupt.
#'
#' @param spectra `list` of peak matrices, one per spectrum: numeric matrices
#'   with the m/z in the first column and the intensity in the second (further
#'   columns are ignored). A data frame is taken as the list of its columns.
#' @param mzRange `numeric` matrix with one row per target (at least as many
#'   rows as `targetMz` has elements) and two columns: the lower and the upper
#'   bound of the accepted m/z window of each target.
#' @param targetMz `numeric` vector of target m/z values.
#' @return An unnamed `list` with one element per target, in target order.
#'   Each element is a `list` of two `numeric` vectors, `mz` and `intensity`,
#'   with one value per spectrum, in the order of `spectra`.
#' @export
#' @examples
#' spectra <- list(
#'   cbind(mz = c(100.1, 150.0, 200.2), intensity = c(10, 20, 30)),
#'   cbind(mz = c(99.8, 150.4, 201.0), intensity = c(11, 21, 31))
#' )
#' targets <- c(100, 200)
#' windows <- cbind(targets - 0.5, targets + 0.5)
#' searchSpectra(spectra, windows, targets)
searchSpectra <- function(spectra, mzRange, targetMz) {
  .Call(`_Quelvarine_searchSpectra`, spectra, mzRange, targetMz)
}

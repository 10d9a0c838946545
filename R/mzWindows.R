#' Build m/z windows from target m/z values and a tolerance
#'
#' Turns target m/z values and a mass tolerance into the window matrix that
#' [searchSpectra()] takes as `mzRange`. The half-width of the window of each
#' target is `targetMz * ppm / 1e6 + da`, so a relative tolerance in parts
#' per million, an absolute tolerance in daltons, or the sum of both can be
#' given.
#'
#' @param targetMz `numeric` vector of target m/z values, all positive and
#'   finite.
#' @param ppm `numeric(1)` or `numeric` with one value per target: the
#'   relative tolerance in parts per million. Non-negative and finite.
#' @param da `numeric(1)` or `numeric` with one value per target: the
#'   absolute tolerance in daltons (m/z units). Non-negative and finite.
#' @return A `numeric` matrix with one row per target and the columns
#'   `lower` and `upper`: `targetMz` minus and plus the half-width. Names of
#'   `targetMz`, if any, become the row names.
#' @seealso [searchSpectra()], which takes the result as `mzRange`.
#' @export
#' @examples
#' targets <- c(195.0877, 609.2807)
#' mzWindows(targets, ppm = 10)
#' mzWindows(targets, da = 0.01)
#' mzWindows(targets, ppm = c(5, 20), da = 0.002)
mzWindows <- function(targetMz, ppm = 0, da = 0) {
  call <- sys.call()
  checkTargets(targetMz, call)
  checkTolerance(ppm, "ppm", length(targetMz), call)
  checkTolerance(da, "da", length(targetMz), call)
  targets <- as.vector(targetMz, "double")
  halfWidth <- targets * as.vector(ppm, "double") / 1e6 +
    as.vector(da, "double")
  windows <- cbind(lower = targets - halfWidth, upper = targets + halfWidth)
  rownames(windows) <- names(targetMz)
  windows
}

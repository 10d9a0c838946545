#' Plot traces
#'
#' Draws one line per target against the spectrum index or against a vector
#' such as the retention time of every spectrum, with base graphics and a
#' legend naming the targets.
#'
#' @inheritParams traceMatrix
#' @param x `NULL` or a `numeric` vector with one value per spectrum, for
#'   example the retention times; `NULL` plots against the spectrum index.
#' @param what `character(1)`: `"intensity"` or `"mz"`, as in
#'   [traceMatrix()].
#' @param labels `character` with one label per target for the legend, for
#'   example compound names; `NULL` labels the targets by their m/z.
#' @param col Colours, one per target or recycled; `NULL` picks one distinct
#'   colour per target.
#' @param lty,lwd Line types and widths, recycled over the targets.
#' @param legend `character(1)` position of the legend as understood by
#'   [graphics::legend()] (`"topright"`, `"topleft"`, ...), or `NULL` for no
#'   legend.
#' @param xlab,ylab,main `character(1)` axis labels and title.
#' @param ... Further arguments to [graphics::matplot()], such as `xlim` or
#'   `log`.
#' @return The plotted matrix, as from [traceMatrix()], invisibly.
#' @importFrom graphics legend matplot
#' @importFrom grDevices hcl
#' @export
#' @examples
#' spectra <- lapply(1:30, function(scan) {
#'   cbind(mz = c(100.0004, 200.0002),
#'         intensity = c(1e4 * dnorm(scan, 12, 3), 5e3 * dnorm(scan, 20, 4)))
#' })
#' targets <- c(100, 200)
#' traces <- searchSpectra(spectra, mzWindows(targets, ppm = 10), targets)
#' plotTraces(traces, targets)
#' plotTraces(traces, targets, x = seq(60, by = 2, length.out = 30),
#'            labels = c("first", "second"), xlab = "Retention time (s)")
plotTraces <- function(traces, targetMz, x = NULL,
                       what = c("intensity", "mz"), labels = NULL, col = NULL,
                       lty = 1, lwd = 1.5, legend = "topright",
                       xlab = if (is.null(x)) "Spectrum" else "Retention time",
                       ylab = if (what == "mz") "m/z" else "Intensity",
                       main = NULL, ...) {
  call <- sys.call()
  # The default label depends on whether `x` was given, so it is settled
  # before `x` is replaced by the spectrum index.
  force(xlab)
  what <- matchChoice(what, "what", c("intensity", "mz"), call)
  checkTraces(traces, targetMz, call)
  values <- traceColumns(traces, targetMz, what)
  if (ncol(values) == 0L || nrow(values) == 0L) {
    abortArgument("`traces` must hold at least one target and one spectrum to plot.",
                  call)
  }
  if (is.null(x)) {
    x <- seq_len(nrow(values))
  } else {
    checkNumericVector(x, "x", call, lengths = nrow(values),
                       lengthHint = sprintf("%d (one per spectrum)",
                                            nrow(values)))
  }
  if (is.null(labels)) {
    labels <- colnames(values)
  } else if (!is.character(labels) || length(labels) != ncol(values)) {
    abortArgument(sprintf(
      "`labels` must be a character vector with one label per target (%d), not %s of length %d.",
      ncol(values), describeValue(labels), length(labels)), call)
  }
  if (!is.null(legend) && (!is.character(legend) || length(legend) != 1L)) {
    abortArgument("`legend` must be a single position such as \"topright\", or NULL.",
                  call)
  }
  if (is.null(col)) {
    col <- distinctColours(ncol(values))
  }
  col <- rep_len(col, ncol(values))
  lty <- rep_len(lty, ncol(values))
  lwd <- rep_len(lwd, ncol(values))
  graphics::matplot(x, values, type = "l", col = col, lty = lty, lwd = lwd,
                    xlab = xlab, ylab = ylab, main = main, ...)
  if (!is.null(legend)) {
    graphics::legend(legend, legend = labels, col = col, lty = lty, lwd = lwd,
                     bty = "n", inset = 0.01)
  }
  invisible(values)
}

# Evenly spaced hues at equal chroma and luminance stay apart from one another
# and readable on white for any number of targets.
distinctColours <- function(n) {
  grDevices::hcl(h = seq(15, 375, length.out = n + 1L)[seq_len(n)], c = 90,
                 l = 50)
}

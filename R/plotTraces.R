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
#' @param col `NULL`, or a `character` or `integer` vector of colours,
#'   recycled over the targets; `NULL` picks one distinct colour per target.
#' @param lty,lwd `numeric` (or, for `lty`, `character`) line types and
#'   widths, recycled over the targets.
#' @param legend `character(1)` position of the legend as understood by
#'   [graphics::legend()] (`"topright"`, `"topleft"`, ...), or `NULL` for no
#'   legend.
#' @param xlab,ylab,main `character(1)` axis labels and title.
#' @param ... Further arguments to [graphics::matplot()], such as `xlim` or
#'   `log`. Unless `ylim` is given, the y axis of a plot with a legend
#'   reaches high enough above the highest value to keep the legend clear of
#'   the lines.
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
  extra <- list(...)
  # On a log scale the stretch would be of the wrong kind; leave it alone.
  logY <- !is.null(extra$log) && grepl("y", extra$log)
  if (!is.null(legend) && is.null(extra$ylim) && !logY) {
    extra$ylim <- roomForLegend(x, values, labels, legend, extra$xlim)
  }
  do.call(graphics::matplot,
          c(list(x, values, type = "l", col = col, lty = lty, lwd = lwd,
                 xlab = xlab, ylab = ylab, main = main), extra))
  if (!is.null(legend)) {
    graphics::legend(legend, legend = labels, col = col, lty = lty, lwd = lwd,
                     bty = "n", inset = 0.01)
  }
  invisible(values)
}

# A y range whose top leaves the lines that run under a legend at the top of
# the plot clear of it, or NULL when the default range already does. The box
# of graphics::legend() is estimated from the label widths before anything is
# drawn, so that the axes can be set up once.
roomForLegend <- function(x, values, labels, position, xlim) {
  if (!position %in% c("topright", "topleft", "top")) {
    return(NULL)
  }
  finite <- is.finite(values)
  if (!any(finite)) {
    return(NULL)
  }
  yRange <- range(values[finite])
  # matplot() widens each axis by 4% of its range on either side.
  xRange <- if (is.null(xlim)) range(x) else range(xlim)
  xLeft <- xRange[1] - 0.04 * diff(xRange)
  xSpan <- 1.08 * diff(xRange)
  charWidth <- graphics::par("cin")[1] * graphics::par("cex")
  width <- (max(graphics::strwidth(labels, units = "inches")) +
              4.5 * charWidth) / graphics::par("pin")[1] + 0.01
  # The inset of 1% plus a gap of 2% so that no line touches the last entry.
  height <- (length(labels) + 1) * graphics::par("csi") /
    graphics::par("pin")[2] + 0.03
  if (height >= 0.9) {
    return(NULL)
  }
  covered <- switch(position,
    topright = x >= xLeft + (1 - width) * xSpan,
    topleft = x <= xLeft + width * xSpan,
    top = abs(x - (xLeft + xSpan / 2)) <= width * xSpan / 2
  )
  under <- values[covered, , drop = FALSE]
  under <- under[is.finite(under)]
  if (length(under) == 0L) {
    return(NULL)
  }
  needed <- yRange[1] + (max(under) - yRange[1]) / (1.04 - 1.08 * height)
  if (needed <= yRange[2]) {
    return(NULL)
  }
  c(yRange[1], needed)
}

# Evenly spaced hues at equal chroma and luminance stay apart from one another
# and readable on white for any number of targets.
distinctColours <- function(n) {
  grDevices::hcl(h = seq(15, 375, length.out = n + 1L)[seq_len(n)], c = 90,
                 l = 50)
}

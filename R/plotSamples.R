# plot() of a traces object from several files: one panel per target, one
# line per sample, so that the samples can be compared. `relative` scales
# each sample's trace by its own highest intensity, which compares shapes
# and retention; the colours, line types and widths are per sample. The
# style and graphics arguments are checked as for the traces of one sample,
# and `extra` (the further graphics arguments) goes to the frame of every
# panel.
plotSamples <- function(x, relative, col, lty, lwd, legend, xlab, ylab, main,
                        extra, call) {
  spectra <- x$spectra
  samples <- unique(spectra$sample)
  nSamples <- length(samples)
  byRt <- !anyNA(spectra$rt)
  position <- if (byRt) spectra$rt else spectra$spectrum
  checkLineStyle(col, lty, lwd, legend, call)
  extra <- checkGraphicsArguments(extra, position, call)
  if (is.null(xlab)) {
    xlab <- if (byRt) "Retention time (s)" else "Spectrum"
  }
  if (is.null(ylab)) {
    ylab <- if (relative) "Relative intensity" else "Intensity"
  }
  col <- rep_len(as.vector(if (is.null(col)) distinctColours(nSamples) else col),
                 nSamples)
  lty <- rep_len(as.vector(lty), nSamples)
  lwd <- rep_len(as.vector(lwd), nSamples)
  logX <- isLogAxis(extra, "x")
  logY <- isLogAxis(extra, "y")
  targets <- x$targets
  nTargets <- nrow(targets)
  titles <- targetCaptions(targets)
  rows <- lapply(samples, function(sample) which(spectra$sample == sample))
  outerTop <- if (is.null(main)) 0 else 2
  layout <- grDevices::n2mfrow(nTargets)
  checkSamplePanelsFit(nTargets, outerTop, call)
  old <- graphics::par(mfrow = layout, mar = samplePanelMargins,
                       oma = c(0, 0, outerTop, 0))
  on.exit(graphics::par(old))
  frameArguments <- extra[setdiff(names(extra), c("xlim", "ylim"))]
  # The frame's graphics arguments last for its own call only; those that
  # shape lines are given to the lines as well, as matplot() gives them.
  lineArguments <- extra[intersect(names(extra), c("lend", "ljoin", "lmitre"))]
  shown <- if (logX) position[is.finite(position) & position > 0] else
    position[is.finite(position)]
  xlim <- if (is.null(extra[["xlim"]])) range(shown) else extra[["xlim"]]
  empty <- logical(nTargets)
  for (j in seq_len(nTargets)) {
    traces <- lapply(rows, function(r) {
      values <- x$intensity[r, j]
      if (relative) {
        finite <- values[is.finite(values)]
        highest <- if (length(finite) == 0L) NA_real_ else max(finite)
        if (!is.na(highest) && highest > 0) values <- values / highest
      }
      if (logY) {
        # Values of at most 0 leave gaps on a log axis, as NA does.
        values[!is.na(values) & values <= 0] <- NA
      }
      values
    })
    finite <- unlist(traces)
    finite <- finite[is.finite(finite)]
    empty[j] <- length(finite) == 0L
    ylim <- if (!is.null(extra[["ylim"]])) {
      extra[["ylim"]]
    } else if (empty[j]) {
      if (logY) c(1, 10) else c(0, 1)
    } else if (logY) {
      range(finite)
    } else {
      range(0, finite)
    }
    do.call(graphics::plot,
            c(list(xlim, ylim, type = "n", xlab = xlab, ylab = ylab,
                   main = titles[j], xlim = xlim, ylim = ylim),
              frameArguments))
    for (k in seq_len(nSamples)) {
      # A sample of one spectrum is a point, which a line would not show.
      do.call(graphics::lines,
              c(list(position[rows[[k]]], traces[[k]], col = col[k],
                     lty = lty[k], lwd = lwd[k],
                     type = if (length(rows[[k]]) == 1L) "p" else "l"),
                lineArguments))
    }
    if (j == 1L && !is.null(legend)) {
      graphics::legend(legend, legend = samples, col = col, lty = lty,
                       lwd = lwd, bty = "n", cex = 0.8)
    }
  }
  if (!is.null(main)) {
    graphics::mtext(main, outer = TRUE, font = 2)
  }
  if (any(empty)) {
    warnNothingToPlot("x", "intensity", logY, call,
                      panels = if (!all(empty)) titles[empty])
  }
  invisible(x$intensity)
}

# Margins of a panel of plotSamples(), in lines.
samplePanelMargins <- c(4, 4, 2.5, 1)

# graphics stops with "figure margins too large" when a panel has no room
# left inside its margins; the panels of many targets on a small device are
# refused before anything is drawn, with the number of targets that fit.
checkSamplePanelsFit <- function(nTargets, outerTop, call) {
  fits <- function(n) {
    all(panelRegion(grDevices::n2mfrow(n), samplePanelMargins, outerTop) >=
          smallestPanel)
  }
  if (fits(nTargets)) {
    return(invisible(TRUE))
  }
  device <- formatInches(graphics::par("din"))
  fitting <- Find(fits, rev(seq_len(nTargets - 1L)))
  if (is.null(fitting)) {
    abortArgument(sprintf(
      "`x` cannot be drawn on this device (%s): it is too small for one panel of traces with its axes; open a larger device.",
      device), call)
  }
  abortArgument(sprintf(
    "`x` holds %d targets, too many for their panels on this device (%s), where %d fit; plot fewer at a time, for example `plot(x[, 1:%d])`, or open a larger device.",
    nTargets, device, fitting, fitting), call)
}

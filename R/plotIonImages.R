# The pictures of ion images: plotIonImages() and the ion-image path of
# plot(), their layout of panels on the device, the colour scale of each
# image and its colour bar. The images themselves come from R/imaging.R.

#' Draw ion images
#'
#' Draws the ion image of each target of an imaging run, one panel per
#' target, with a colour bar of its intensity scale.
#'
#' Pixels are square, `x` runs to the right and `y` downwards, with the
#' first row at the top, as imaging software and the imzML format show a
#' raster. `NA` pixels (grid positions without a spectrum, or intensities
#' recorded as `NA`) are drawn in `naColour`, which the colour bar shows
#' apart from the ramp when the image has them; an intensity of 0 takes the
#' lowest colour of the ramp.
#'
#' The colour scale of each image runs from 0 (or the smallest intensity,
#' when it is below 0) to the `clip` quantile of its intensities above 0, so
#' that a few hot pixels do not wash out the rest; brighter pixels take the
#' top colour, and the colour bar ends in a point to show it. The quantile
#' is taken over the pixels where the ion was seen, so a rare ion keeps its
#' own scale. With `scale = "common"` all images share one scale, from the
#' quantile of all their intensities, so that their colours compare. `zlim`
#' sets the scale by hand for every image.
#'
#' An image whose intensities are all 0 (or `NA`) is drawn on the scale 0 to
#' 1, in the lowest colour of the ramp.
#'
#' Several targets are laid out as a grid of panels, `perPage` at most on a
#' page; more start new pages (on a screen device, after a prompt when `ask`
#' is `TRUE`). A page whose panels would leave each image less than half an
#' inch is refused, with the largest `perPage` that fits the device. A single
#' target is drawn in the current figure region, so it can take its place in
#' a layout set up with `par(mfrow = )`.
#'
#' `plot()` of traces with pixel coordinates calls this function, with the
#' same arguments by name (see [quelvarineTraces]). Line styles (`lty`,
#' `lwd`, `legend`, `relative`) and axis limits do not apply to ion images;
#' to show part of the images, subset the traces by pixel, for example
#' `traces[traces$spectra$x <= 20, ]`.
#'
#' @inheritParams ionImage
#' @param scale `character(1)`: `"panel"` for a colour scale per image,
#'   `"common"` for one scale shared by all images drawn.
#' @param clip `numeric(1)` greater than 0 and at most 1: the quantile of the
#'   intensities above 0 where the colour scale ends. `1` ends it at the
#'   largest intensity.
#' @param zlim `NULL`, or `numeric(2)`, increasing: the intensities of the
#'   lowest and the highest colour, for every image. It replaces `scale` and
#'   `clip`.
#' @param col `NULL`, or a `character` vector of at least two colours for
#'   the ramp, from low to high; `NULL` takes 256 colours of the perceptually
#'   uniform viridis ramp, from dark blue-purple through teal to yellow.
#' @param naColour `character(1)` colour of `NA` pixels.
#' @param perPage `numeric(1)`, a whole number of at least 1: the most
#'   images drawn on one page.
#' @param ask `NULL` or `logical(1)`: whether to prompt before a new page;
#'   `NULL` prompts when the images take more than one page of a screen
#'   device.
#' @param main `NULL`, `character(1)` or an expression: a title over the
#'   images of every page (over the image's own title for a single target).
#' @param xlab,ylab `NULL` for none, `character(1)` or an expression: the
#'   titles of the x and y axes of every image.
#' @param sparse `logical(1)`: `TRUE` draws a grid of more than 65,536
#'   cells that holds fewer than one pixel in 100, as for [ionImage()].
#' @return The images drawn, as from [ionImage()], invisibly.
#' @seealso [ionImage()] for the images as an array.
#' @export
#' @examples
#' run <- simulatedImaging
#' targets <- setNames(run$compounds$mz, run$compounds$name)
#' traces <- extractTraces(run$spectra, mz = targets, ppm = 20)
#' traces <- setCoordinates(traces, run$coordinates)
#' plotIonImages(traces)
#' plotIonImages(traces, "Imatinib", clip = 1)
#' plotIonImages(traces, c("Heme b", "PC(34:1)"), scale = "common")
#' plotIonImages(traces, "PC(34:1)", normalize = "tic")
plotIonImages <- function(traces, targets = NULL,
                          scale = c("panel", "common"), clip = 0.99,
                          zlim = NULL,
                          col = NULL,
                          naColour = "grey80", perPage = 6,
                          ask = NULL,
                          main = NULL, xlab = "x", ylab = "y",
                          sparse = FALSE,
                          normalize = c("none", "tic", "rms", "median")) {
  drawIonImages(traces, targets, scale, clip, zlim, col, naColour, perPage,
                ask = ask, main = main,
                xlab = xlab, ylab = ylab, sparse = sparse,
                normalize = normalize, call = sys.call())
}

# plotIonImages() and plot() of traces with pixel coordinates: errors are
# raised with `call`, the call the user made. `ask` NULL asks before a new
# page on a screen device.
drawIonImages <- function(traces, targets = NULL,
                          scale = c("panel", "common"), clip = 0.99,
                          zlim = NULL, col = NULL, naColour = "grey80",
                          perPage = 6, ask = NULL, main = NULL, xlab = "x",
                          ylab = "y", sparse = FALSE, normalize = "none",
                          call) {
  checkImagingTraces(traces, call)
  columns <- imageTargets(traces, targets, call)
  scale <- matchChoice(scale, "scale", c("panel", "common"), call)
  checkNumericVector(clip, "clip", call, lengths = 1L, lengthHint = "1",
                     minimum = 0, strict = TRUE)
  if (clip > 1) {
    abortArgument(sprintf("`clip` must be at most 1 (a quantile), not %s.",
                          format(clip)), call)
  }
  if (!is.null(zlim)) {
    checkNumericVector(zlim, "zlim", call, lengths = 2L, lengthHint = "2")
    if (zlim[1] >= zlim[2]) {
      abortArgument(sprintf(
        "`zlim` must be increasing (lowest, highest), not %s, %s.",
        format(zlim[1]), format(zlim[2])), call)
    }
  }
  if (is.null(col)) {
    col <- viridis(256)
  }
  checkColours(col, call)
  if (length(col) < 2L) {
    abortArgument(sprintf(
      "`col` must hold at least two colours for a ramp, not %d.",
      length(col)), call)
  }
  checkColours(naColour, call, "naColour")
  if (length(naColour) != 1L) {
    abortArgument(sprintf("`naColour` must be one colour, not %d.",
                          length(naColour)), call)
  }
  checkNumericVector(perPage, "perPage", call, lengths = 1L,
                     lengthHint = "1", minimum = 1)
  checkWholePositions(perPage, "perPage", call, lowest = 1L)
  nPages <- ceiling(length(columns) / perPage)
  if (is.null(ask)) {
    ask <- nPages > 1L && grDevices::dev.interactive()
  }
  if (!is.logical(ask) || length(ask) != 1L || is.na(ask)) {
    abortArgument(sprintf("`ask` must be TRUE or FALSE, not %s.",
                          describeValue(ask)), call)
  }
  checkTitles(list(main = main, xlab = xlab, ylab = ylab), call)
  checkSparse(sparse, call)
  grid <- pixelGrid(traces, call, sparse)
  images <- placeOnGrid(imageValues(traces, "intensity", normalize, call),
                        columns, grid)
  if (length(columns) == 0L) {
    warning(simpleWarning("`targets` selects no target; nothing is drawn.",
                          call))
    return(invisible(images))
  }
  limits <- colourLimits(images, scale, clip, zlim)
  titles <- targetCaptions(traces$targets[columns, , drop = FALSE])

  single <- length(columns) == 1L
  # A title over the panels takes an outer margin on every page; over a
  # single image, which keeps to its place in the user's layout, it takes
  # more room in the image's own top margin.
  mar <- imageMargins
  if (single && !is.null(main)) {
    mar[3] <- mar[3] + singleTitleLines
  }
  outerTop <- if (single || is.null(main)) 0 else outerTitleLines
  layout <- if (!single) {
    panelLayout(min(length(columns), perPage), length(grid$x),
                length(grid$y), outerTop)
  }
  checkImagePanelsFit(single, layout, mar, outerTop,
                      min(length(columns), perPage), grid, call)
  old <- if (single) {
    graphics::par(mar = mar)
  } else {
    graphics::par(mfrow = layout, mar = mar, oma = c(0, 0, outerTop, 0))
  }
  on.exit(graphics::par(old), add = TRUE)
  if (ask) {
    oldAsk <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(oldAsk), add = TRUE)
  }
  for (k in seq_along(columns)) {
    drawIonImage(images[, , k], grid, limits[k, ], col, naColour, titles[k],
                 xlab, ylab)
    if (!is.null(main)) {
      if (single) {
        graphics::title(main = main, line = imageMargins[3] - 0.2, font.main = 2)
      } else if ((k - 1L) %% perPage == 0L) {
        graphics::mtext(main, outer = TRUE, font = 2, line = 0.5)
      }
    }
  }
  invisible(images)
}

# Lines of margin for a title over a single image, and of outer margin for
# a title over a page of panels.
singleTitleLines <- 1.2
outerTitleLines <- 2

# graphics stops with "figure margins too large" when a panel has no room
# left inside its margins. Such layouts are refused before anything is
# drawn: a page of panels with the number of images that would fit, a
# single image (drawn in the current figure region) with the room it has.
checkImagePanelsFit <- function(single, layout, mar, outerTop, nShown, grid,
                                call) {
  if (single) {
    region <- graphics::par("fin") - c(sum(mar[c(2, 4)]), sum(mar[c(1, 3)])) *
      graphics::par("csi")
    if (all(region >= smallestPanel)) {
      return(invisible(TRUE))
    }
    abortArgument(sprintf(
      "`traces` cannot be drawn in this figure region (%s): it is too small for an ion image with its axes and colour bar; open a larger device, or give the image more room in the layout.",
      formatInches(graphics::par("fin"))), call)
  }
  fits <- function(n) {
    shape <- panelLayout(n, length(grid$x), length(grid$y), outerTop)
    all(panelRegion(shape, mar, outerTop) >= smallestPanel)
  }
  if (all(panelRegion(layout, mar, outerTop) >= smallestPanel)) {
    return(invisible(TRUE))
  }
  device <- formatInches(graphics::par("din"))
  fitting <- Find(fits, rev(seq_len(nShown - 1L)))
  if (is.null(fitting)) {
    abortArgument(sprintf(
      "`traces` cannot be drawn on this device (%s): it is too small for one ion image with its axes and colour bar; open a larger device.",
      device), call)
  }
  abortArgument(sprintf(
    "`perPage` must be at most %d on this device (%s): %d images on a page leave each less than %s in; give `perPage = %d` or less, or open a larger device.",
    fitting, device, nShown, format(smallestPanel), fitting), call)
}

# The viridis ramp of matplotlib, interpolated in Lab space between ten of
# its colours. grDevices::hcl.colors(n, "viridis") clips its greens at the
# edge of the sRGB gamut, which shows as a step in an image of a smooth
# gradient; this ramp has none.
viridis <- function(n) {
  grDevices::colorRampPalette(
    c("#440154", "#482878", "#3E4A89", "#31688E", "#26828E", "#1F9E89",
      "#35B779", "#6DCD59", "#B4DE2C", "#FDE725"), space = "Lab")(n)
}

# Margins of a panel, in lines: room for the axes and their titles (the x
# title, centred 2.05 lines below the image, reaches about 2.5 lines down),
# the title and, on the right, the colour bar with its labels.
imageMargins <- c(2.6, 2.6, 2.2, 5.2)

# The lowest and highest intensity of each image's colour scale, one row
# per image.
colourLimits <- function(images, scale, clip, zlim) {
  nImages <- dim(images)[3]
  if (!is.null(zlim)) {
    return(matrix(zlim, nImages, 2L, byrow = TRUE))
  }
  limitsOf <- function(values) {
    finite <- values[is.finite(values)]
    lower <- min(0, finite)
    seen <- finite[finite > 0]
    upper <- if (length(seen) > 0L) {
      stats::quantile(seen, clip, names = FALSE, type = 7)
    } else {
      lower + 1
    }
    c(lower, upper)
  }
  if (scale == "common") {
    return(matrix(limitsOf(images), nImages, 2L, byrow = TRUE))
  }
  t(vapply(seq_len(nImages), function(k) limitsOf(images[, , k]),
           numeric(2)))
}


# Rows and columns of panels that give images of nx by ny pixels the most
# room on the current device, allowing for each panel's margins and an
# outer margin of `outerTop` lines at the top.
panelLayout <- function(nPanels, nx, ny, outerTop = 0) {
  best <- c(1L, nPanels)
  bestSize <- -Inf
  for (nCols in seq_len(nPanels)) {
    nRows <- ceiling(nPanels / nCols)
    if ((nRows - 1L) * nCols >= nPanels) {
      next
    }
    region <- panelRegion(c(nRows, nCols), imageMargins, outerTop)
    size <- min(region[1] / nx, region[2] / ny)
    if (size > bestSize) {
      best <- c(nRows, nCols)
      bestSize <- size
    }
  }
  best
}

# One panel: the image with square pixels, the first row at the top, a box
# around the grid, its axes and title, and the colour bar to its right.
drawIonImage <- function(values, grid, limits, col, naColour, title,
                         xlab = "x", ylab = "y") {
  xLimits <- range(grid$x) + c(-0.5, 0.5)
  yLimits <- rev(range(grid$y) + c(-0.5, 0.5))
  graphics::plot.new()
  graphics::plot.window(xLimits, yLimits, asp = 1, xaxs = "i", yaxs = "i")
  colours <- matrix(mapColours(values, limits, col, naColour),
                    nrow = length(grid$x))
  # A raster's first row is drawn at its top, which the reversed y axis puts
  # at the smallest y.
  graphics::rasterImage(grDevices::as.raster(t(colours)), xLimits[1],
                        yLimits[1], xLimits[2], yLimits[2],
                        interpolate = FALSE)
  graphics::rect(xLimits[1], yLimits[1], xLimits[2], yLimits[2],
                 border = "grey30", lwd = 0.5)
  # With square pixels the plot region is wider or taller than the grid, so
  # the axes are put at the grid's edges rather than the region's.
  graphics::axis(1, at = pixelTicks(grid$x), pos = yLimits[1],
                 cex.axis = 0.8, mgp = c(2, 0.5, 0), tcl = -0.3)
  graphics::axis(2, at = pixelTicks(grid$y), pos = xLimits[1],
                 cex.axis = 0.8, las = 1, mgp = c(2, 0.6, 0), tcl = -0.3)
  graphics::title(main = title, cex.main = 1, font.main = 1, line = 0.8)
  # The axis titles sit beside the axes, which need not lie at the region's
  # edges.
  perInch <- unitsPerInch()
  if (!is.null(xlab)) {
    graphics::text(mean(xLimits),
                   yLimits[1] + 2.05 * lineInches() * perInch[["y"]], xlab,
                   cex = 0.8, xpd = NA)
  }
  if (!is.null(ylab)) {
    graphics::text(xLimits[1] - 2.1 * lineInches() * perInch[["x"]],
                   mean(yLimits), ylab, cex = 0.8, srt = 90, xpd = NA)
  }
  finite <- values[is.finite(values)]
  drawColourBar(limits, col, naColour, xLimits[2], yLimits,
                hasNA = anyNA(values),
                above = length(finite) > 0L && max(finite) > limits[2],
                below = length(finite) > 0L && min(finite) < limits[1])
}

# User units per inch of the current plot region, across (x) and up (y).
unitsPerInch <- function() {
  usr <- graphics::par("usr")
  pin <- graphics::par("pin")
  c(x = diff(usr[1:2]) / pin[1], y = abs(diff(usr[3:4])) / pin[2])
}

# The height in inches of a line of text at character expansion `cex`.
lineInches <- function(cex = 1) {
  graphics::par("cin")[2] * graphics::par("cex") * cex
}

mapColours <- function(values, limits, col, naColour) {
  n <- length(col)
  index <- floor((values - limits[1]) / (limits[2] - limits[1]) * n) + 1
  index <- pmin(pmax(index, 1), n)
  colours <- col[index]
  colours[is.na(values)] <- naColour
  colours
}

pixelTicks <- function(positions) {
  ticks <- pretty(positions, n = 5)
  ticks <- ticks[ticks == round(ticks) & ticks >= min(positions) &
                   ticks <= max(positions)]
  if (length(ticks) == 0L) positions[1] else ticks
}

# The colour bar, right of the image. It spans the image's height (at least
# an inch and a half of it, as the plot region allows), ends in a point on a
# side whose intensities the scale clips, and shows the NA colour in a swatch
# beneath when the image has NA pixels. Large or small intensities are
# labelled in units of a power of ten, given above the bar.
drawColourBar <- function(limits, col, naColour, imageRight, yLimits, hasNA,
                          above, below) {
  usr <- graphics::par("usr")
  perInch <- unitsPerInch()
  xPerInch <- perInch[["x"]]
  yPerInch <- perInch[["y"]]
  left <- imageRight + 0.12 * xPerInch
  width <- 0.16 * xPerInch
  # y grows downwards: yLimits[2] is the top of the image.
  top <- yLimits[2]
  bottom <- yLimits[1]
  shortBy <- 1.5 * yPerInch - (bottom - top)
  if (shortBy > 0) {
    top <- max(min(usr[3:4]), top - shortBy / 2)
    bottom <- min(max(usr[3:4]), bottom + shortBy / 2)
  }
  if (hasNA) {
    swatchTop <- bottom - width / xPerInch * yPerInch
    graphics::rect(left, bottom, left + width, swatchTop, col = naColour,
                   border = "grey30", lwd = 0.5, xpd = NA)
    graphics::text(left + width + 0.06 * xPerInch, (bottom + swatchTop) / 2,
                   "NA", adj = c(0, 0.5), cex = 0.75, xpd = NA)
    bottom <- swatchTop - 0.12 * yPerInch
  }
  point <- 0.12 * yPerInch
  barTop <- if (above) top + point else top
  barBottom <- if (below) bottom - point else bottom
  graphics::rasterImage(grDevices::as.raster(matrix(rev(col), ncol = 1L)),
                        left, barBottom, left + width, barTop,
                        interpolate = TRUE, xpd = NA)
  outline <- list(x = c(left, left + width, left + width, left),
                  y = c(barTop, barTop, barBottom, barBottom))
  if (above) {
    graphics::polygon(c(left, left + width, left + width / 2), c(barTop, barTop, top),
                      col = col[length(col)], border = NA, xpd = NA)
    outline$x <- c(left, left + width / 2, left + width, left + width, left)
    outline$y <- c(barTop, top, barTop, barBottom, barBottom)
  }
  if (below) {
    graphics::polygon(c(left, left + width, left + width / 2),
                      c(barBottom, barBottom, bottom), col = col[1],
                      border = NA, xpd = NA)
    n <- length(outline$x)
    outline$x <- c(outline$x[-c(n - 1L, n)], left + width, left + width / 2, left)
    outline$y <- c(outline$y[-c(n - 1L, n)], barBottom, bottom, barBottom)
  }
  graphics::polygon(outline$x, outline$y, border = "grey30", lwd = 0.5,
                    xpd = NA)

  ticks <- pretty(limits, n = 4)
  ticks <- ticks[ticks >= limits[1] & ticks <= limits[2]]
  tickY <- barBottom + (ticks - limits[1]) / diff(limits) * (barTop - barBottom)
  graphics::segments(left + width, tickY, left + width + 0.04 * xPerInch,
                     tickY, lwd = 0.5, xpd = NA)
  largest <- max(abs(ticks))
  power <- if (largest >= 1e4 || (largest > 0 && largest < 1e-2)) {
    floor(log10(largest))
  } else {
    0
  }
  tickLabels <- format(ticks / 10^power, trim = TRUE, drop0trailing = TRUE)
  labelsLeft <- left + width + 0.07 * xPerInch
  graphics::text(labelsLeft, tickY, tickLabels, adj = c(0, 0.5), cex = 0.75,
                 xpd = NA)
  if (power != 0) {
    graphics::text(left, top - 0.1 * yPerInch,
                   bquote(10^.(power)), adj = c(0, 0), cex = 0.75, xpd = NA)
  }
  # The bar's title, upright, half a line beyond its widest label.
  graphics::text(labelsLeft + max(graphics::strwidth(tickLabels, cex = 0.75)) +
                   lineInches(0.75) * xPerInch, (barTop + barBottom) / 2,
                 "intensity", srt = 90, cex = 0.75, xpd = NA)
}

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
#' Traces of several imaging files (the samples of `traces$spectra$sample`,
#' each numbering its pixels from its own origin) are drawn one panel per
#' target of each sample, the samples of a target side by side, each panel
#' naming its sample under its target; an overlay is one panel per sample,
#' titled by it.
#' Each sample's image spans its own pixels, in its own file's pixel size.
#' `sample` draws some of them only. With `scale = "common"` the images of
#' every sample share one colour scale, which compares the samples.
#'
#' Several targets are laid out as a grid of panels, `perPage` at most on a
#' page; more start new pages (on a screen device, after a prompt when `ask`
#' is `TRUE`). A page whose panels would leave each image less than half an
#' inch is refused, with the largest `perPage` that fits the device. A single
#' target is drawn in the current figure region, so it can take its place in
#' a layout set up with `par(mfrow = )`.
#'
#' `transform` draws the colours over the square root or the logarithm
#' (`log1p()`, which keeps 0 at 0) of the intensities, which brings out
#' faint regions beside bright ones. The scale's ends (`clip`, `zlim`) stay
#' in intensities, and the colour bar is labelled in intensities, at round
#' values placed where the transform puts them. Values below 0 keep their
#' sign: the transform is applied to their size.
#'
#' `overlay` draws up to three targets in one image, as its red, green and
#' blue channels: each channel runs from black to its full colour over its
#' own colour scale (`scale`, `clip`, `zlim` and `transform` as for single
#' images), and where the ions meet their colours add (red and green make
#' yellow). A legend beside the image names the ion of each colour and its
#' scale; it is laid out by the widths of its text on the device, moved up
#' and its text shrunk when the device is too low or narrow for it, so that
#' every entry shows. A pixel is drawn in `naColour` when all its targets
#' are `NA`; otherwise an `NA` target gives its channel nothing.
#'
#' With a pixel size, from the imzML file the traces were read from (the
#' `pixelSize` element of the traces, see [quelvarineTraces]) or given as
#' `pixelSize`, the axes are in micrometres, pixel `x` spanning
#' `(x - 1) * size` to `x * size`, and a scale bar of a round length is drawn
#' in the image's lower right corner. Without one, the axes count pixels.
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
#' @param transform `character(1)`: `"none"`, `"sqrt"` or `"log1p"`, what the
#'   colours follow: the intensities, their square root or `log1p()`.
#' @param overlay `NULL`, or one to three targets, as `targets` selects them
#'   (positions or labels), drawn as the red, green and blue channels of one
#'   image. It replaces `targets`; `col` does not apply.
#' @param pixelSize `NULL` for the pixel size of the imzML file, when it gives
#'   one; `numeric(1)` or `numeric(2)`, finite and greater than 0, the
#'   width (and height) of a pixel in micrometres, for every sample; or
#'   `NA` to draw in pixels whatever the file gives.
#' @param sample `NULL` for every sample, or a `character` vector of the
#'   samples (as named in `traces$spectra$sample`) whose images to draw.
#' @return The images drawn, as from [ionImage()], invisibly; for several
#'   samples, a `list` of them named by sample.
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
#' plotIonImages(traces, "Imatinib", transform = "log1p")
#' plotIonImages(traces, overlay = c("PC(34:1)", "Heme b", "Imatinib"),
#'               pixelSize = 50)
#' plotIonImages(traces, "PC(34:1)", normalize = "tic")
plotIonImages <- function(traces, targets = NULL,
                          scale = c("panel", "common"), clip = 0.99,
                          zlim = NULL,
                          col = NULL,
                          naColour = "grey80", perPage = 6,
                          ask = NULL,
                          main = NULL, xlab = "x", ylab = "y",
                          sparse = FALSE,
                          transform = c("none", "sqrt", "log1p"),
                          overlay = NULL, pixelSize = NULL,
                          normalize = c("none", "tic", "rms", "median"),
                          sample = NULL) {
  drawIonImages(traces, targets, scale, clip, zlim, col, naColour, perPage,
                ask = ask, main = main,
                xlab = xlab, ylab = ylab, sparse = sparse,
                transform = transform, overlay = overlay,
                pixelSize = pixelSize, normalize = normalize, sample = sample,
                defaultTitles = c(x = missing(xlab), y = missing(ylab)),
                call = sys.call())
}

# plotIonImages() and plot() of traces with pixel coordinates: errors are
# raised with `call`, the call the user made. `ask` NULL asks before a new
# page on a screen device. `defaultTitles` says which of `xlab` and `ylab`
# are the defaults, which name the unit when the axes are in micrometres.
drawIonImages <- function(traces, targets = NULL,
                          scale = c("panel", "common"), clip = 0.99,
                          zlim = NULL, col = NULL, naColour = "grey80",
                          perPage = 6, ask = NULL, main = NULL, xlab = "x",
                          ylab = "y", sparse = FALSE,
                          transform = c("none", "sqrt", "log1p"),
                          overlay = NULL, pixelSize = NULL, normalize = "none",
                          sample = NULL,
                          defaultTitles = c(x = FALSE, y = FALSE), call) {
  checkImagingTraces(traces, call)
  checkOverlayChoice(overlay, targets, col, call)
  columns <- if (is.null(overlay)) {
    imageTargets(traces, targets, call)
  } else {
    overlayTargets(traces, overlay, call)
  }
  scale <- matchChoice(scale, "scale", c("panel", "common"), call)
  transform <- matchChoice(transform, "transform", imageTransforms, call)
  normalize <- matchChoice(normalize, "normalize",
                           c("none", names(normalizationColumns)), call)
  col <- checkColourScale(clip, zlim, col, naColour, call)
  checkNumericVector(perPage, "perPage", call, lengths = 1L,
                     lengthHint = "1", minimum = 1)
  checkWholePositions(perPage, "perPage", call, lowest = 1L)
  checkTitles(list(main = main, xlab = xlab, ylab = ylab), call)
  checkSparse(sparse, call)
  samples <- imageSamples(traces, sample, call)
  sizes <- imagePixelSizes(traces, pixelSize, samples, call)
  grids <- lapply(samples, function(one) {
    pixelGrid(traces, call, sparse, one)
  })
  values <- imageValues(traces, "intensity", normalize, call)
  images <- lapply(grids, function(grid) placeOnGrid(values, columns, grid))
  names(images) <- vapply(samples, `[[`, "", "sample")
  drawn <- if (length(images) == 1L) images[[1]] else images
  if (length(columns) == 0L) {
    warning(simpleWarning("`targets` selects no target; nothing is drawn.",
                          call))
    return(invisible(drawn))
  }
  limits <- sampleColourLimits(images, scale, clip, zlim)
  titles <- targetCaptions(traces$targets[columns, , drop = FALSE])
  # The panels of traces of several samples name theirs, also when
  # `sample` chooses one.
  several <- length(unique(traces$spectra$sample)) > 1L
  # One panel per target of each sample, the samples of a target side by
  # side; an overlay is one panel per sample.
  panels <- if (is.null(overlay)) {
    expand.grid(sample = seq_along(samples), image = seq_along(columns))
  } else {
    data.frame(sample = seq_along(samples), image = NA_integer_)
  }
  nPanels <- nrow(panels)
  nPages <- ceiling(nPanels / perPage)
  if (is.null(ask)) {
    ask <- nPages > 1L && grDevices::dev.interactive()
  }
  if (!is.logical(ask) || length(ask) != 1L || is.na(ask)) {
    abortArgument(sprintf("`ask` must be TRUE or FALSE, not %s.",
                          describeValue(ask)), call)
  }
  axisTitles <- lapply(sizes, function(size) {
    if (is.null(size)) {
      return(list(x = xlab, y = ylab))
    }
    list(x = if (defaultTitles[["x"]]) micronTitle(xlab) else xlab,
         y = if (defaultTitles[["y"]]) micronTitle(ylab) else ylab)
  })

  single <- nPanels == 1L
  # A title over the panels takes an outer margin on every page; over a
  # single image, which keeps to its place in the user's layout, it takes
  # more room in the image's own top margin. The sample of each panel is
  # named on a line of its own under the target's.
  mar <- imageMargins
  if (several && is.null(overlay)) {
    mar[3] <- mar[3] + sampleTitleLines
  }
  if (!is.null(overlay)) {
    mar[4] <- max(vapply(limits, function(one) {
      overlayLegendInches(titles, one)
    }, 0)) / graphics::par("csi")
  }
  if (single && !is.null(main)) {
    mar[3] <- mar[3] + singleTitleLines
  }
  outerTop <- if (single || is.null(main)) 0 else outerTitleLines
  nx <- max(vapply(grids, function(grid) length(grid$x), 0L))
  ny <- max(vapply(grids, function(grid) length(grid$y), 0L))
  layout <- if (!single) {
    panelLayout(min(nPanels, perPage), nx, ny, outerTop, mar)
  }
  checkImagePanelsFit(single, layout, mar, outerTop, min(nPanels, perPage),
                      nx, ny, call)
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
  for (p in seq_len(nPanels)) {
    i <- panels$sample[p]
    k <- panels$image[p]
    named <- if (several) samples[[i]]$sample
    if (is.null(overlay)) {
      drawIonImage(images[[i]][, , k], grids[[i]], limits[[i]][k, ], col,
                   naColour, titles[k], axisTitles[[i]]$x, axisTitles[[i]]$y,
                   transform, sizes[[i]], normalize, subtitle = named)
    } else {
      drawOverlayImage(images[[i]], grids[[i]], limits[[i]], transform,
                       naColour, titles, axisTitles[[i]]$x,
                       axisTitles[[i]]$y, sizes[[i]], named)
    }
    if (!is.null(main)) {
      if (single) {
        graphics::title(main = main, line = mar[3] - singleTitleLines - 0.2,
                        font.main = 2)
      } else if ((p - 1L) %% perPage == 0L) {
        graphics::mtext(main, outer = TRUE, font = 2, line = 0.5)
      }
    }
  }
  invisible(drawn)
}

# Lines of the top margin that name a panel's sample, under its target.
sampleTitleLines <- 1

# The colour scales of the images of every sample (a list of arrays x by y
# by target), one matrix of limits (a row per target) per sample: each
# image's own, or with `scale = "common"` one for all images of all
# samples, so that their colours compare.
sampleColourLimits <- function(images, scale, clip, zlim) {
  if (scale == "panel" || !is.null(zlim)) {
    return(lapply(images, colourLimits, scale, clip, zlim))
  }
  everything <- unlist(lapply(images, as.vector), use.names = FALSE)
  common <- colourLimits(array(everything, c(length(everything), 1L, 1L)),
                         "common", clip, NULL)
  lapply(images, function(one) {
    matrix(common, dim(one)[3], 2L, byrow = TRUE)
  })
}

# The checks of the colour scale of ion images, drawn or written: `clip`,
# `zlim`, the ramp `col` and `naColour`. Returns the ramp, the default one
# for NULL.
checkColourScale <- function(clip, zlim, col, naColour, call) {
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
  col
}

# An overlay chooses its own targets and colours: `targets` and `col` are
# refused beside it rather than left without effect.
checkOverlayChoice <- function(overlay, targets, col, call) {
  if (!is.null(overlay) && !is.null(targets)) {
    abortArgument(
      "`targets` and `overlay` must not be given together: `overlay` selects the targets of its image; leave `targets` out.",
      call)
  }
  if (!is.null(overlay) && !is.null(col)) {
    abortArgument(
      "`col` does not apply to an overlay, whose channels are red, green and blue: leave it out.",
      call)
  }
}

# Lines of margin for a title over a single image, and of outer margin for
# a title over a page of panels.
singleTitleLines <- 1.2
outerTitleLines <- 2

# graphics stops with "figure margins too large" when a panel has no room
# left inside its margins. Such layouts are refused before anything is
# drawn: a page of panels with the number of images that would fit, a
# single image (drawn in the current figure region) with the room it has.
checkImagePanelsFit <- function(single, layout, mar, outerTop, nShown, nx,
                                ny, call) {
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
    shape <- panelLayout(n, nx, ny, outerTop, mar)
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
panelLayout <- function(nPanels, nx, ny, outerTop = 0, mar = imageMargins) {
  best <- c(1L, nPanels)
  bestSize <- -Inf
  for (nCols in seq_len(nPanels)) {
    nRows <- ceiling(nPanels / nCols)
    if ((nRows - 1L) * nCols >= nPanels) {
      next
    }
    region <- panelRegion(c(nRows, nCols), mar, outerTop)
    size <- min(region[1] / nx, region[2] / ny)
    if (size > bestSize) {
      best <- c(nRows, nCols)
      bestSize <- size
    }
  }
  best
}

# One panel: the image with square pixels, the first row at the top, a box
# around the grid, its axes and title, and the colour bar to its right;
# with a pixel size, in micrometres and with a scale bar.
drawIonImage <- function(values, grid, limits, col, naColour, title,
                         xlab = "x", ylab = "y", transform = "none",
                         size = NULL, normalize = "none", subtitle = NULL) {
  colours <- matrix(mapColours(transformValues(values, transform),
                               transformValues(limits, transform), col,
                               naColour),
                    nrow = length(grid$x))
  frame <- drawImageFrame(colours, grid, size, title, xlab, ylab, subtitle)
  finite <- values[is.finite(values)]
  drawColourBar(limits, col, naColour, frame$x[2], frame$y,
                hasNA = anyNA(values),
                above = length(finite) > 0L && max(finite) > limits[2],
                below = length(finite) > 0L && min(finite) < limits[1],
                transform = transform, normalize = normalize)
}

# The image of a matrix of colours (x by y) on its grid, its box, axes,
# title (with `subtitle`, the sample, on a line beneath it) and axis titles,
# and with a pixel size the scale bar. Returns the
# user coordinates of the image's edges: `x` left to right, `y` bottom to
# top (the y axis runs downwards, so `y[1]` is the larger).
drawImageFrame <- function(colours, grid, size, title, xlab, ylab,
                           subtitle = NULL) {
  edges <- imageEdges(grid, size)
  xLimits <- edges$x
  yLimits <- edges$y
  graphics::plot.new()
  graphics::plot.window(xLimits, yLimits, asp = 1, xaxs = "i", yaxs = "i")
  # A raster's first row is drawn at its top, which the reversed y axis puts
  # at the smallest y.
  graphics::rasterImage(grDevices::as.raster(t(colours)), xLimits[1],
                        yLimits[1], xLimits[2], yLimits[2],
                        interpolate = FALSE)
  graphics::rect(xLimits[1], yLimits[1], xLimits[2], yLimits[2],
                 border = "grey30", lwd = 0.5)
  # With square pixels the plot region is wider or taller than the grid, so
  # the axes are put at the grid's edges rather than the region's. Tick
  # labels in micrometres are wider than pixel numbers; the y axis's run
  # along it, where the margin has room for them.
  xTicks <- if (is.null(size)) pixelTicks(grid$x) else micronTicks(xLimits)
  yTicks <- if (is.null(size)) pixelTicks(grid$y) else micronTicks(yLimits)
  graphics::axis(1, at = xTicks, pos = yLimits[1],
                 cex.axis = 0.8, mgp = c(2, 0.5, 0), tcl = -0.3)
  graphics::axis(2, at = yTicks, pos = xLimits[1],
                 cex.axis = 0.8, las = if (is.null(size)) 1 else 0,
                 mgp = c(2, 0.6, 0), tcl = -0.3)
  if (is.null(subtitle)) {
    graphics::title(main = title, cex.main = 1, font.main = 1, line = 0.8)
  } else {
    graphics::title(main = title, cex.main = 1, font.main = 1,
                    line = 0.8 + sampleTitleLines)
    graphics::mtext(subtitle, side = 3, line = 0.6,
                    cex = 0.8 * graphics::par("cex"), col = "grey30")
  }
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
  if (!is.null(size)) {
    drawScaleBar(xLimits, yLimits)
  }
  list(x = xLimits, y = yLimits)
}

# The user coordinates of an image's edges: in pixels, each pixel centred
# on its position; in micrometres, pixel x spanning (x - 1) * size to
# x * size. `y` runs from the bottom edge to the top one.
imageEdges <- function(grid, size = NULL) {
  if (is.null(size)) {
    return(list(x = range(grid$x) + c(-0.5, 0.5),
                y = rev(range(grid$y) + c(-0.5, 0.5))))
  }
  list(x = (range(grid$x) + c(-1, 0)) * size[1],
       y = rev((range(grid$y) + c(-1, 0)) * size[2]))
}

micronTicks <- function(limits) {
  ticks <- pretty(limits, n = 5)
  ticks[ticks >= min(limits) & ticks <= max(limits)]
}

# Axis titles in micrometres.
micronTitle <- function(title) {
  paste0(title, " (\u00b5m)")
}

# The scale bar covers about a fifth of the image's width, at most a
# quarter, at the largest round length (1, 2 or 5 times a power of ten) that
# fits.
scaleBarFraction <- 0.25

scaleBarLength <- function(width) {
  longest <- width * scaleBarFraction
  power <- 10^floor(log10(longest))
  steps <- c(1, 2, 5, 10) * power
  max(steps[steps <= longest * (1 + 1e-9)])
}

scaleBarLabel <- function(length) {
  if (length >= 1000) {
    paste(format(length / 1000), "mm")
  } else {
    paste(format(length), "\u00b5m")
  }
}

# The scale bar's colour, and of its label, over a dark translucent box
# that keeps both readable over bright pixels and dark ones alike.
scaleBarColour <- "white"
scaleBarBacking <- "#00000080"

# The scale bar in the image's lower right corner, its label above it.
drawScaleBar <- function(xLimits, yLimits) {
  perInch <- unitsPerInch()
  xPerInch <- perInch[["x"]]
  yPerInch <- perInch[["y"]]
  length <- scaleBarLength(diff(xLimits))
  label <- scaleBarLabel(length)
  inset <- 0.08
  thickness <- 0.04 * yPerInch
  right <- xLimits[2] - inset * xPerInch
  left <- right - length
  bottom <- yLimits[1] - inset * yPerInch
  top <- bottom - thickness
  labelWidth <- graphics::strwidth(label, units = "inches", cex = 0.7) *
    xPerInch
  labelHeight <- lineInches(0.7) * yPerInch
  middle <- (left + right) / 2
  pad <- 0.04
  graphics::rect(min(left, middle - labelWidth / 2) - pad * xPerInch,
                 bottom + pad * yPerInch,
                 max(right, middle + labelWidth / 2) + pad * xPerInch,
                 top - labelHeight - pad * yPerInch,
                 col = scaleBarBacking, border = NA)
  graphics::rect(left, bottom, right, top, col = scaleBarColour, border = NA)
  graphics::text(middle, top - labelHeight / 2, label, cex = 0.7,
                 col = scaleBarColour)
}

# The pixel size of the image of each sample (imageSamples()), c(x, y) in
# micrometres, or NULL to draw it in pixels: `pixelSize` when given, else
# its file's. Traces that name no samples take the size their files agree
# on. Sizes that are not finite and above 0 measure nothing (the reader
# drops them, but traces can be built by hand) and are passed over.
imagePixelSizes <- function(traces, pixelSize, samples, call) {
  if (identical(pixelSize, NA)) {
    return(rep(list(NULL), length(samples)))
  }
  if (!is.null(pixelSize)) {
    checkNumericVector(pixelSize, "pixelSize", call, lengths = 1:2,
                       lengthHint = "1 or 2 (the width and height of a pixel)",
                       minimum = 0, strict = TRUE)
    return(rep(list(rep_len(as.double(pixelSize), 2L)), length(samples)))
  }
  sizes <- traces$pixelSize
  if (!is.null(sizes)) {
    sizes <- sizes[is.finite(sizes$x) & sizes$x > 0 & is.finite(sizes$y) &
                     sizes$y > 0, , drop = FALSE]
  }
  if (is.null(sizes) || nrow(sizes) == 0L) {
    return(rep(list(NULL), length(samples)))
  }
  lapply(samples, function(one) {
    if (!is.na(one$sample)) {
      row <- match(one$sample, sizes$sample)
      return(if (!is.na(row)) c(sizes$x[row], sizes$y[row]))
    }
    distinct <- unique(sizes[c("x", "y")])
    if (nrow(distinct) > 1L) {
      abortArgument(sprintf(
        "`traces` holds files of different pixel sizes (%s); give the size to draw with `pixelSize`, or image one file at a time.",
        paste(sprintf("%s: %s x %s \u00b5m", sizes$sample, format(sizes$x),
                      format(sizes$y)), collapse = "; ")), call)
    }
    c(distinct$x, distinct$y)
  })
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
# `shortest` inches of it, as the plot region allows), ends in a point on a
# side whose intensities the scale clips, and shows the NA colour in a swatch
# beneath when the image has NA pixels. Large or small intensities are
# labelled in units of a power of ten, given above the bar.
drawColourBar <- function(limits, col, naColour, imageRight, yLimits, hasNA,
                          above, below, transform = "none",
                          normalize = "none", shortest = 1.5) {
  usr <- graphics::par("usr")
  perInch <- unitsPerInch()
  xPerInch <- perInch[["x"]]
  yPerInch <- perInch[["y"]]
  left <- imageRight + 0.12 * xPerInch
  width <- 0.16 * xPerInch
  # y grows downwards: yLimits[2] is the top of the image.
  top <- yLimits[2]
  bottom <- yLimits[1]
  shortBy <- shortest * yPerInch - (bottom - top)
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

  ticks <- colourBarTicks(limits, transform,
                          lineInches(0.75) / abs(barTop - barBottom) *
                            yPerInch)
  tickY <- barBottom + barPositions(ticks, limits, transform) *
    (barTop - barBottom)
  graphics::segments(left + width, tickY, left + width + 0.04 * xPerInch,
                     tickY, lwd = 0.5, xpd = NA)
  largest <- max(abs(ticks))
  power <- if (transform != "log1p" &&
                 (largest >= 1e4 || (largest > 0 && largest < 1e-2))) {
    floor(log10(largest))
  } else {
    0
  }
  tickLabels <- if (transform == "log1p") {
    decadeLabels(ticks)
  } else {
    format(ticks / 10^power, trim = TRUE, drop0trailing = TRUE)
  }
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
                 colourBarTitle(transform, normalize), srt = 90, cex = 0.75,
                 xpd = NA)
}

# The colour bar's title says what the intensities were normalised to, if
# anything, and which transform the colours follow; its labels are those
# intensities all the same.
colourBarTitle <- function(transform, normalize) {
  normalised <- c(none = "", tic = ", TIC-normalised",
                  rms = ", RMS-normalised", median = ", median-normalised")
  shown <- c(none = "", sqrt = " (sqrt)", log1p = " (log)")
  paste0("intensity", normalised[[normalize]], shown[[transform]])
}

# The transforms of intensities that colours can follow. Each keeps the sign
# of values below 0, so that it is monotonic over any scale and has an
# inverse, which the colour bar places its ticks by.
imageTransforms <- c("none", "sqrt", "log1p")

transformValues <- function(values, transform) {
  switch(transform,
         none = values,
         sqrt = sign(values) * sqrt(abs(values)),
         log1p = sign(values) * log1p(abs(values)))
}

untransformValues <- function(values, transform) {
  switch(transform,
         none = values,
         sqrt = sign(values) * values^2,
         log1p = sign(values) * expm1(abs(values)))
}

# Where intensities lie along a colour scale from `limits[1]` (0) to
# `limits[2]` (1), as the colours follow them.
barPositions <- function(values, limits, transform) {
  ends <- transformValues(limits, transform)
  (transformValues(values, transform) - ends[1]) / diff(ends)
}

# The intensities the colour bar labels, within `limits`. A linear bar
# takes pretty() values, fewer of them on a short bar. A transformed one takes round intensities spread
# evenly along it: for the square root, the squares of pretty roots rounded
# to one significant digit; for the logarithm, 0 and the powers of ten.
# Ticks of either kind nearer each other than `apart` (a fraction of the
# bar) are thinned out, since their labels would overlap: the lowest and 0
# are kept, then the others from the top down.
colourBarTicks <- function(limits, transform, apart = 0) {
  if (transform == "none") {
    # Fewer pretty values, evenly spaced still, on a bar too short for
    # those of four intervals.
    for (n in 4:1) {
      ticks <- pretty(limits, n = n)
      ticks <- ticks[ticks >= limits[1] & ticks <= limits[2]]
      if (length(ticks) < 2L ||
            min(diff(barPositions(ticks, limits, transform))) >= apart) {
        break
      }
    }
    return(thinTicks(ticks, limits, transform, apart))
  }
  ends <- transformValues(limits, transform)
  inside <- limits[1] - 1e-9 * diff(limits)
  outside <- limits[2] + 1e-9 * diff(limits)
  within <- function(ticks) unique(ticks[ticks >= inside & ticks <= outside])
  ticks <- if (transform == "sqrt") {
    # A narrow scale far from 0 needs more digits than one to keep two
    # distinct ticks on it.
    squares <- untransformValues(pretty(ends, n = 4), transform)
    digits <- 1L
    while (digits < 15L && length(within(signif(squares, digits))) < 2L) {
      digits <- digits + 1L
    }
    within(signif(squares, digits))
  } else {
    # Over less than two decades, 1, 2 and 5 times the powers of ten; below
    # 1, where log1p() is nearly linear, pretty() values.
    signed <- function(steps) c(-rev(steps), 0, steps)
    ticks <- within(signed(10^seq(0, 15)))
    if (length(ticks) < 3L) {
      ticks <- within(signed(as.vector(outer(c(1, 2, 5), 10^seq(-3, 15)))))
    }
    if (length(ticks) < 3L) {
      ticks <- within(pretty(limits, n = 4))
    }
    ticks
  }
  thinTicks(ticks, limits, transform, apart)
}

thinTicks <- function(ticks, limits, transform, apart) {
  position <- barPositions(ticks, limits, transform)
  kept <- integer()
  for (i in unique(c(which.min(position), which(ticks == 0),
                     rev(order(position))))) {
    if (all(abs(position[kept] - position[i]) >= apart)) {
      kept <- c(kept, i)
    }
  }
  sort(ticks[kept])
}

# Labels of ticks at powers of ten: up to 1000 as numbers, above as 10^k.
decadeLabels <- function(ticks) {
  power <- round(log10(abs(ticks)))
  plain <- ticks == 0 | abs(ticks) <= 1000 | abs(ticks) != 10^power
  labels <- lapply(seq_along(ticks), function(i) {
    if (plain[i]) {
      format(ticks[i], trim = TRUE, scientific = FALSE, drop0trailing = TRUE)
    } else if (ticks[i] < 0) {
      bquote(-10^.(power[i]))
    } else {
      bquote(10^.(power[i]))
    }
  })
  if (all(plain)) unlist(labels) else as.expression(labels)
}

# Overlays: up to three targets as the red, green and blue channels of one
# image.

overlayChannelNames <- c("red", "green", "blue")

# The targets of an overlay: one to three, each once, selected as `targets`
# selects them.
overlayTargets <- function(traces, overlay, call) {
  labels <- colnames(traces$intensity)
  if (is.logical(overlay)) {
    abortArgument(sprintf(
      "`overlay` must be positions or labels of one to three targets, not %s.",
      describeValue(overlay)), call)
  }
  columns <- selectIndex(overlay, length(labels), labels, "overlay",
                         "targets", call)
  if (length(columns) < 1L || length(columns) > 3L) {
    abortArgument(sprintf(
      "`overlay` must select one to three targets (red, green, blue), not %d.",
      length(columns)), call)
  }
  twice <- anyDuplicated(columns)
  if (twice > 0L) {
    abortArgument(sprintf(
      "`overlay` must select each target once, but selects \"%s\" twice.",
      labels[columns[twice]]), call)
  }
  columns
}

# The channels of an overlay of `images` (x by y by up to three targets),
# each on its own colour scale (a row of `limits`) as the colours follow it
# under `transform`: an x by y by 3 array of red, green and blue from 0 to 1,
# a channel without a target 0. A pixel where every target is NA is NA in
# every channel; elsewhere an NA target gives its channel 0.
overlayChannels <- function(images, limits, transform = "none") {
  dims <- dim(images)
  channels <- array(0, c(dims[1], dims[2], 3L),
                    dimnames = c(dimnames(images)[1:2],
                                 list(channel = overlayChannelNames)))
  missing <- matrix(TRUE, dims[1], dims[2])
  for (k in seq_len(dims[3])) {
    values <- images[, , k]
    position <- barPositions(values, limits[k, ], transform)
    position <- pmin(pmax(position, 0), 1)
    missing <- missing & is.na(values)
    position[is.na(position)] <- 0
    channels[, , k] <- position
  }
  channels[rep(missing, 3L)] <- NA
  channels
}

# The colours of an overlay's pixels (x by y), from its channels.
overlayColours <- function(channels, naColour) {
  dims <- dim(channels)
  known <- !is.na(channels[, , 1])
  colours <- matrix(naColour, dims[1], dims[2])
  colours[known] <- grDevices::rgb(channels[, , 1][known],
                                   channels[, , 2][known],
                                   channels[, , 3][known])
  colours
}

# The overlay in the current figure region, with its legend to the right
# and `title` (the sample, when there are several) above it.
drawOverlayImage <- function(images, grid, limits, transform, naColour,
                             titles, xlab, ylab, size, title = NULL) {
  channels <- overlayChannels(images, limits, transform)
  frame <- drawImageFrame(overlayColours(channels, naColour), grid, size,
                          title, xlab, ylab)
  drawOverlayLegend(titles, limits, frame$x[2], frame$y)
}

# Sizes of the overlay's legend, in lines of its text (so that they shrink
# with the text of a grid of panels): the gap beside the image, the swatch
# of each channel and its height, the gap before the text, the room left
# at the right, and the step from one entry to the next; the character
# expansion of the ions' captions, and of the scales beneath them.
overlayLegendSizes <- list(gap = 0.6, swatch = 1.5, height = 0.7,
                           textGap = 0.4, right = 0.6, entryLines = 3.2,
                           cex = 0.75, scaleCex = 0.675)

# The scale of each channel, as its legend entry gives it.
overlayScales <- function(limits) {
  sprintf("%s: %s to %s", overlayChannelNames[seq_len(nrow(limits))],
          vapply(limits[, 1], formatIntensity, ""),
          vapply(limits[, 2], formatIntensity, ""))
}

# The width in inches of the legend of an overlay of ions named `titles`
# on the scales `limits` (a row per channel), at character expansion
# `cex`, on the current device: its captions and its scales, measured as
# the device draws them.
overlayLegendInches <- function(titles, limits,
                                cex = overlayLegendSizes$cex) {
  sizes <- overlayLegendSizes
  shrink <- cex / sizes$cex
  text <- max(graphics::strwidth(titles, units = "inches", cex = cex),
              graphics::strwidth(overlayScales(limits), units = "inches",
                                 cex = sizes$scaleCex * shrink))
  (sizes$gap + sizes$swatch + sizes$textGap + sizes$right) *
    lineInches(cex) + text
}

# The height in inches of the legend of `n` entries at `cex`: the last
# entry ends with its scale's line.
overlayLegendHeight <- function(n, cex = overlayLegendSizes$cex) {
  ((n - 1) * overlayLegendSizes$entryLines + 2) * lineInches(cex)
}

# Where the legend goes and how large its text is, so that every entry
# lies inside the figure region whatever the device's size: from the top
# of the image down, moved up as far as the region's top when the image
# leaves too little room beneath it, and its text shrunk (to a floor at
# which it stays legible) when the region is lower or narrower than the
# legend. Returns `cex` and the legend's top, in inches from the device's
# bottom.
overlayLegendLayout <- function(titles, limits, imageRight, imageTop) {
  sizes <- overlayLegendSizes
  # The figure region in inches from the device's lower left corner, which
  # outer margins and a layout of panels place.
  figureBottom <- graphics::grconvertY(0, "nfc", "inches")
  figureTop <- graphics::grconvertY(1, "nfc", "inches")
  figureRight <- graphics::grconvertX(1, "nfc", "inches")
  left <- graphics::grconvertX(imageRight, "user", "inches")
  top <- graphics::grconvertY(imageTop, "user", "inches")
  n <- length(titles)
  room <- c(width = figureRight - left,
            height = figureTop - figureBottom - 2 * legendEdge)
  need <- c(width = overlayLegendInches(titles, limits),
            height = overlayLegendHeight(n))
  cex <- sizes$cex * max(min(1, room / need), smallestLegendCex / sizes$cex)
  height <- overlayLegendHeight(n, cex)
  top <- min(top, figureTop - legendEdge)
  top <- max(top, min(figureBottom + legendEdge + height,
                      figureTop - legendEdge))
  list(cex = cex, top = top)
}

# The least margin of the legend from the figure's top and bottom, in
# inches, and the smallest character expansion its text shrinks to.
legendEdge <- 0.04
smallestLegendCex <- 0.4

# From the top down, one entry per channel: a swatch running from black to
# the channel's colour, the ion's caption beside it, and beneath the
# caption the channel's scale, as the colour bar's ends give it.
drawOverlayLegend <- function(titles, limits, imageRight, yLimits) {
  sizes <- overlayLegendSizes
  layout <- overlayLegendLayout(titles, limits, imageRight, yLimits[2])
  cex <- layout$cex
  line <- lineInches(cex)
  scales <- overlayScales(limits)
  x <- function(inches) graphics::grconvertX(inches, "inches", "user")
  y <- function(inches) graphics::grconvertY(inches, "inches", "user")
  imageLeft <- graphics::grconvertX(imageRight, "user", "inches")
  left <- imageLeft + sizes$gap * line
  right <- left + sizes$swatch * line
  textLeft <- right + sizes$textGap * line
  for (k in seq_along(titles)) {
    top <- layout$top - (k - 1) * sizes$entryLines * line
    bottom <- top - sizes$height * line
    full <- grDevices::rgb(diag(3)[k, 1], diag(3)[k, 2], diag(3)[k, 3])
    ramp <- grDevices::colorRampPalette(c("black", full))(32)
    graphics::rasterImage(grDevices::as.raster(matrix(ramp, nrow = 1L)),
                          x(left), y(bottom), x(right), y(top),
                          interpolate = TRUE, xpd = NA)
    graphics::rect(x(left), y(bottom), x(right), y(top), border = "grey30",
                   lwd = 0.5, xpd = NA)
    graphics::text(x(textLeft), y((top + bottom) / 2), titles[k],
                   adj = c(0, 0.5), cex = cex, xpd = NA)
    graphics::text(x(textLeft), y(bottom - 0.6 * line), scales[k],
                   adj = c(0, 0.5), cex = sizes$scaleCex * cex / sizes$cex,
                   col = "grey30", xpd = NA)
  }
}

formatIntensity <- function(value) {
  format(signif(value, 3), big.mark = ",", trim = TRUE, scientific = 8)
}

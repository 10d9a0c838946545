# Ion images written as PNG files: one file per target or per overlay, each
# pixel of the image a block of `scale` by `scale` pixels of the file, with
# a colour bar (or the overlay's legend) beside it when asked for. The
# colours are those of R/plotIonImages.R.

#' Write ion images as PNG files
#'
#' Writes the ion image of each target, or each overlay of up to three
#' targets, as a PNG file in `dir`, with base R's [grDevices::png()] device.
#'
#' Each pixel of the image is a block of `scale` × `scale` pixels of the
#' file, in the colours [plotIonImages()] draws it with: the colour scale of
#' each image runs to the `clip` quantile of its own intensities (or over
#' `zlim`), the intensities are normalised by `normalize` as in
#' [ionImage()], the colours follow `transform`, `NA` pixels take `naColour`, and
#' the first row is at the top. Without a colour bar the file is exactly
#' the image: its width and height are the grid's x and y pixels times
#' `scale`, ready for other imaging software or to be laid over a
#' microscope picture. With `colourBar = TRUE` the image, at the same
#' scale, has a white margin around it and the colour bar on its right (the
#' legend of the channels for an overlay), sized to the image: the bar
#' spans the image's height, or the little more its labels need, and the
#' text is drawn at a resolution of a third of the image's height in pixels
#' to the inch, from 72 (a small image's, where text still reads) to 300,
#' so that the bar or legend keeps in proportion to the image and every
#' entry of a legend fits in the file.
#'
#' Traces of several imaging files (the samples of
#' `traces$spectra$sample`) are written one file per sample and target (or
#' overlay), each image on its own sample's pixels; `sample` writes some of
#' them only. The file names then begin with the sample's name (also when
#' `sample` chooses one), without
#' the extension of its file (`"left.imzML"` and `"PC(34:1)"` give
#' `left_PC_34_1.png`).
#'
#' The files are named after the target labels, so that every file system
#' takes them: every run of characters other than ASCII letters, digits,
#' `.`, `_`, `+` and `-` is replaced by one `_` (`"PC(34:1)"` gives
#' `PC_34_1.png`), `_` and `.` are dropped at either end, a name is cut to
#' its first 100 characters, a name that Windows reserves (`CON`, `NUL`,
#' `COM1`, ...) is preceded by `_`, and names that come out the same,
#' letter case aside, are made unique by a number (`a_b.png`,
#' `a_b-1.png`). An overlay's file joins its targets' names with `+`.
#' Files of those names in `dir` are replaced. `dir` must exist: it is not
#' created, so that a mistyped path is an error rather than a new
#' directory.
#'
#' @inheritParams plotIonImages
#' @inheritParams ionImage
#' @param dir `character(1)`: the directory the files are written to, which
#'   must exist.
#' @param overlay `NULL`, or the targets of one overlay (one to three, by
#'   position or label), or a `list` of such, one file each. It replaces
#'   `targets`; `col` does not apply to overlays.
#' @param scale `numeric(1)`, a whole number of at least 1: the side, in
#'   pixels of the file, of each pixel of the image.
#' @param colourBar `logical(1)`: `TRUE` writes the colour bar (or the
#'   overlay's legend) beside each image, `FALSE` the image alone.
#' @param sample `NULL` for every sample, or a `character` vector of the
#'   samples (as named in `traces$spectra$sample`) whose images to write.
#' @return The paths of the files written, a `character` vector named by
#'   the targets (the overlays' file names without `.png`), invisibly; for
#'   several samples, by the sample and the target, as in
#'   `"left.imzML: PC(34:1)"`.
#' @seealso [plotIonImages()] to draw the images.
#' @export
#' @examples
#' run <- simulatedImaging
#' targets <- setNames(run$compounds$mz, run$compounds$name)
#' traces <- extractTraces(run$spectra, mz = targets, ppm = 20)
#' traces <- setCoordinates(traces, run$coordinates)
#' dir <- tempfile("images")
#' dir.create(dir)
#' paths <- writeIonImages(traces, dir, c("Heme b", "Imatinib"), scale = 4)
#' basename(paths)
#' writeIonImages(traces, dir, overlay = list(c("PC(34:1)", "Heme b")),
#'                colourBar = TRUE)
#' unlink(dir, recursive = TRUE)
writeIonImages <- function(traces, dir, targets = NULL, overlay = NULL,
                           scale = 1, colourBar = FALSE,
                           transform = c("none", "sqrt", "log1p"),
                           clip = 0.99, zlim = NULL, col = NULL,
                           naColour = "grey80", sparse = FALSE,
                           normalize = c("none", "tic", "rms", "median"),
                           sample = NULL) {
  call <- sys.call()
  checkImagingTraces(traces, call)
  checkDirectory(dir, call)
  checkOverlayChoice(overlay, targets, col, call)
  overlays <- if (is.list(overlay)) overlay else if (!is.null(overlay)) list(overlay)
  if (is.list(overlay) && length(overlay) == 0L) {
    abortArgument("`overlay` must hold at least one overlay, not an empty list.",
                  call)
  }
  groups <- if (is.null(overlays)) {
    as.list(imageTargets(traces, targets, call))
  } else {
    lapply(overlays, function(one) overlayTargets(traces, one, call))
  }
  checkNumericVector(scale, "scale", call, lengths = 1L, lengthHint = "1",
                     minimum = 1)
  checkWholePositions(scale, "scale", call, lowest = 1L)
  if (!is.logical(colourBar) || length(colourBar) != 1L || is.na(colourBar)) {
    abortArgument(sprintf("`colourBar` must be TRUE or FALSE, not %s.",
                          describeValue(colourBar)), call)
  }
  transform <- matchChoice(transform, "transform", imageTransforms, call)
  normalize <- matchChoice(normalize, "normalize",
                           c("none", names(normalizationColumns)), call)
  col <- checkColourScale(clip, zlim, col, naColour, call)
  checkSparse(sparse, call)
  samples <- imageSamples(traces, sample, call)
  grids <- lapply(samples, function(one) {
    pixelGrid(traces, call, sparse, one)
  })
  sides <- vapply(grids, function(grid) {
    c(length(grid$x), length(grid$y))
  }, integer(2))
  widest <- which.max(apply(sides, 2L, max))
  longest <- max(sides[, widest])
  if (longest * scale > largestPngSide) {
    abortArgument(sprintf(
      "`scale` must be at most %d for an image of %d by %d pixels: at %s its files would be wider than the %d pixels a PNG of the png() device can hold.",
      largestPngSide %/% longest, sides[1, widest], sides[2, widest],
      format(scale), largestPngSide), call)
  }
  if (length(groups) == 0L) {
    warning(simpleWarning("`targets` selects no target; nothing is written.",
                          call))
    return(invisible(stats::setNames(character(), character())))
  }
  values <- imageValues(traces, "intensity", normalize, call)
  labels <- colnames(traces$intensity)
  stems <- vapply(groups, function(columns) {
    paste(safeFileNames(labels[columns]), collapse = "+")
  }, "")
  shown <- if (is.null(overlays)) labels[unlist(groups)] else safeFileNames(stems)
  # The files of several samples are those of each sample in turn, each
  # name led by its sample's, also when `sample` chooses one, so that the
  # files of one sample never replace another's.
  several <- length(unique(traces$spectra$sample)) > 1L
  sampleNames <- vapply(samples, `[[`, "", "sample")
  if (several) {
    sampleStems <- safeFileNames(sub("[.](imzML|mzML|mzXML)([.]gz)?$", "",
                                     sampleNames, ignore.case = TRUE))
    stems <- paste(rep(sampleStems, each = length(groups)), stems, sep = "_")
    shown <- paste(rep(sampleNames, each = length(groups)), shown, sep = ": ")
  }
  paths <- file.path(dir, paste0(safeFileNames(stems), ".png"))
  for (i in seq_along(samples)) {
    for (g in seq_along(groups)) {
      columns <- groups[[g]]
      path <- paths[(i - 1L) * length(groups) + g]
      images <- placeOnGrid(values, columns, grids[[i]])
      limits <- colourLimits(images, "panel", clip, zlim)
      captions <- targetCaptions(traces$targets[columns, , drop = FALSE])
      if (is.null(overlays)) {
        writeImagePng(path, images[, , 1], limits[1, ], scale, colourBar,
                      col, naColour, transform, normalize)
      } else {
        writeOverlayPng(path, images, limits, scale, colourBar, naColour,
                        transform, captions)
      }
    }
  }
  invisible(stats::setNames(paths, shown))
}

# cairo, which the png() device draws with, holds images of at most 32767
# pixels a side.
largestPngSide <- 32767L

checkDirectory <- function(dir, call) {
  if (!is.character(dir) || length(dir) != 1L || is.na(dir) || !nzchar(dir)) {
    abortArgument(sprintf("`dir` must be the path of a directory, not %s.",
                          describeValue(dir)), call)
  }
  if (!dir.exists(dir)) {
    abortArgument(sprintf(
      "`dir` must be an existing directory, not %s; create it first, for example with dir.create().",
      encodeString(dir, quote = "\"")), call)
  }
  invisible(dir)
}

# File names from target labels, safe on every common file system: the
# characters other than ASCII letters, digits, ".", "_", "+" and "-"
# replaced by "_", runs of them by one, with no "_" or "." at either end
# (Windows refuses names that end in a dot); at most `longestFileStem`
# characters, since names of more than 255 bytes cannot be created and a
# label can be of any length; the names Windows reserves for its devices
# (CON, NUL, COM1, ...) taken apart by a leading "_"; and names that come
# out the same, letter case aside (the file systems of macOS and Windows
# tell no case apart), numbered apart.
safeFileNames <- function(labels) {
  names <- gsub("[^A-Za-z0-9._+-]+", "_", labels, perl = TRUE)
  names <- substr(gsub("^[_.]+|[_.]+$", "", names), 1L, longestFileStem)
  names <- gsub("[_.]+$", "", names)
  names[!nzchar(names)] <- "target"
  reserved <- grepl("^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])([.]|$)", names,
                    ignore.case = TRUE)
  names[reserved] <- paste0("_", names[reserved])
  lower <- tolower(names)
  paste0(names, substring(make.unique(lower, sep = "-"), nchar(lower) + 1L))
}

# Room for the number of a repeated name, ".png" and a long directory in
# the 255 bytes of a file name.
longestFileStem <- 100L

# The PNG pixels of a matrix of colours (x by y) at `scale`: a raster with
# the first row at the top and each cell repeated `scale` times either way,
# so that the device copies it pixel for pixel.
scaledRaster <- function(colours, scale) {
  rows <- rep(seq_len(ncol(colours)), each = scale)
  columns <- rep(seq_len(nrow(colours)), each = scale)
  grDevices::as.raster(t(colours)[rows, columns, drop = FALSE])
}

writeImagePng <- function(path, values, limits, scale, colourBar, col,
                          naColour, transform, normalize = "none") {
  values <- matrix(values, nrow = NROW(values))
  colours <- matrix(mapColours(transformValues(values, transform),
                               transformValues(limits, transform), col,
                               naColour), nrow = nrow(values))
  finite <- values[is.finite(values)]
  above <- length(finite) > 0L && max(finite) > limits[2]
  below <- length(finite) > 0L && min(finite) < limits[1]
  height <- ncol(colours) * scale
  res <- pngResolution(height)
  # The bar spans the image, but no less than its labels need beside the
  # NA swatch and the points it holds; the power of ten of its labels goes
  # above it, the bar is centred on the image, and its title, centred
  # along it, may reach beyond it.
  largest <- max(abs(limits))
  power <- transform != "log1p" && (largest >= 1e4 || largest < 1e-2)
  margin <- if (colourBar) {
    measureInches(res, function() {
      line <- lineInches(0.75)
      title <- graphics::strwidth(colourBarTitle(transform, normalize),
                                  units = "inches", cex = 0.75)
      shortest <- max(height / res, shortestBarLines * line +
                        anyNA(values) * 0.28 + (above + below) * 0.12)
      c(width = colourBarInches[["width"]],
        height = max(shortest + if (power) 2 * (0.1 + line) else 0,
                     title + line),
        shortest = shortest)
    })
  }
  writePng(path, colours, scale, margin, function(right, yLimits) {
    drawColourBar(limits, col, naColour, right, yLimits,
                  hasNA = anyNA(values), above = above, below = below,
                  transform = transform, normalize = normalize,
                  shortest = margin[["shortest"]])
  })
}

writeOverlayPng <- function(path, images, limits, scale, colourBar, naColour,
                            transform, captions) {
  colours <- overlayColours(overlayChannels(images, limits, transform),
                            naColour)
  margin <- if (colourBar) {
    measureInches(pngResolution(ncol(colours) * scale), function() {
      c(width = overlayLegendInches(captions, limits),
        height = overlayLegendHeight(length(captions)))
    })
  }
  writePng(path, colours, scale, margin, function(right, yLimits) {
    drawOverlayLegend(captions, limits, right, yLimits)
  })
}

# The room in inches that a colour bar takes right of its image: its gap,
# the bar, its labels and title.
colourBarInches <- c(width = 1.25)

# The shortest ramp of a file's colour bar, in lines of its labels: room
# for two of them, which keeps the bar of a small image near its height.
shortestBarLines <- 3

# The resolution of a file with a colour bar or legend, which sets the size
# of their text beside an image `height` pixels high: the bar spans the
# image, its text in proportion to it, from a small image's 72 pixels to
# the inch, at which the text still reads, to a large one's 300.
pngResolution <- function(height) {
  min(300, max(72, round(height / 3)))
}

# The white margin around an image with a colour bar, in inches.
pngPadding <- 0.1

# A measure (in inches) taken at resolution `res` on a device that draws
# nothing, before the file's device, whose size depends on it, is opened.
measureInches <- function(res, measure) {
  previous <- grDevices::dev.cur()
  scratch <- tempfile(fileext = ".png")
  grDevices::png(scratch, width = 480, height = 480, res = res)
  on.exit({
    grDevices::dev.off()
    unlink(scratch)
    if (previous > 1L) grDevices::dev.set(previous)
  })
  graphics::plot.new()
  measure()
}

# Writes the colours (x by y) to `path`: alone, exactly their pixels at
# `scale`; with `margin` (the width and the least height in inches of what
# `drawBeside(right, yLimits)` draws right of the image), with a white
# margin around them, at the resolution pngResolution() gives the image.
# The user's current device stays current.
writePng <- function(path, colours, scale, margin, drawBeside) {
  width <- nrow(colours) * scale
  height <- ncol(colours) * scale
  previous <- grDevices::dev.cur()
  if (is.null(margin)) {
    grDevices::png(path, width = width, height = height, units = "px")
  } else {
    res <- pngResolution(height)
    pad <- round(pngPadding * res)
    fileWidth <- width + 2L * pad + ceiling(margin[["width"]] * res)
    fileHeight <- max(height, ceiling(margin[["height"]] * res)) + 2L * pad
    grDevices::png(path, width = fileWidth, height = fileHeight, units = "px",
                   res = res)
  }
  on.exit({
    grDevices::dev.off()
    if (previous > 1L) grDevices::dev.set(previous)
  })
  graphics::par(mai = c(0, 0, 0, 0), xaxs = "i", yaxs = "i")
  graphics::plot.new()
  if (is.null(margin)) {
    graphics::plot.window(c(0, width), c(height, 0))
    graphics::rasterImage(scaledRaster(colours, scale), 0, height, width, 0,
                          interpolate = FALSE)
    return(invisible(path))
  }
  # User units are the file's pixels, y downwards; the image is centred
  # from top to bottom, on whole pixels.
  graphics::plot.window(c(0, fileWidth), c(fileHeight, 0))
  top <- (fileHeight - height) %/% 2L
  graphics::rasterImage(scaledRaster(colours, scale), pad, top + height,
                        pad + width, top, interpolate = FALSE)
  drawBeside(pad + width, c(top + height, top))
  invisible(path)
}

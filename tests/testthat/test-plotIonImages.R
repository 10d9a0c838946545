# The intensity transforms, overlays, physical scale and PNG files of the
# ion images. The colours and scales of plain images are tested in
# test-imaging.R.

# Three targets on a 3 x 2 grid whose pixel x = 3, y = 2 was not measured;
# the second target's intensity at x = 2, y = 1 is NA, and every target is
# NA at x = 1, y = 2.
overlayFixture <- function() {
  values <- cbind(red = c(0, 10, 40, NA, 20),
                  green = c(5, NA, 0, NA, 10),
                  blue = c(1, 2, 3, NA, 4))
  imagingTraces(values, c(1, 2, 3, 1, 2), c(1, 1, 1, 2, 2),
                labels = colnames(values), missing = NA)
}

test_that("the channels of an overlay are each target scaled to its own clip quantile", {
  traces <- overlayFixture()
  # By hand, x by y (3 by 2): each value over the channel's scale end (its
  # largest intensity with clip = 1, its median of those above 0 with
  # clip = 0.5), capped at 1; an NA target 0, a pixel of NA targets NA.
  red <- matrix(c(0, 10, 40, NA, 20, NA), 3, 2)
  green <- matrix(c(5, NA, 0, NA, 10, NA), 3, 2)
  blue <- matrix(c(1, 2, 3, NA, 4, NA), 3, 2)
  scaled <- function(values, top, root = identity) {
    channel <- pmin(root(values) / root(top), 1)
    channel[is.na(values)] <- 0
    channel
  }
  cases <- list(
    list(overlay = c("red", "green", "blue"), clip = 1, transform = "none",
         channels = list(scaled(red, 40), scaled(green, 10), scaled(blue, 4))),
    list(overlay = 1:3, clip = 0.5, transform = "none",
         channels = list(scaled(red, 20), scaled(green, 7.5), scaled(blue, 2.5))),
    list(overlay = c(3, 1), clip = 1, transform = "sqrt",
         channels = list(scaled(blue, 4, sqrt), scaled(red, 40, sqrt),
                         matrix(0, 3, 2))),
    list(overlay = "green", clip = 1, transform = "log1p",
         channels = list(scaled(green, 10, log1p), matrix(0, 3, 2),
                         matrix(0, 3, 2)))
  )
  for (case in cases) {
    label <- paste(toString(case$overlay), case$clip, case$transform)
    images <- ionImage(traces, case$overlay)
    # A pixel where every target of the overlay is NA is a hole.
    hole <- apply(is.na(images), 1:2, all)
    expected <- array(unlist(case$channels), c(3, 2, 3))
    expected[rep(hole, 3)] <- NA
    limits <- Quelvarine:::colourLimits(images, "panel", case$clip, NULL)
    channels <- Quelvarine:::overlayChannels(images, limits, case$transform)
    expect_equal(unname(channels), expected, info = label)
    expect_identical(dimnames(channels)$channel, c("red", "green", "blue"))
    # What is drawn: those channels as colours, the holes in `naColour`.
    drawn <- recordDrawing(plotIonImages(traces, overlay = case$overlay,
                                         clip = case$clip,
                                         transform = case$transform,
                                         naColour = "grey50"))
    colours <- matrix("grey50", 3, 2)
    colours[!hole] <- rgb(expected[, , 1][!hole], expected[, , 2][!hole],
                          expected[, , 3][!hole])
    expect_identical(drawnImages(drawn$calls), list(colours), info = label)
    # The legend names each channel's ion, and its scale.
    selected <- match(dimnames(images)$target, traces$targets$label)
    captions <- Quelvarine:::targetCaptions(traces$targets[selected, ])
    text <- drawnText(drawn$calls)
    expect_true(all(captions %in% text), info = label)
    expect_identical(unname(grep("^(red|green|blue): ", text, value = TRUE)),
                     sprintf("%s: 0 to %s", c("red", "green", "blue")[seq_along(captions)],
                             vapply(limits[, 2], format, "")), info = label)
  }
})

test_that("every entry of an overlay's legend lies inside the device, whatever its size", {
  # Short labels whose scales are wider than their captions, and long ones;
  # on devices wide, small, low and narrow; with several samples, whose
  # panels lie under the outer margin of a title or shrink their text.
  short <- overlayFixture()
  short$intensity <- short$intensity * 1e7
  short$targets$label <- colnames(short$intensity) <- c("a", "b", "c")
  long <- overlayFixture()
  long$targets$label <- colnames(long$intensity) <-
    c("Phosphatidylcholine 34:1", "Heme b (ferroprotoporphyrin IX)",
      "Imatinib mesylate")
  wide <- imagingTraces(matrix(seq_len(120), 40, 3), 1:40, rep(1, 40),
                        labels = c("a", "b", "c"))
  samples <- overlayFixture()
  samples <- samples[c(1:5, 1:5), ]
  samples$spectra$sample <- rep(c("first", "second"), each = 5)
  four <- overlayFixture()[rep(1:5, 4), ]
  four$spectra$sample <- rep(c("first", "second", "third", "fourth"), each = 5)
  cases <- list(
    list("short labels, 8 x 6 in", short, 8, 6),
    list("short labels, 3.3 x 2 in", short, 3.3, 2),
    list("long labels, 8 x 6 in", long, 8, 6),
    list("long labels, 5 x 3 in", long, 5, 3),
    list("a wide image, 8 x 3 in", wide, 8, 3),
    list("a wide image, 8 x 1.6 in", wide, 8, 1.6),
    list("two samples, 8 x 6 in", samples, 8, 6),
    list("two samples under a title, 6 x 4 in", samples, 6, 4,
         main = "Title"),
    list("four samples, whose grid shrinks the text, 8 x 6 in", four, 8, 6)
  )
  for (case in cases) {
    traces <- case[[2]]
    drawn <- drawnTextBoxes(plotIonImages(traces, overlay = 1:3,
                                          main = case$main),
                            case[[3]], case[[4]])
    first <- if (is.null(traces$spectra$sample)) traces else traces[1:5, ]
    limits <- Quelvarine:::colourLimits(ionImage(first), "panel", 0.99, NULL)
    scales <- sprintf("%s: %s to %s", c("red", "green", "blue"),
                      vapply(limits[, 1], Quelvarine:::formatIntensity, ""),
                      vapply(limits[, 2], Quelvarine:::formatIntensity, ""))
    entries <- c(Quelvarine:::targetCaptions(traces$targets), scales)
    boxes <- drawn$boxes[drawn$boxes$label %in% entries, ]
    expect_setequal(boxes$label, entries)
    inside <- boxes$left >= 0 & boxes$right <= case[[3]] &
      boxes$bottom >= 0 & boxes$top <= case[[4]]
    expect_true(all(inside), label = paste(case[[1]], ":",
                                           toString(boxes$label[!inside])))
    # Entries do not overlap one another.
    boxes <- boxes[order(-boxes$top), ]
    expect_true(all(utils::head(boxes$bottom, -1) >= boxes$top[-1] - 1e-9),
                label = case[[1]])
  }
})

test_that("the colour bar of a transformed image is labelled in intensities, where the transform puts them", {
  traces <- imagingTraces(matrix(c(0, 25, 50, 100, 10, 75), 6, 1), rep(1:3, 2),
                          rep(1:2, each = 3))
  # By hand for the scale 0 to 100: pretty values; the squares of the
  # pretty roots 0, 2, ..., 10, to one digit; 0 and the powers of ten
  # from 1 (those below 1 would crowd 0).
  cases <- list(
    list(transform = "none", labels = c("0", "20", "40", "60", "80", "100"),
         ticks = c(0, 20, 40, 60, 80, 100), at = function(v) v / 100,
         title = "intensity"),
    list(transform = "sqrt", labels = c("0", "4", "20", "40", "60", "100"),
         ticks = c(0, 4, 20, 40, 60, 100), at = function(v) sqrt(v) / 10,
         title = "intensity (sqrt)"),
    list(transform = "log1p", labels = c("0", "1", "10", "100"),
         ticks = c(0, 1, 10, 100), at = function(v) log1p(v) / log1p(100),
         title = "intensity (log)")
  )
  for (case in cases) {
    drawn <- recordDrawing(plotIonImages(traces, clip = 1,
                                         transform = case$transform))
    bar <- Filter(function(call) {
      call$name == "C_raster" && isTRUE(call$args[[7]])
    }, drawn$calls)[[1]]
    bottom <- bar$args[[3]]
    top <- bar$args[[5]]
    labels <- Filter(function(call) {
      call$name == "C_text" && identical(call$args[[2]], case$labels)
    }, drawn$calls)
    expect_length(labels, 1L)
    expect_equal(labels[[1]]$args[[1]]$y,
                 bottom + case$at(case$ticks) * (top - bottom),
                 info = case$transform)
    expect_true(case$title %in% drawnText(drawn$calls), info = case$transform)
  }
  # A normalised image's bar says what its intensities were divided by.
  titles <- c(tic = "intensity, TIC-normalised (sqrt)",
              rms = "intensity, RMS-normalised (sqrt)",
              median = "intensity, median-normalised (sqrt)")
  for (column in c("tic", "rmsIntensity", "medianIntensity")) {
    traces$spectra[[column]] <- c(2, 4, 1, 1, 2, 4)
  }
  for (normalize in names(titles)) {
    text <- drawnText(recordDrawing(plotIonImages(
      traces, transform = "sqrt", normalize = normalize))$calls)
    expect_true(titles[[normalize]] %in% text, info = normalize)
    expect_false("intensity (sqrt)" %in% text, info = normalize)
  }
  # A short linear bar takes fewer pretty values, still evenly spaced.
  expect_equal(Quelvarine:::colourBarTicks(c(0, 100), "none", 0.26),
               c(0, 50, 100))
  expect_equal(Quelvarine:::colourBarTicks(c(0, 7), "none", 0.6), c(0, 5))
  # Labels at powers of ten above 1000 are written as such.
  expect_equal(Quelvarine:::colourBarTicks(c(0, 2e5), "log1p", 0.1),
               c(0, 10, 100, 1e3, 1e4, 1e5))
  expect_equal(Quelvarine:::decadeLabels(c(0, 100, 1e3, 1e4)),
               expression("0", "100", "1000", 10^4))
})

test_that("transformed colours follow the transform and keep the clip marking", {
  values <- c(0, 1, 4, 9, 16, 100)
  traces <- imagingTraces(matrix(values, 6, 1), rep(1:3, 2), rep(1:2, each = 3))
  ramp <- c("#000000", "#555555", "#AAAAAA", "#FFFFFF")
  # The scale ends at the median of the values above 0 (9), in
  # intensities; the colours cut the root of it into four bins.
  for (clip in c(0.5, 1)) {
    top <- quantile(values[values > 0], clip, names = FALSE)
    bins <- pmin(floor(sqrt(values) / sqrt(top) * 4) + 1, 4)
    drawn <- recordDrawing(plotIonImages(traces, clip = clip, col = ramp,
                                         transform = "sqrt"))
    expect_identical(drawnImages(drawn$calls),
                     list(matrix(ramp[bins], 3, 2)), info = clip)
    # The point on top of the bar, in the top colour, marks the clipped
    # scale.
    points <- Filter(function(call) {
      call$name == "C_polygon" && identical(call$args[[3]], ramp[4])
    }, drawn$calls)
    expect_length(points, if (clip < 1) 1L else 0L)
  }
})

# A 3 x 2 raster written as imzML, its second target twice the first.
pixelSizeFile <- function(pixelSize) {
  path <- tempfile(fileext = ".imzML")
  peaks <- lapply(1:6, function(i) cbind(mz = c(150, 300), intensity = c(i, 2 * i)))
  writeVariantImzML(path, peaks,
                    data.frame(x = rep(1:3, 2), y = rep(1:2, each = 3)),
                    pixelSize = pixelSize)
  path
}

test_that("a pixel size from imzML or `pixelSize` puts the axes in micrometres with a scale bar", {
  sized <- pixelSizeFile(c(20, 30))
  plain <- pixelSizeFile(NULL)
  on.exit(unlink(c(sized, plain, ibdPath(sized), ibdPath(plain))))
  fromFile <- extractTraces(sized, mz = c(150, 300), da = 1)
  noSize <- extractTraces(plain, mz = c(150, 300), da = 1)
  expect_identical(fromFile$pixelSize,
                   data.frame(sample = basename(sized), x = 20, y = 30))
  # The image's edges (left, bottom, right, top), the scale bar's length and
  # label: a quarter of the width rounded down to 1, 2 or 5 times a power of
  # ten.
  cases <- list(
    list(traces = fromFile, pixelSize = NULL, edges = c(0, 60, 60, 0),
         bar = 10, label = "10 \u00b5m", xlab = "x (\u00b5m)"),
    list(traces = noSize, pixelSize = 500, edges = c(0, 1000, 1500, 0),
         bar = 200, label = "200 \u00b5m", xlab = "x (\u00b5m)"),
    list(traces = fromFile, pixelSize = c(100, 50), edges = c(0, 100, 300, 0),
         bar = 50, label = "50 \u00b5m", xlab = "x (\u00b5m)"),
    list(traces = noSize, pixelSize = 2000, edges = c(0, 4000, 6000, 0),
         bar = 1000, label = "1 mm", xlab = "x (\u00b5m)"),
    list(traces = fromFile, pixelSize = NA, edges = c(0.5, 2.5, 3.5, 0.5),
         bar = NULL, xlab = "x"),
    list(traces = noSize, pixelSize = NULL, edges = c(0.5, 2.5, 3.5, 0.5),
         bar = NULL, xlab = "x")
  )
  for (case in cases) {
    label <- toString(case$edges)
    drawn <- recordDrawing(plotIonImages(case$traces, 1,
                                         pixelSize = case$pixelSize))
    image <- Filter(function(call) {
      call$name == "C_raster" && identical(call$args[[7]], FALSE)
    }, drawn$calls)[[1]]
    expect_equal(unlist(image$args[2:5]), case$edges, info = label)
    bars <- Filter(function(call) {
      call$name == "C_rect" && identical(call$args[[5]], "white")
    }, drawn$calls)
    text <- drawnText(drawn$calls)
    expect_true(case$xlab %in% text, info = label)
    if (is.null(case$bar)) {
      expect_length(bars, 0L)
      next
    }
    expect_length(bars, 1L)
    expect_equal(bars[[1]]$args[[3]] - bars[[1]]$args[[1]], case$bar,
                 info = label)
    # At the image's lower right, inside it.
    expect_true(bars[[1]]$args[[3]] < case$edges[3] &&
                  bars[[1]]$args[[2]] < case$edges[2], info = label)
    expect_true(case$label %in% text, info = label)
  }
  # A title given by the user is kept as given; plot() takes `pixelSize`.
  drawn <- recordDrawing(plotIonImages(fromFile, 1, xlab = "across"))
  expect_true("across" %in% drawnText(drawn$calls))
  drawn <- recordDrawing(plot(noSize, targets = 1, pixelSize = 500))
  expect_true(all(c("x (\u00b5m)", "y (\u00b5m)", "200 \u00b5m") %in%
                    drawnText(drawn$calls)))
})

test_that("scale bars take round lengths of about a fifth of the image", {
  cases <- data.frame(width = c(3, 60, 1000, 2000, 4000, 39999),
                      length = c(0.5, 10, 200, 500, 1000, 5000),
                      label = c("0.5 \u00b5m", "10 \u00b5m", "200 \u00b5m",
                                "500 \u00b5m", "1 mm", "5 mm"))
  for (i in seq_len(nrow(cases))) {
    length <- Quelvarine:::scaleBarLength(cases$width[i])
    expect_equal(length, cases$length[i], info = cases$width[i])
    expect_identical(Quelvarine:::scaleBarLabel(length), cases$label[i])
  }
})

# The colours of a PNG file as "#RRGGBB", rows from the top.
pngColours <- function(path) {
  pixels <- png::readPNG(path)
  matrix(rgb(pixels[, , 1], pixels[, , 2], pixels[, , 3]), dim(pixels)[1])
}

test_that("writeIonImages() writes each image pixel as a block of `scale` pixels", {
  skip_if_not_installed("png")
  traces <- overlayFixture()
  traces$targets$label <- c("PC(34:1)", "a/b", "a:b")
  colnames(traces$intensity) <- traces$targets$label
  dir <- tempfile("images")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ramp <- c("#000000", "#555555", "#AAAAAA", "#FFFFFF")
  for (scale in c(1, 3)) {
    paths <- writeIonImages(traces, dir, scale = scale, col = ramp,
                            naColour = "#FF0000", clip = 1)
    expect_identical(unname(basename(paths)),
                     c("PC_34_1.png", "a_b.png", "a_b-1.png"))
    expect_identical(names(paths), traces$targets$label)
    # The first target by hand: 0, 10, 40 over the scale 0 to 40, NA at
    # x = 1, y = 2 and at the unmeasured x = 3, y = 2; as the file's rows
    # (y) by columns (x).
    first <- matrix(c(ramp[1], ramp[2], ramp[4], "#FF0000", ramp[3], "#FF0000"),
                    2, 3, byrow = TRUE)
    blocks <- first[rep(1:2, each = scale), rep(1:3, each = scale)]
    expect_identical(pngColours(paths[1]), blocks, info = scale)
    expect_equal(dim(png::readPNG(paths[3]))[1:2], c(2, 3) * scale)
  }
  # An overlay: the channels as the file's colours, the pixel of no target
  # in the NA colour.
  path <- writeIonImages(traces, dir, overlay = list(1:3), scale = 2,
                         naColour = "#808080", clip = 1)
  expect_identical(unname(basename(path)), "PC_34_1+a_b+a_b-1.png")
  images <- ionImage(traces)
  channels <- Quelvarine:::overlayChannels(
    images, Quelvarine:::colourLimits(images, "panel", 1, NULL))
  hole <- is.na(channels[, , 1])
  expected <- matrix("#808080", 3, 2)
  expected[!hole] <- rgb(channels[, , 1][!hole], channels[, , 2][!hole],
                         channels[, , 3][!hole])
  expect_identical(pngColours(path), t(expected)[rep(1:2, each = 2),
                                                 rep(1:3, each = 2)])
  # With a colour bar: the image at the same scale in a white margin (a
  # tenth of an inch, at the 72 pixels to the inch of a small image), the
  # bar on its right.
  path <- writeIonImages(traces, dir, 1, scale = 4, colourBar = TRUE,
                         col = ramp, naColour = "#FF0000", clip = 1)
  colours <- pngColours(path)
  pad <- 7
  top <- (nrow(colours) - 2 * 4) %/% 2
  expect_identical(colours[top + 1:8, pad + 1:12],
                   first[rep(1:2, each = 4), rep(1:3, each = 4)])
  expect_identical(colours[1, 1], "#FFFFFF")
  expect_true(any(colours[, pad + 12 + 1:30] != "#FFFFFF"))
})

test_that("a written colour bar or legend is sized to its image, and loses nothing at its edges", {
  skip_if_not_installed("png")
  # A full 40 x 30 grid, three targets of equal values: the overlay's
  # pixels are greys, so that only its legend holds pure reds, greens and
  # blues.
  grid <- expand.grid(x = 1:40, y = 1:30)
  values <- grid$x * grid$y
  traces <- imagingTraces(cbind(values, values, values), grid$x, grid$y,
                          labels = c("PC(34:1)", "Heme b", "Imatinib"))
  traces$spectra$tic <- 1
  dir <- tempfile("images")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  # Nothing drawn reaches the file's edges, where it would be cut.
  blankEdges <- function(pixels) {
    white <- apply(pixels[, , 1:3], 1:2, function(v) all(v > 0.99))
    all(white[c(1, nrow(white)), ]) && all(white[, c(1, ncol(white))])
  }
  for (scale in c(1, 3, 10)) {
    height <- 30 * scale
    path <- writeIonImages(traces, dir, 1, scale = scale, colourBar = TRUE,
                           clip = 1)
    pixels <- png::readPNG(path)
    expect_true(blankEdges(pixels), label = paste("bar at scale", scale))
    # The long title of a normalised image's bar is not cut either.
    normalised <- writeIonImages(traces, dir, 2, scale = scale,
                                 colourBar = TRUE, clip = 1, normalize = "tic")
    expect_true(blankEdges(png::readPNG(normalised)),
                label = paste("normalised bar at scale", scale))
    # The bar's ramp, the column a fifth of an inch right of the image,
    # spans the image's height, or the little more its labels need.
    res <- max(72, round(height / 3))
    column <- round(0.1 * res) + 40 * scale + round(0.2 * res)
    ramp <- which(apply(pixels[, column, 1:3], 1, function(v) any(v < 0.9)))
    expect_gte(length(ramp), height, label = paste("bar at scale", scale))
    expect_lte(length(ramp), max(height, 0.5 * res) + 4,
               label = paste("bar at scale", scale))
    # Each channel's swatch is in the overlay's legend, and so is the scale
    # beneath the last.
    path <- writeIonImages(traces, dir, overlay = 1:3, scale = scale,
                           colourBar = TRUE, clip = 1)
    pixels <- png::readPNG(path)
    expect_true(blankEdges(pixels), label = paste("legend at scale", scale))
    for (k in 1:3) {
      pure <- pixels[, , k] > 0.8 & pixels[, , -k][, , 1] < 0.2 &
        pixels[, , -k][, , 2] < 0.2
      expect_true(any(pure), label = paste("channel", k, "at scale", scale))
    }
    blue <- which(apply(pixels[, , 3] > 0.8 & pixels[, , 1] < 0.2, 1, any))
    text <- which(apply(pixels[, , 1] < 0.7 & pixels[, , 3] < 0.7, 1, any))
    expect_true(any(text > max(blue)), label = paste("scale", scale))
  }
})

test_that("writeIonImages() names its files safely, briefly and uniquely, whatever the labels", {
  skip_if_not_installed("png")
  long <- strrep("a", 300)
  labels <- c(long, paste0(long, "b"), "Heme", "heme", "CON", "a/b\\c:d*e?f\"g<h>i|j",
              "\u00b5m..", "")
  # The file name of each label by hand: cut to 100 characters, then
  # numbered apart from the names before it, letter case aside.
  expected <- c(strrep("a", 100), paste0(strrep("a", 100), "-1"), "Heme",
                "heme-1", "_CON", "a_b_c_d_e_f_g_h_i_j", "m", "target")
  traces <- imagingTraces(matrix(seq_len(6 * length(labels)), 6), rep(1:3, 2),
                          rep(1:2, each = 3), labels = labels)
  dir <- tempfile("images")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  paths <- writeIonImages(traces, dir)
  expect_identical(unname(basename(paths)), paste0(expected, ".png"))
  expect_identical(sort(list.files(dir)), sort(paste0(expected, ".png")))
  # An overlay of long labels is bounded alike.
  path <- writeIonImages(traces, dir, overlay = list(c(1, 2, 6)))
  expect_identical(nchar(basename(path)), 100L + 4L)
  expect_true(file.exists(path))
})

test_that("arguments that cannot make images or files are errors", {
  traces <- overlayFixture()
  dir <- tempfile("images")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  missingDir <- file.path(dir, "none")
  two <- imagingTraces(matrix(1, 6, 1), rep(1:3, 2), rep(1:2, each = 3))
  two$pixelSize <- data.frame(sample = c("a.imzML", "b.imzML"), x = c(10, 20),
                              y = c(10, 20))
  cases <- list(
    list(quote(plotIonImages(traces, transform = "log")),
         "`transform` must be one of \"none\", \"sqrt\", \"log1p\", not \"log\"."),
    list(quote(plotIonImages(traces, 1, overlay = 2:3)),
         "`targets` and `overlay` must not be given together: `overlay` selects the targets of its image; leave `targets` out."),
    list(quote(plotIonImages(traces, overlay = c(1, 2, 3, 1))),
         "`overlay` must select one to three targets (red, green, blue), not 4."),
    list(quote(plotIonImages(traces, overlay = c(1, 1))),
         "`overlay` must select each target once, but selects \"red\" twice."),
    list(quote(plotIonImages(traces, overlay = "yellow")),
         "`overlay` must hold labels of the targets, not \"yellow\"; the labels are \"red\", \"green\", \"blue\"."),
    list(quote(plotIonImages(traces, overlay = TRUE)),
         "`overlay` must be positions or labels of one to three targets, not a logical vector."),
    list(quote(plotIonImages(traces, overlay = 1:2, col = c("red", "blue"))),
         "`col` does not apply to an overlay, whose channels are red, green and blue: leave it out."),
    list(quote(plotIonImages(traces, pixelSize = 0)),
         "`pixelSize` must be greater than 0 (element 1 is 0)."),
    list(quote(plotIonImages(traces, pixelSize = c(10, -5))),
         "`pixelSize` must be greater than 0 (element 2 is -5)."),
    list(quote(plot(traces, pixelSize = Inf)),
         "`pixelSize` must be finite (element 1 is Inf)."),
    list(quote(plotIonImages(traces, pixelSize = c(1, 2, 3))),
         "`pixelSize` must have length 1 or 2 (the width and height of a pixel), not 3."),
    list(quote(plotIonImages(traces, pixelSize = "50")),
         "`pixelSize` must be a numeric vector, not a character vector."),
    list(quote(plotIonImages(two)),
         "`traces` holds files of different pixel sizes (a.imzML: 10 x 10 \u00b5m; b.imzML: 20 x 20 \u00b5m); give the size to draw with `pixelSize`, or image one file at a time."),
    list(quote(plot(traces, transform = 2)),
         "`transform` must be one of \"none\", \"sqrt\", \"log1p\", not a numeric vector."),
    list(quote(writeIonImages(traces, missingDir)),
         sprintf("`dir` must be an existing directory, not \"%s\"; create it first, for example with dir.create().",
                 missingDir)),
    list(quote(writeIonImages(traces, c(dir, dir))),
         "`dir` must be the path of a directory, not a character vector."),
    list(quote(writeIonImages(traces, dir, scale = 0)),
         "`scale` must be at least 1 (element 1 is 0)."),
    list(quote(writeIonImages(traces, dir, scale = 2.5)),
         "`scale` must hold whole numbers, not 2.5 (element 1)."),
    list(quote(writeIonImages(traces, dir, scale = 20000)),
         "`scale` must be at most 10922 for an image of 3 by 2 pixels: at 20000 its files would be wider than the 32767 pixels a PNG of the png() device can hold."),
    list(quote(writeIonImages(traces, dir, colourBar = NA)),
         "`colourBar` must be TRUE or FALSE, not a logical vector."),
    list(quote(writeIonImages(traces, dir, 1, overlay = 2:3)),
         "`targets` and `overlay` must not be given together"),
    list(quote(writeIonImages(traces, dir, overlay = list(1:2, c(1, 2, 3, 1)))),
         "`overlay` must select one to three targets (red, green, blue), not 4."),
    list(quote(writeIonImages(traces, dir, overlay = list())),
         "`overlay` must hold at least one overlay, not an empty list."),
    list(quote(writeIonImages(traces, dir, clip = 2)),
         "`clip` must be at most 1 (a quantile), not 2."),
    list(quote(writeIonImages(traces, dir, "purple")),
         "`targets` must hold labels of the targets, not \"purple\""),
    list(quote(writeIonImages(list(), dir)),
         "`traces` must be a traces object as returned by extractTraces(), not a list.")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE,
                 info = deparse(case[[1]]))
  }
  expect_length(list.files(dir), 0L)
})

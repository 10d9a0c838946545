# Ion images normalised per pixel, the spectrum summaries they divide by,
# and the pixels of a region that pixelMask() keeps.

# Eight pixels on the grid x 2..5, y -1..1, with four holes: odd and even
# counts, tied intensities, an empty spectrum (a tic of 0), one whose
# intensities are all 0, one with a missing intensity away from the targets,
# and one whose median is 0 while its tic is not. The targets' peaks lie at
# 100 and 200 exactly.
normalisedPixels <- list(
  x = c(2L, 3L, 5L, 2L, 4L, 5L, 3L, 4L),
  y = c(-1L, -1L, -1L, 0L, 0L, 1L, 1L, 1L),
  peaks = list(
    cbind(c(100, 300, 400), c(4, 6, 10)),
    cbind(c(100, 200, 300, 400), c(2, 2, 8, 8)),
    cbind(numeric(0), numeric(0)),
    cbind(c(100, 300), c(3, NA)),
    cbind(c(200, 300, 400), c(7, 7, 1)),
    cbind(c(100, 200, 300, 400, 500), c(1, 9, 3, 3, 0)),
    cbind(300, 0),
    cbind(c(100, 200, 300), c(5, 0, 0))
  )
)
normalisedTargets <- c(a = 100, b = 200)

# What each normalisation divides by, as an R user computes it from the
# intensities; 0 for a spectrum without peaks.
pixelQuantity <- function(peaks, normalize) {
  quantity <- switch(normalize,
                     tic = sum,
                     rms = function(x) sqrt(mean(x^2)),
                     median = median)
  vapply(peaks, function(p) {
    if (nrow(p) == 0L) 0 else quantity(p[, 2])
  }, numeric(1))
}

# The normalised images of the pixels `keep`, one pixel at a time: each
# target's summed intensity, divided by the pixel's quantity and multiplied
# by the median quantity of the kept pixels that have one above 0; NA where
# the quantity is 0 or NA.
normalisedOracle <- function(pixels, normalize, keep = seq_along(pixels$peaks)) {
  peaks <- pixels$peaks[keep]
  values <- t(vapply(peaks, function(p) {
    vapply(normalisedTargets, function(target) sum(p[p[, 1] == target, 2]),
           numeric(1))
  }, numeric(2)))
  if (normalize != "none") {
    quantity <- pixelQuantity(peaks, normalize)
    usable <- !is.na(quantity) & quantity > 0
    reference <- median(quantity[usable])
    for (s in seq_along(peaks)) {
      values[s, ] <- if (usable[s]) values[s, ] / quantity[s] * reference else NA
    }
  }
  placeByHand(values, pixels$x[keep], pixels$y[keep])
}

# The traces of the pixels in memory, and read from an imzML file written
# with the same values.
normalisedTraces <- function(pixels) {
  memory <- extractTraces(pixels$peaks, mz = normalisedTargets, da = 0.01,
                          method = "sum")
  memory <- setCoordinates(memory, pixels$x, pixels$y)
  path <- writeVariantImzML(tempfile(fileext = ".imzML"), pixels$peaks,
                            data.frame(x = pixels$x, y = pixels$y))
  file <- extractTraces(path, mz = normalisedTargets, da = 0.01,
                        method = "sum")
  list(memory = memory, file = file)
}

test_that("the spectra table's summaries are R's sum, root mean square and median", {
  set.seed(8)
  peaks <- list(
    empty = cbind(numeric(0), numeric(0)),
    single = cbind(150, 7),
    odd = cbind(c(1, 2, 3), c(9, 1, 4)),
    even = cbind(c(1, 2, 3, 4), c(9, 1, 4, 2)),
    ties = cbind(c(1, 2, 3, 4, 5, 6), c(3, 5, 5, 3, 5, 3)),
    zeros = cbind(c(1, 2), c(0, 0)),
    missing = cbind(c(1, 2, 3), c(2, NA, 4)),
    integers = matrix(c(1L, 2L, 3L, 4L, 7L, 1L, 7L, 2L), 4, 2),
    integerNA = matrix(c(1L, 2L, NA, 5L), 2, 2),
    wide = cbind(1:2, c(1e300, 3e300)),
    many = cbind(seq_len(1000), round(rlnorm(1000, 8, 2))),
    # Longer spectra are selected in rounds of partitions: random, sorted
    # either way, alternating, tied and all equal.
    manyOdd = cbind(seq_len(4001), rlnorm(4001, 8, 2)),
    manyEven = cbind(seq_len(3000), -rlnorm(3000, 8, 2)),
    manyTies = cbind(seq_len(2048), sample(c(0, 2, 5), 2048, replace = TRUE)),
    manySorted = cbind(seq_len(2500), sort(rlnorm(2500, 8, 2))),
    manyReversed = cbind(seq_len(999), sort(rlnorm(999, 8, 2), decreasing = TRUE)),
    alternating = cbind(seq_len(1280),
                        ifelse(seq_len(1280) %% 2 == 1, 1e9, seq_len(1280))),
    allEqual = cbind(seq_len(100), rep(3, 100))
  )
  expected <- summaryOracle(peaks)
  memory <- listPeakSummaries(unname(peaks))
  expect_identical(names(memory), summaryColumns)
  expect_identical(memory, expected)
  # Hand-computed: the mean of the two middle values of an even count, the
  # middle one of an odd count.
  expect_identical(memory$medianIntensity[match(c("odd", "even", "ties"),
                                                names(peaks))], c(4, 3, 4))
  expect_identical(memory$rmsIntensity[names(peaks) == "even"],
                   sqrt((81 + 1 + 16 + 4) / 4))
  # The reader's table of a file of the same spectra (doubles stored as
  # they are), missing intensities aside: a file holds NaN there.
  stored <- lapply(peaks[!names(peaks) %in% c("missing", "integerNA")],
                   function(p) cbind(as.double(p[, 1]), as.double(p[, 2])))
  path <- writeVariantImzML(tempfile(fileext = ".imzML"), unname(stored),
                            data.frame(x = seq_along(stored), y = 1L))
  reading <- readAllSpectra(path, readerOptions())
  fromFile <- as.list(reading$spectra[summaryColumns])
  expected <- summaryOracle(stored)
  expect_identical(fromFile, expected)
  # extractTraces() gives the same table from the file and from memory.
  traces <- extractTraces(path, mz = 150, ppm = 10)
  inMemory <- extractTraces(unname(stored), mz = 150, ppm = 10)
  expect_identical(traces$spectra[summaryColumns],
                   inMemory$spectra[summaryColumns])
})

test_that("each normalisation divides by the pixel's quantity and multiplies by its median", {
  traces <- normalisedTraces(normalisedPixels)
  for (normalize in c("none", "tic", "rms", "median")) {
    expected <- normalisedOracle(normalisedPixels, normalize)
    for (input in names(traces)) {
      image <- ionImage(traces[[input]], normalize = normalize)
      expect_equal(image, expected, tolerance = 1e-14,
                   info = paste(normalize, input))
    }
    expect_identical(ionImage(traces$file, normalize = normalize),
                     ionImage(traces$memory, normalize = normalize),
                     info = normalize)
  }
  # By hand, to the TIC: the pixels with one above 0 have 20, 20, 15, 16
  # and 5, whose median is 16; the empty spectrum, the one of zeros and the
  # one with a missing intensity are NA, and the holes stay NA.
  image <- ionImage(traces$memory, normalize = "tic")
  expect_equal(image["2", "-1", "a"], 4 / 20 * 16)
  expect_equal(image["5", "1", "b"], 9 / 16 * 16)
  expect_equal(image["4", "1", "a"], 5 / 5 * 16)
  expect_identical(is.na(image[, , "a"]),
                   matrix(c(FALSE, FALSE, TRUE, TRUE,
                            TRUE, TRUE, FALSE, TRUE,
                            TRUE, TRUE, FALSE, FALSE), 4, 3,
                          dimnames = list(x = as.character(2:5),
                                          y = as.character(-1:1))))
  # The median of the pixel at x = 4, y = 1 is 0, its tic is not.
  expect_true(is.na(ionImage(traces$memory, normalize = "median")["4", "1", "a"]))
  expect_false(is.na(ionImage(traces$memory, normalize = "rms")["4", "1", "a"]))
})

test_that("a subset of the pixels is normalised by the median of its own pixels", {
  traces <- normalisedTraces(normalisedPixels)$memory
  subsets <- list(left = which(normalisedPixels$x <= 3),
                  top = which(normalisedPixels$y == -1),
                  spread = c(8, 1, 6))
  for (name in names(subsets)) {
    keep <- subsets[[name]]
    for (normalize in c("none", "tic", "rms", "median")) {
      expected <- normalisedOracle(normalisedPixels, normalize, sort(keep))
      expect_equal(ionImage(traces[sort(keep), ], normalize = normalize),
                   expected, tolerance = 1e-14, info = paste(name, normalize))
    }
  }
  # The left pixels' tics above 0 are 20 and 20.
  left <- ionImage(traces[subsets$left, ], "a", normalize = "tic")
  expect_equal(left["2", "-1", 1], 4)
})

test_that("plotIonImages() and plot() draw the normalised images", {
  traces <- normalisedTraces(normalisedPixels)$memory
  for (normalize in c("tic", "median")) {
    expected <- normalisedOracle(normalisedPixels, normalize)
    # Traces that hold the normalised values as their intensities draw
    # what the normalised traces must.
    values <- t(vapply(seq_along(normalisedPixels$x), function(s) {
      expected[as.character(normalisedPixels$x[s]),
               as.character(normalisedPixels$y[s]), ]
    }, numeric(2)))
    byHand <- imagingTraces(values, normalisedPixels$x, normalisedPixels$y,
                            targetMz = traces$targets$mz,
                            labels = traces$targets$label)
    reference <- drawnImages(recordDrawing(plot(byHand))$calls)
    for (drawing in list(
      recordDrawing(plot(traces, normalize = normalize)),
      recordDrawing(plotIonImages(traces, normalize = normalize)))) {
      expect_equal(drawing$value, expected, tolerance = 1e-14, info = normalize)
      expect_identical(drawnImages(drawing$calls), reference, info = normalize)
    }
  }
  drawn <- recordDrawing(plot(traces, targets = "b", normalize = "rms"))
  expect_equal(drawn$value, normalisedOracle(normalisedPixels, "rms")[, , "b", drop = FALSE],
               tolerance = 1e-14)
})

test_that("normalisations that cannot be made are errors", {
  traces <- normalisedTraces(normalisedPixels)$memory
  handMade <- imagingTraces(matrix(1, 4, 1), 1:4, rep(1, 4))
  expect_error_table(list(
    list(quote(ionImage(traces, normalize = "area")),
         "`normalize` must be one of \"none\", \"tic\", \"rms\", \"median\", not \"area\"."),
    list(quote(ionImage(traces, what = "mz", normalize = "tic")),
         "`normalize` applies to intensities, not to `what = \"mz\"`; give `normalize = \"none\"` for an image of the m/z."),
    list(quote(ionImage(handMade, normalize = "rms")),
         "`traces` must have the column `rmsIntensity` in its table of spectra for `normalize = \"rms\"`, as extractTraces() gives it; extract the traces again with this version of the package."),
    list(quote(plotIonImages(traces, normalize = NA)),
         "`normalize` must be one of \"none\", \"tic\", \"rms\", \"median\", not a logical vector.")
  ))
  # Without any pixel to take the median of, every pixel is NA.
  empty <- traces[c(3, 7), ]
  expect_true(all(is.na(ionImage(empty, normalize = "tic"))))
})

test_that("pixelMask() keeps the pixels of a mask laid on the image grid, x by y", {
  traces <- normalisedTraces(normalisedPixels)$memory
  image <- ionImage(traces)
  grid <- function(cells) {
    mask <- matrix(FALSE, 4, 3)
    mask[cells] <- TRUE
    mask
  }
  cases <- list(
    # x = 2, y = -1 and x = 4, y = 1: rows are x, columns y.
    list(mask = grid(rbind(c(1, 1), c(3, 3))), kept = c(1L, 8L)),
    list(mask = grid(rbind(c(3, 1))), kept = integer(0)),
    list(mask = matrix(TRUE, 4, 3), kept = 1:8),
    list(mask = matrix(FALSE, 4, 3), kept = integer(0)),
    # A threshold of an image, its holes NA.
    list(mask = image[, , "a"] > 2, kept = c(1L, 4L, 8L)),
    list(mask = image[, , "b"] >= 7 | image[, , "a"] == 1, kept = c(5L, 6L))
  )
  for (case in cases) {
    info <- paste(case$kept, collapse = " ")
    region <- pixelMask(traces, case$mask)
    expect_identical(region, traces[case$kept, ], info = info)
    expect_identical(region$spectra[c("x", "y")],
                     data.frame(x = normalisedPixels$x[case$kept],
                                y = normalisedPixels$y[case$kept]),
                     info = info)
  }
  region <- pixelMask(traces, image[, , "a"] > 2)
  expect_equal(ionImage(region, normalize = "tic"),
               normalisedOracle(normalisedPixels, "tic", c(1, 4, 8)),
               tolerance = 1e-14)
})

test_that("masks that do not fit the pixel grid are errors", {
  traces <- normalisedTraces(normalisedPixels)$memory
  image <- ionImage(traces, "a")[, , 1]
  undecided <- matrix(TRUE, 4, 3)
  undecided[c(1, 6, 12)] <- NA
  shifted <- image > 0
  rownames(shifted) <- 3:6
  plain <- imagingTraces(matrix(1, 4, 1))
  expect_error_table(list(
    list(quote(pixelMask(traces, t(image > 0))),
         "`mask` must have the dimensions of the pixel grid of `traces`, 4 (x from 2 to 5) by 3 (y from -1 to 1), not 3 by 4; draw it from ionImage() of the same traces."),
    list(quote(pixelMask(traces, image)),
         "`mask` must be a logical matrix of the pixel grid, 4 (x) by 3 (y), such as `ionImage(traces)[, , 1] > 0`, not a matrix."),
    list(quote(pixelMask(traces, ionImage(traces) > 0)),
         "`mask` must be a logical matrix of the pixel grid, 4 (x) by 3 (y), such as `ionImage(traces)[, , 1] > 0`, not a 3-dimensional logical array."),
    list(quote(pixelMask(traces, rep(TRUE, 12))),
         "`mask` must be a logical matrix of the pixel grid, 4 (x) by 3 (y), such as `ionImage(traces)[, , 1] > 0`, not a logical vector."),
    list(quote(pixelMask(traces, undecided)),
         "`mask` must be TRUE or FALSE at every pixel that has a spectrum, but is NA at 2 of them (the first at x = 2, y = -1); give `mask & !is.na(mask)` to leave them out."),
    list(quote(pixelMask(traces, shifted)),
         "`mask` must lie on the pixel grid of `traces`, but its row names run from 3 to 6 where the grid's x runs from 2 to 5; draw it from ionImage() of the same traces."),
    list(quote(pixelMask(plain, matrix(TRUE, 1, 1))),
         "`traces` must have pixel coordinates for an ion image, but its spectra have none; give them with setCoordinates()."),
    list(quote(pixelMask(list(), matrix(TRUE, 1, 1))),
         "`traces` must be a traces object as returned by extractTraces(), not a list."),
    list(quote(pixelMask(traces, image > 0, sparse = NA)),
         "`sparse` must be TRUE or FALSE, not a logical vector.")
  ))
})

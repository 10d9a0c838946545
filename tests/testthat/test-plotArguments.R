# The style and graphics arguments of every plot path: the traces of one
# sample, of several samples, and ion images.

# Traces of one sample and of two samples (files "a" and "b"), with retention
# times, and ion images of a 3 x 2 raster.
oneSample <- function() {
  extractTraces(data.frame(rt = c(1, 2, 3), mz = 100, int = c(5, 50, 7)),
                c(100, 200), da = 0.1)
}
twoSamples <- function(int = c(5, 50, 7, 70)) {
  extractTraces(data.frame(rt = c(1, 2, 1, 2), mz = 100, int = int,
                           filename = c("a", "a", "b", "b")),
                c(100, 200), da = 0.1)
}
searched <- function() {
  spectra <- list(cbind(c(100, 200), c(10, 99)), cbind(c(100.2, 200), c(11, 40)))
  list(traces = searchSpectra(spectra, mzWindows(c(100, 200), da = 0.001),
                              c(100, 200)),
       targets = c(100, 200))
}
ionImages <- function(nTargets = 2) {
  imagingTraces(matrix(seq_len(6 * nTargets), 6, nTargets), rep(1:3, 2),
                rep(1:2, each = 3))
}

test_that("line types, ends and joins beyond a C int are refused in a child R, which lives", {
  skip_if_not_installed("callr")
  outcome <- callr::r(function() {
    library(Quelvarine)
    tr <- extractTraces(data.frame(rt = c(1, 2, 1, 2), mz = 100,
                                   int = c(5, 50, 7, 70),
                                   filename = c("a", "a", "b", "b")),
                        100, da = 0.1)
    one <- tr[tr$spectra$sample == "a", ]
    grDevices::pdf(NULL)
    run <- function(expr) {
      tryCatch({
        expr
        "drawn"
      }, error = function(e) paste(deparse(conditionCall(e)[[1]]),
                                   conditionMessage(e)))
    }
    list(run(plot(tr, lty = 1e10)), run(plot(tr, lend = 1e10)),
         run(plot(one, ljoin = 2^31)),
         run(plotTraces(searchSpectra(list(cbind(100, 1)),
                                      mzWindows(100, da = 0.1), 100),
                        100, lend = "flat")),
         run(plot(tr, ljoin = NA)), run(plot(one, lend = "butt", ljoin = 2)))
  }, libpath = .libPaths())
  expect_identical(outcome, list(
    "plot.quelvarineTraces `lty` must hold line types (whole numbers from 0 to 2147483647, names such as \"dashed\" or codes such as \"44\"), not 1e+10 (element 1).",
    "plot.quelvarineTraces `lend` must be a whole number from 0 to 2147483647 or one of \"round\", \"butt\", \"square\", not 1e+10.",
    "plot.quelvarineTraces `ljoin` must be a whole number from 0 to 2147483647 or one of \"round\", \"mitre\", \"bevel\", not 2147483648.",
    "plotTraces `lend` must be a whole number from 0 to 2147483647 or one of \"round\", \"butt\", \"square\", not \"flat\".",
    "plot.quelvarineTraces `ljoin` must be a whole number from 0 to 2147483647 or one of \"round\", \"mitre\", \"bevel\", not NA.",
    "drawn"))
})

test_that("every path of line plots refuses the same arguments with the same message", {
  cases <- list(
    list(list(lty = 1e10), "`lty` must hold line types (whole numbers from 0 to 2147483647, names such as \"dashed\" or codes such as \"44\"), not 1e+10 (element 1)."),
    list(list(lty = "foo"), "`lty` must hold line types (whole numbers from 0 to 2147483647, names such as \"dashed\" or codes such as \"44\"), not \"foo\" (element 1)."),
    list(list(lty = c(1, NA)), "`lty` must not contain missing values: element 2 is NA."),
    list(list(legend = "middle"), "`legend` must be NULL or one of \"topright\", \"top\", \"topleft\", \"left\", \"bottomleft\", \"bottom\", \"bottomright\", \"right\", \"center\", not \"middle\"."),
    list(list(type = "p"), "`type` must not be given: traces are always drawn as lines."),
    list(list(col = NA), "`col` must not contain missing values: element 1 is NA. Use \"transparent\" for what should not show."),
    list(list(col = "zz"), "`col` must hold colour names, \"#RRGGBB\" codes or palette numbers (whole numbers from 0 to 2147483647), not \"zz\" (element 1)."),
    list(list(lwd = -1), "`lwd` must be at least 0 (element 1 is -1)."),
    list(list(lwd = "2"), "`lwd` must be a numeric vector, not a character vector."),
    list(list(xlim = "a"), "`xlim` must be a numeric vector, not a character vector."),
    list(list(xlim = 1), "`xlim` must have length 2 (the two ends of the axis), not 1."),
    list(list(ylim = c(NA, 1)), "`ylim` must not contain missing values: element 1 is NA."),
    list(list(ylim = c(0, Inf)), "`ylim` must be finite (element 2 is Inf)."),
    # An abbreviation that graphics would take for `xlim` is checked as it.
    list(list(xli = "a"), "`xlim` must be a numeric vector, not a character vector."),
    list(list(xli = c(1, 2), xlim = c(1, 3)), "`xlim` must be given once, not twice."),
    list(list(log = "q"), "`log` must be one of \"\" (no log axis), \"x\", \"y\" or \"xy\", not \"q\"."),
    list(list(log = TRUE), "`log` must be one of \"\" (no log axis), \"x\", \"y\" or \"xy\", not a logical vector."),
    list(list(log = "y", ylim = c(0, 10)), "`ylim` must be above 0 on a log axis (`log = \"y\"`), not 0, 10."),
    list(list(log = "xy", xlim = c(-1, 3)), "`xlim` must be above 0 on a log axis (`log = \"xy\"`), not -1, 3."),
    list(list(main = 3), "`main` must be NULL, one character string or an expression, not a numeric vector."),
    list(list(xlab = c("a", "b")), "`xlab` must be NULL, one character string or an expression, not a character vector of length 2."),
    list(list(ylab = NA_character_), "`ylab` must be NULL, one character string or an expression, not NA."),
    list(list(Main = "Run"), "`Main` is not an argument of the plot nor a graphics parameter; did you mean `main`?"),
    list(list(color = "red"), "`color` is not an argument of the plot nor a graphics parameter; did you mean `col`?")
  )
  fixture <- searched()
  paths <- list(
    plotTraces = list(run = function(args) do.call("plotTraces", c(list(fixture$traces, fixture$targets), args)),
                      call = quote(plotTraces)),
    oneSample = list(run = function(args) do.call("plot", c(list(oneSample()), args)),
                     call = quote(plot.quelvarineTraces)),
    twoSamples = list(run = function(args) do.call("plot", c(list(twoSamples()), args)),
                      call = quote(plot.quelvarineTraces))
  )
  for (path in names(paths)) {
    for (case in cases) {
      label <- paste(path, deparse(case[[1]]))
      error <- tryCatch(recordDrawing(paths[[path]]$run(case[[1]])),
                        error = identity)
      expect_s3_class(error, "error")
      expect_identical(conditionMessage(error), case[[2]], label = label)
      expect_identical(conditionCall(error)[[1]], paths[[path]]$call,
                       label = label)
    }
  }
  # Graphics parameters near an argument are not taken for its typos (in
  # plotTraces(), R matches `lab` to `labels`).
  for (path in c("oneSample", "twoSamples")) {
    expect_silent(recordDrawing(paths[[path]]$run(list(lab = c(3, 3, 7)))))
  }
  # plot() of traces of either kind also checks `relative`, and every
  # argument it does not name must be given by name.
  for (traces in list(oneSample(), twoSamples())) {
    expect_error(recordDrawing(plot(traces, relative = NA)),
                 "`relative` must be TRUE or FALSE, not a logical vector.",
                 fixed = TRUE)
    expect_error(recordDrawing(plot(traces, FALSE, NULL, 1, 1.5, "topright",
                                    NULL, NULL, NULL, "traces", c(0, 1))),
                 "`...` must hold named graphics arguments, such as `xlim = c(0, 10)`, not an unnamed value (element 1).",
                 fixed = TRUE)
  }
})

test_that("traces of several samples take their styles, limits and title as one sample does", {
  drawn <- recordDrawing(plot(twoSamples()[, 1], col = c("red", "blue"),
                              lty = c(2, 3), lwd = c(1, 4), xlim = c(0, 5),
                              ylim = c(1, 100), log = "y", main = "Runs"))
  # One line per sample and panel, in the sample's colour, type and width.
  lines <- Filter(function(call) {
    call$name == "C_plotXY" && identical(call$args[[2]], "l")
  }, drawn$calls)
  styles <- vapply(lines, function(call) {
    paste(call$args[[4]], call$args[[5]], call$args[[8]])
  }, character(1))
  expect_identical(styles, c("2 red 1", "3 blue 4"))
  expect_equal(drawn$usr, c(c(0, 5) + c(-0.2, 0.2), log10(c(1, 100)) + c(-0.08, 0.08)))
  expect_true("Runs" %in% drawnText(drawn$calls))
})

test_that("abbreviated axis limits reach the drawing on every path of line plots", {
  # The second target's last value lies under the legend, which would get
  # room above it were no limits given.
  spectra <- list(cbind(c(100, 200), c(1, 2)), cbind(c(100, 200), c(3, 1)),
                  cbind(c(100, 200), c(1, 3)))
  traces <- searchSpectra(spectra, mzWindows(c(100, 200), da = 0.01),
                          c(100, 200))
  paths <- list(
    plotTraces = function(...) plotTraces(traces, c(100, 200), ...),
    oneSample = function(...) plot(oneSample(), ...),
    twoSamples = function(...) plot(twoSamples(), ...)
  )
  for (path in names(paths)) {
    drawn <- recordDrawing(paths[[path]](yli = c(0, 500)))
    expect_equal(drawn$usr[3:4], c(0, 500) + c(-20, 20), label = path)
    drawn <- recordDrawing(paths[[path]](xli = c(0, 10), yli = c(0, 500)))
    expect_equal(drawn$usr, c(c(0, 10) + c(-0.4, 0.4), c(0, 500) + c(-20, 20)),
                 label = path)
  }
})

test_that("the ends and joins of lines reach the lines of one sample and of several", {
  for (traces in list(oneSample(), twoSamples())) {
    drawn <- recordDrawing(plot(traces[, 1], lend = "butt", ljoin = 2))
    lines <- Filter(function(call) {
      call$name == "C_plotXY" && identical(call$args[[2]], "l")
    }, drawn$calls)
    expect_length(lines, max(1L, length(unique(traces$spectra$sample))))
    for (line in lines) {
      expect_identical(line$args[c("lend", "ljoin")],
                       list(lend = "butt", ljoin = 2))
    }
  }
})

test_that("traces of several samples with nothing to draw on a log axis warn as one sample does", {
  zero <- twoSamples(int = c(0, 0, 0, 0))
  expected <- "`x` holds no positive finite intensity to plot on a log scale; the plot is left empty."
  for (traces in list(zero, zero[zero$spectra$sample == "a", ])) {
    expect_warning(drawn <- recordDrawing(plot(traces, log = "y")), expected,
                   fixed = TRUE)
    # The frame spans one decade, counted in powers of ten.
    expect_equal(drawn$usr[3:4], c(0, 1) + c(-0.04, 0.04))
  }
  # With a panel left empty among others, the warning names it.
  expect_warning(recordDrawing(plot(twoSamples(), log = "y")),
                 "`x` holds no positive finite intensity to plot on a log scale for m/z 200; its panel is left empty.",
                 fixed = TRUE)
})

test_that("ion images refuse the arguments of line plots, saying they do not apply", {
  images <- ionImages()
  cases <- list(
    list(list(relative = TRUE), "`relative` does not apply to ion images (each image has a colour scale of its own, set by `scale`, `clip` or `zlim`): leave it out."),
    list(list(lty = 2), "`lty` does not apply to ion images (they have no lines): leave it out."),
    list(list(lwd = 1), "`lwd` does not apply to ion images (they have no lines): leave it out."),
    list(list(legend = NULL), "`legend` does not apply to ion images (each image has its colour bar): leave it out."),
    list(list(xlim = c(1, 2)), "`xlim` does not apply to ion images (each image spans its pixel grid): leave it out, or subset `x` by pixel to show part of the images, for example `x[x$spectra$x <= 20, ]`."),
    list(list(ylim = c(1, 2)), "`ylim` does not apply to ion images (each image spans its pixel grid)"),
    list(list(log = "y"), "`log` does not apply to ion images (their colour scale is linear): leave it out, and set the scale with `clip` or `zlim`."),
    list(list(type = "l"), "`type` does not apply to ion images (they are drawn as pixels): leave it out."),
    list(list(cex = 2), "`cex` does not apply to ion images (plot() of traces with pixel coordinates takes `col`, `main`, `xlab`, `ylab` and the arguments of plotIonImages(): `targets`, `scale`, `clip`, `zlim`, `naColour`, `perPage`, `ask`, `sparse`, `transform`, `overlay`, `pixelSize`, `normalize`, `sample`): leave it out."),
    list(list(main = 3), "`main` must be NULL, one character string or an expression, not a numeric vector."),
    list(list(col = NA), "`col` must not contain missing values: element 1 is NA."),
    list(list(naColour = "zz"), "`naColour` must hold colour names, \"#RRGGBB\" codes or palette numbers (whole numbers from 0 to 2147483647), not \"zz\" (element 1)."),
    list(list(naColour = NA), "`naColour` must not contain missing values: element 1 is NA.")
  )
  for (case in cases) {
    error <- tryCatch(recordDrawing(do.call("plot", c(list(images), case[[1]]))),
                      error = identity)
    expect_s3_class(error, "error")
    expect_true(startsWith(conditionMessage(error), case[[2]]),
                label = conditionMessage(error))
    expect_identical(conditionCall(error)[[1]], quote(plot.quelvarineTraces))
  }
  error <- tryCatch(recordDrawing(plotIonImages(images, naColour = "zz")),
                    error = identity)
  expect_identical(conditionMessage(error), cases[[12]][[2]])
  expect_identical(conditionCall(error)[[1]], quote(plotIonImages))
})

test_that("ion images take a title and axis labels, from plot() and plotIonImages()", {
  images <- ionImages()
  for (targets in list(NULL, 2)) {
    drawn <- recordDrawing(plot(images, targets = targets, main = "Section",
                                xlab = "across", clip = 1))
    expect_identical(drawn$value, ionImage(images, targets))
    text <- drawnText(drawn$calls)
    expect_true(all(c("Section", "across", "y") %in% text), label = toString(text))
    expect_false("x" %in% text)
    # Abbreviated options are taken as R takes them in a call.
    byHand <- recordDrawing(plotIonImages(images, targets, main = "Section",
                                          xlab = "across", clip = 1))
    expect_identical(drawnText(byHand$calls), text)
    abbreviated <- recordDrawing(plot(images, targets = targets, cl = 1,
                                      main = "Section", xlab = "across"))
    expect_identical(abbreviated$calls, byHand$calls)
  }
  # Without labels the axes are named x and y, as before.
  expect_true(all(c("x", "y") %in% drawnText(recordDrawing(plot(images))$calls)))
})

test_that("more panels than the device holds are refused with the number that fits", {
  images <- ionImages(40)
  error <- tryCatch(recordDrawing(plotIonImages(images, perPage = 100)),
                    error = identity)
  expect_s3_class(error, "error")
  expect_identical(conditionCall(error)[[1]], quote(plotIonImages))
  fitting <- as.integer(sub("^`perPage` must be at most ([0-9]+) on this device \\(7 x 7 in\\): 40 images on a page leave each less than 0.5 in; give `perPage = ([0-9]+)` or less, or open a larger device.$",
                            "\\1", conditionMessage(error)))
  expect_false(is.na(fitting), label = conditionMessage(error))
  # The number suggested draws; one more does not.
  drawn <- recordDrawing(plotIonImages(images, perPage = fitting))
  expect_identical(drawn$value, ionImage(images))
  # The last page holds the images left over from the full pages before it.
  expect_length(drawnImages(drawn$calls),
                40L - fitting * (ceiling(40 / fitting) - 1L))
  expect_error(recordDrawing(plotIonImages(images, perPage = fitting + 1)),
               sprintf("`perPage` must be at most %d", fitting), fixed = TRUE)

  # The panels of traces of several samples, one per target.
  many <- extractTraces(data.frame(rt = c(1, 2, 1, 2), mz = 100, int = 1:4,
                                   filename = c("a", "a", "b", "b")),
                        100 + 0:99, da = 0.1)
  error <- tryCatch(recordDrawing(plot(many)), error = identity)
  expect_s3_class(error, "error")
  fitting <- as.integer(sub("^`x` holds 100 targets, too many for their panels on this device \\(7 x 7 in\\), where ([0-9]+) fit; plot fewer at a time, for example `plot\\(x\\[, 1:([0-9]+)\\]\\)`, or open a larger device.$",
                            "\\1", conditionMessage(error)))
  expect_false(is.na(fitting), label = conditionMessage(error))
  expect_silent(drawn <- recordDrawing(plot(many[, 1:fitting])))
  titles <- unlist(lapply(Filter(function(call) call$name == "C_title",
                                 drawn$calls), function(call) call$args[[1]]))
  expect_identical(titles, paste("m/z", 100 + seq_len(fitting) - 1))
  expect_error(recordDrawing(plot(many[, 1:(fitting + 1)])),
               sprintf("where %d fit", fitting), fixed = TRUE)

  # A device too small for a single image.
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, width = 60, height = 60)
  error <- tryCatch(plotIonImages(images, 1), error = identity)
  grDevices::dev.off()
  expect_match(conditionMessage(error),
               "^`traces` cannot be drawn in this figure region \\(0.833 x 0.833 in\\)")
})

test_that("relative = TRUE scales each sample's trace by its own highest intensity", {
  traces <- twoSamples(int = c(5, 50, 70, 7))[, 1]
  drawn <- recordDrawing(plot(traces, relative = TRUE))
  lines <- Filter(function(call) {
    call$name == "C_plotXY" && identical(call$args[[2]], "l")
  }, drawn$calls)
  drawnY <- lapply(lines, function(call) call$args[[1]]$y)
  expected <- lapply(split(traces$intensity[, 1], traces$spectra$sample),
                     function(values) values / max(values))
  expect_identical(drawnY, unname(expected))
  expect_true("Relative intensity" %in% drawnText(drawn$calls))
})

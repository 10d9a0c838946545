plotFixture <- function() {
  spectra <- list(
    cbind(c(100.0005, 199.0), c(10, 99)),
    cbind(c(100.2, 200.0008), c(11, 40)),
    cbind(c(99.9998, 200.3), c(12, 21)),
    cbind(c(100.0001, 200.0001), c(30, 5))
  )
  targets <- c(100, 200)
  list(traces = searchSpectra(spectra, mzWindows(targets, da = 0.001), targets),
       targets = targets)
}

test_that("plots draw one line per target and return the plotted matrix invisibly", {
  fixture <- plotFixture()
  for (what in c("intensity", "mz")) {
    drawn <- recordDrawing(
      plotTraces(fixture$traces, fixture$targets, what = what)
    )
    expect_false(drawn$visible)
    values <- traceMatrix(fixture$traces, fixture$targets, what = what)
    expect_identical(drawn$value, values, info = what)
    # Against the spectrum index, each target's column as its line.
    expect_equal(lineProperty(drawn$calls, "x"), list(1:4, 1:4), info = what)
    expect_identical(lineProperty(drawn$calls, "y"),
                     list(unname(values[, 1]), unname(values[, 2])),
                     info = what)
    expect_identical(drawnLegend(drawn$calls)$text, c("100", "200"),
                     info = what)
    expect_true(all(c("Spectrum", if (what == "mz") "m/z" else "Intensity") %in%
                      drawnText(drawn$calls)), info = what)
  }
})

test_that("axes span the x values given and the values plotted", {
  fixture <- plotFixture()
  cases <- list(
    list(x = NULL, what = "intensity", xRange = c(1, 4), yRange = c(0, 40)),
    list(x = c(120, 122, 124, 130), what = "intensity", xRange = c(120, 130), yRange = c(0, 40)),
    list(x = c(5, 1, 3, 2), what = "mz", xRange = c(1, 5), yRange = c(99.9998, 200.0008))
  )
  for (case in cases) {
    usr <- recordDrawing(
      plotTraces(fixture$traces, fixture$targets, x = case$x, what = case$what,
                 legend = NULL)
    )$usr
    # The default axes extend the data range by 4% on each side.
    expect_equal(usr[1:2], case$xRange + c(-1, 1) * 0.04 * diff(case$xRange),
                 info = deparse(case$x))
    expect_equal(usr[3:4], case$yRange + c(-1, 1) * 0.04 * diff(case$yRange),
                 info = case$what)
  }
})

test_that("the legend covers no line unless ylim is given", {
  # One target peaks at the left end of the run, the other at the right.
  scans <- 1:20
  spectra <- lapply(scans, function(scan) {
    cbind(c(100, 200), c(1000 * dnorm(scan, 3, 2), 600 * dnorm(scan, 18, 2)))
  })
  targets <- c(100, 200)
  traces <- searchSpectra(spectra, mzWindows(targets, da = 0.01), targets)
  values <- traceMatrix(traces, targets)
  cases <- list(
    list(legend = "topright", labels = c("a long label", "b")),
    list(legend = "topleft", labels = c("a", "another long label")),
    list(legend = "top", labels = c("a", "b"))
  )
  for (case in cases) {
    box <- recordDrawing({
      plotTraces(traces, targets, labels = case$labels, legend = case$legend)
      graphics::legend(case$legend, legend = case$labels, lty = 1, lwd = 1.5,
                       bty = "n", inset = 0.01, plot = FALSE)$rect
    })$value
    under <- scans >= box$left & scans <= box$left + box$w
    expect_lt(max(values[under, ]), box$top - box$h, label = case$legend)
    drawn <- recordDrawing(plotTraces(traces, targets, labels = case$labels,
                                      legend = case$legend))
    expect_identical(drawnLegend(drawn$calls)$text, case$labels)
  }
  # Nothing to make room for when no line reaches the legend's corner.
  lowRight <- recordDrawing(
    plotTraces(traces[1], 100, legend = "topright")
  )$usr
  expect_equal(lowRight[3:4], range(values[, 1]) + c(-1, 1) * 0.04 * diff(range(values[, 1])))
  chosen <- recordDrawing(plotTraces(traces, targets, ylim = c(0, 50)))$usr
  expect_equal(chosen[3:4], c(0, 50) + c(-2, 2))
})

test_that("bad plot arguments are errors naming the argument", {
  fixture <- plotFixture()
  cases <- list(
    list(args = list(x = 1:3), expected = "`x` must have length 4 (one per spectrum), not 3."),
    list(args = list(x = letters[1:4]), expected = "`x` must be a numeric vector, not a character vector."),
    list(args = list(x = as.Date("2024-01-01") + 0:3), expected = "`x` must be a numeric vector, not a <Date> object."),
    list(args = list(x = c(1, 2, NA, 4)), expected = "`x` must not contain missing values"),
    list(args = list(labels = "caffeine"), expected = "`labels` must be a character vector with one label per target (2), not a character vector of length 1."),
    list(args = list(labels = 1:2), expected = "`labels` must be a character vector with one label per target (2), not an integer vector of length 2."),
    list(args = list(legend = 3), expected = "`legend` must be NULL or one of \"topright\", \"top\", \"topleft\", \"left\", \"bottomleft\", \"bottom\", \"bottomright\", \"right\", \"center\", not a numeric vector."),
    list(args = list(legend = "nowhere"), expected = "\"center\", not \"nowhere\"."),
    list(args = list(legend = c("top", "left")), expected = "\"center\", not a character vector of length 2."),
    list(args = list(what = "area"), expected = "`what` must be one of"),
    list(args = list(col = character(0)), expected = "`col` must have at least one value, not 0."),
    list(args = list(col = c("red", NA)), expected = "`col` must not contain missing values: element 2 is NA."),
    list(args = list(col = TRUE), expected = "`col` must be a character or numeric vector of colours, not a logical vector."),
    list(args = list(col = factor("red")), expected = "`col` must be a character or numeric vector of colours, not a <factor> object."),
    list(args = list(col = c("red", "nocolour")), expected = "`col` must hold colour names, \"#RRGGBB\" codes or palette numbers (whole numbers from 0 to 2147483647), not \"nocolour\" (element 2)."),
    list(args = list(col = -1), expected = "palette numbers (whole numbers from 0 to 2147483647), not -1 (element 1)."),
    list(args = list(col = c(1, 2.5)), expected = "not 2.5 (element 2)."),
    list(args = list(col = 1e10), expected = "not 1e+10 (element 1)."),
    list(args = list(lty = NULL), expected = "`lty` must be a numeric or character vector of line types, not NULL."),
    list(args = list(lty = TRUE), expected = "`lty` must be a numeric or character vector of line types, not a logical vector."),
    list(args = list(lty = integer(0)), expected = "`lty` must have at least one value, not 0."),
    list(args = list(lty = c(1, NA)), expected = "`lty` must not contain missing values: element 2 is NA."),
    list(args = list(lty = c(1, -1)), expected = "`lty` must hold line types (whole numbers from 0 to 2147483647, names such as \"dashed\" or codes such as \"44\"), not -1 (element 2)."),
    # graphics takes the number as a C int; this one crashed R.
    list(args = list(lty = 1e10), expected = "not 1e+10 (element 1)."),
    list(args = list(lty = 1.5), expected = "not 1.5 (element 1)."),
    list(args = list(lty = c("solid", "Dashed")), expected = "not \"Dashed\" (element 2)."),
    list(args = list(lty = "40"), expected = "not \"40\" (element 1)."),
    list(args = list(lty = "444"), expected = "not \"444\" (element 1)."),
    list(args = list(lwd = numeric(0)), expected = "`lwd` must have at least one value, not 0."),
    list(args = list(lwd = NULL), expected = "`lwd` must be a numeric vector, not NULL."),
    list(args = list(lwd = "2"), expected = "`lwd` must be a numeric vector, not a character vector."),
    list(args = list(lwd = c(1, NA)), expected = "`lwd` must not contain missing values: element 2 is NA."),
    list(args = list(lwd = -1), expected = "`lwd` must be at least 0 (element 1 is -1)."),
    list(args = list(type = "p"), expected = "`type` must not be given: traces are always drawn as lines."),
    list(args = list(ty = "b"), expected = "`ty` must not be given: traces are always drawn as lines."),
    # Every argument given by position, and one more meant as `xlim`.
    list(args = list(NULL, "intensity", NULL, NULL, 1, 1.5, "topright", "Scan", "Intensity", NULL, c(0, 10)),
         expected = "`...` must hold named graphics arguments, such as `xlim = c(0, 10)`, not an unnamed value (element 1).")
  )
  for (case in cases) {
    condition <- expect_error(
      recordDrawing(do.call("plotTraces", c(list(fixture$traces, fixture$targets), case$args))),
      case$expected, fixed = TRUE, info = case$expected
    )
    expect_identical(conditionCall(condition)[[1]], quote(plotTraces),
                     info = case$expected)
  }
  expect_error(recordDrawing(plotTraces(list(), numeric(0))),
               "`traces` must hold at least one target and one spectrum",
               fixed = TRUE)
})

test_that("colours, line types and widths of every accepted kind are drawn", {
  fixture <- plotFixture()
  cases <- list(
    list(col = 2),
    list(col = c("#FF000080", "transparent")),
    list(col = c("steelblue", "2")),
    list(lty = "44"),
    list(lty = c("solid", "dotdash")),
    list(lty = 0:1),
    # Beyond 6 the numbered types repeat, as in graphics.
    list(lty = 7L),
    list(lwd = c(0, 3)),
    list(x = array(c(1, 3, 4, 8)))
  )
  # Unless given, the two targets take two hues of equal chroma and
  # luminance, the lines are solid and 1.5 wide, and x is the index.
  defaults <- list(col = grDevices::hcl(h = c(15, 195), c = 90, l = 50),
                   lty = c(1, 1), lwd = c(1.5, 1.5), x = 1:4)
  for (case in cases) {
    expect_silent(
      drawn <- recordDrawing(do.call("plotTraces", c(list(fixture$traces, fixture$targets), case)))
    )
    expect_identical(drawn$value, traceMatrix(fixture$traces, fixture$targets),
                     info = deparse(case))
    # Each target's line and its key in the legend take the style given,
    # recycled over the targets; legend() draws no key of a blank line.
    legend <- drawnLegend(drawn$calls)
    style <- lapply(c(col = "col", lty = "lty", lwd = "lwd"), function(property) {
      rep_len(as.vector(if (is.null(case[[property]])) {
        defaults[[property]]
      } else {
        case[[property]]
      }), 2L)
    })
    keyed <- style$lty != 0
    for (property in names(style)) {
      expect_identical(unlist(lineProperty(drawn$calls, property)),
                       style[[property]], label = paste(property, deparse(case)))
      expect_identical(legend[[property]], style[[property]][keyed],
                       label = paste("legend", property, deparse(case)))
    }
    expected <- if (is.null(case$x)) defaults$x else as.vector(case$x)
    for (line in drawnLines(drawn$calls)) {
      expect_equal(line$x, expected, info = deparse(case))
    }
  }
  # A one-dimensional array is the same axis as the vector it holds.
  expect_identical(
    recordDrawing(plotTraces(fixture$traces, fixture$targets,
                                x = array(c(1, 3, 4, 8)), legend = NULL))$usr,
    recordDrawing(plotTraces(fixture$traces, fixture$targets,
                                x = c(1, 3, 4, 8), legend = NULL))$usr
  )
})

test_that("traces with nothing to draw give a framed, empty plot and a warning", {
  fixture <- plotFixture()
  # Four spectra of NaN, NA and infinite intensities, and none that matched.
  blank <- function(traces, values) {
    lapply(traces, function(trace) {
      trace$intensity <- values
      trace
    })
  }
  unusable <- blank(fixture$traces, c(NaN, NA, Inf, -Inf))
  unmatched <- blank(fixture$traces, rep(0, 4))
  xFrame <- c(1, 4) + c(-1, 1) * 0.04 * 3
  cases <- list(
    list(traces = unusable, args = list(), yFrame = c(0, 1) + c(-0.04, 0.04),
         warning = "`traces` holds no finite intensity to plot; the plot is left empty."),
    list(traces = unusable, args = list(legend = NULL), yFrame = c(0, 1) + c(-0.04, 0.04),
         warning = "`traces` holds no finite intensity to plot"),
    list(traces = unusable, args = list(ylim = c(0, 50)), yFrame = c(-2, 52),
         warning = "`traces` holds no finite intensity to plot"),
    # On a log axis the frame spans one decade, counted in powers of ten.
    list(traces = unmatched, args = list(log = "y"), yFrame = c(0, 1) + c(-0.04, 0.04),
         warning = "`traces` holds no positive finite intensity to plot on a log scale; the plot is left empty.")
  )
  for (case in cases) {
    warnings <- character(0)
    drawn <- withCallingHandlers(
      recordDrawing(do.call("plotTraces", c(list(case$traces, fixture$targets), case$args))),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }
    )
    expect_true(any(startsWith(warnings, case$warning)), info = case$warning)
    expect_equal(drawn$usr, c(xFrame, case$yFrame), info = case$warning)
    expect_identical(drawn$value, traceMatrix(case$traces, fixture$targets))
  }
  # One usable trace is enough: the plot is scaled to it, without a warning.
  partly <- fixture$traces
  partly[[1]]$intensity[] <- NaN
  drawn <- expect_silent(recordDrawing(
    plotTraces(partly, fixture$targets, legend = NULL)
  ))
  expect_equal(drawn$usr[3:4], c(0, 40) + c(-1.6, 1.6))
})

test_that("what = \"tic\" and \"bpc\" draw the spectra table's columns, one line per sample", {
  peaks <- data.frame(
    spectrum = c(1, 1, 2, 2, 3, 1, 1, 2),
    mz = c(100, 300, 100, 250, 100, 100, 200, 120),
    intensity = c(5, 20, 7, 3, 4, 50, 60, 1),
    rt = c(10, 10, 12, 12, 14, 11, 11, 13),
    sample = c("a", "a", "a", "a", "a", "b", "b", "b"))
  traces <- extractTraces(peaks, 100, da = 0.1)
  single <- extractTraces(list(cbind(c(1, 2), c(3, 4)), cbind(5, 6)), 1,
                          da = 0.1, rt = c(1, 2))
  cases <- list(
    # By hand: the sums and the largest peak of each spectrum.
    list(traces = traces, what = "tic", x = list(c(10, 12, 14), c(11, 13)),
         y = list(c(25, 10, 4), c(110, 1)), legend = c("a", "b"),
         ylab = "Total ion current"),
    list(traces = traces, what = "bpc", x = list(c(10, 12, 14), c(11, 13)),
         y = list(c(20, 7, 4), c(60, 1)), legend = c("a", "b"),
         ylab = "Base peak intensity"),
    list(traces = single, what = "tic", x = list(c(1, 2)), y = list(c(7, 6)),
         legend = "TIC", ylab = "Total ion current"),
    list(traces = single, what = "bpc", x = list(c(1, 2)), y = list(c(4, 6)),
         legend = "Base peak", ylab = "Base peak intensity")
  )
  for (case in cases) {
    drawn <- recordDrawing(plot(case$traces, what = case$what))
    expect_false(drawn$visible)
    # Each line runs through its own sample's spectra only.
    lines <- drawnLines(drawn$calls)
    expect_identical(lapply(lines, function(l) l$x[!is.na(l$y)]), case$x,
                     info = case$what)
    expect_identical(lapply(lines, function(l) l$y[!is.na(l$y)]), case$y,
                     info = case$what)
    expect_identical(drawnLegend(drawn$calls)$text, case$legend,
                     info = case$what)
    expect_true(all(c("Retention time (s)", case$ylab) %in%
                      drawnText(drawn$calls)), info = case$what)
  }
  # Relative: each sample by its own highest value.
  drawn <- recordDrawing(plot(traces, what = "tic", relative = TRUE,
                              col = c("red", "blue"), main = "Runs"))
  lines <- drawnLines(drawn$calls)
  expect_equal(lapply(lines, function(l) l$y[!is.na(l$y)]),
               list(c(25, 10, 4) / 25, c(110, 1) / 110))
  expect_identical(unlist(lineProperty(drawn$calls, "col")), c("red", "blue"))
  expect_true(all(c("Runs", "Relative intensity") %in% drawnText(drawn$calls)))
})

test_that("what is checked, and chromatograms of an imaging run are refused", {
  traces <- extractTraces(list(cbind(1, 2), cbind(1, 3)), 1, da = 0.1)
  images <- setCoordinates(traces, cbind(x = 1:2, y = c(1, 1)))
  # Errors of a method name the method's call, so the messages alone are
  # compared.
  cases <- list(
    list(quote(plot(traces, what = "TIC")),
         "`what` must be one of \"traces\", \"tic\", \"bpc\", not \"TIC\"."),
    list(quote(plot(traces, what = c("tic", "bpc"))),
         "`what` must be one of \"traces\", \"tic\", \"bpc\", not a character vector."),
    list(quote(plot(images, what = "tic")),
         "`what = \"tic\"` draws chromatograms, and `x` holds the pixels of an imaging run; plot its traces with `what = \"traces\"`."),
    list(quote(plot(traces[integer(), ], what = "bpc")),
         "`x` must hold at least one spectrum to plot.")
  )
  for (case in cases) {
    expect_error(recordDrawing(eval(case[[1]])), case[[2]], fixed = TRUE,
                 label = deparse(case[[1]]))
  }
})

test_that("what = \"tic\" draws each sample and MS level as its own line, forward in time", {
  # Spectra out of order and of two levels, as a file read with
  # `msLevel = NULL` interleaves them.
  peaks <- data.frame(spectrum = 1:6, mz = 100,
                      intensity = c(5, 1, 9, 2, 7, 3),
                      rt = c(30, 35, 10, 15, 20, 25))
  traces <- extractTraces(peaks, 100, da = 0.1)
  traces$spectra$msLevel <- c(1L, 2L, 1L, 2L, 1L, 2L)
  drawn <- recordDrawing(plot(traces, what = "tic"))
  lines <- drawnLines(drawn$calls)
  expect_identical(lapply(lines, function(l) l$x[!is.na(l$y)]),
                   list(c(10, 20, 30), c(15, 25, 35)))
  expect_identical(lapply(lines, function(l) l$y[!is.na(l$y)]),
                   list(c(9, 7, 5), c(2, 3, 1)))
  expect_identical(drawnLegend(drawn$calls)$text, c("MS1", "MS2"))
  expect_identical(unlist(lineProperty(drawn$calls, "lty")), c(1L, 2L))
  # A run alone gives each level a colour of its own.
  expect_length(unique(unlist(lineProperty(drawn$calls, "col"))), 2L)
  # One level: one line, forward in time.
  one <- traces[traces$spectra$msLevel == 1, ]
  drawn <- recordDrawing(plot(one, what = "bpc"))
  expect_identical(lineProperty(drawn$calls, "x"), list(c(10, 20, 30)))
  expect_identical(lineProperty(drawn$calls, "y"), list(c(9, 7, 5)))
  # Samples and levels: a line for each that the traces hold.
  traces$spectra$sample <- c("a", "a", "a", "a", "b", "b")
  drawn <- recordDrawing(plot(traces, what = "tic", col = c("red", "blue")))
  lines <- drawnLines(drawn$calls)
  expect_identical(lapply(lines, function(l) l$x[!is.na(l$y)]),
                   list(c(10, 30), c(15, 35), 20, 25))
  expect_identical(drawnLegend(drawn$calls)$text,
                   c("a, MS1", "a, MS2", "b, MS1", "b, MS2"))
  expect_identical(unlist(lineProperty(drawn$calls, "col")),
                   c("red", "red", "blue", "blue"))
  # Polarities switching from scan to scan, one line each.
  traces$spectra$sample <- NULL
  traces$spectra$msLevel <- 1L
  traces$spectra$polarity <- c("-", "+", "-", "+", "-", "+")
  drawn <- recordDrawing(plot(traces, what = "tic"))
  lines <- drawnLines(drawn$calls)
  expect_identical(lapply(lines, function(l) l$x[!is.na(l$y)]),
                   list(c(15, 25, 35), c(10, 20, 30)))
  expect_identical(drawnLegend(drawn$calls)$text, c("MS1 +", "MS1 -"))
})

test_that("what = \"tic\" and \"bpc\" say which column the spectra table lacks", {
  traces <- extractTraces(list(cbind(1, 2), cbind(1, 3)), 1, da = 0.1,
                          rt = 1:2)
  for (what in c("tic", "bpc")) {
    column <- c(tic = "tic", bpc = "basePeakIntensity")[[what]]
    bare <- traces
    bare$spectra[[column]] <- NULL
    expect_error(recordDrawing(plot(bare, what = what)),
                 sprintf("`what = \"%s\"` draws the `%s` column of the spectra table, and `x$spectra` has none",
                         what, column), fixed = TRUE)
  }
})

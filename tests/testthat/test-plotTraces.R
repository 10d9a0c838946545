# Draws on a device that writes nothing and reports what the plot returned
# and the user coordinates it set up.
drawOnNullDevice <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  result <- withVisible(expr)
  list(value = result$value, visible = result$visible,
       usr = graphics::par("usr"))
}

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

test_that("plots return the plotted matrix invisibly", {
  fixture <- plotFixture()
  for (what in c("intensity", "mz")) {
    drawn <- drawOnNullDevice(
      plotTraces(fixture$traces, fixture$targets, what = what)
    )
    expect_false(drawn$visible)
    expect_identical(drawn$value,
                     traceMatrix(fixture$traces, fixture$targets, what = what),
                     info = what)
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
    usr <- drawOnNullDevice(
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
    box <- drawOnNullDevice({
      plotTraces(traces, targets, labels = case$labels, legend = case$legend)
      graphics::legend(case$legend, legend = case$labels, lty = 1, lwd = 1.5,
                       bty = "n", inset = 0.01, plot = FALSE)$rect
    })$value
    under <- scans >= box$left & scans <= box$left + box$w
    expect_lt(max(values[under, ]), box$top - box$h, label = case$legend)
  }
  # Nothing to make room for when no line reaches the legend's corner.
  lowRight <- drawOnNullDevice(
    plotTraces(traces[1], 100, legend = "topright")
  )$usr
  expect_equal(lowRight[3:4], range(values[, 1]) + c(-1, 1) * 0.04 * diff(range(values[, 1])))
  chosen <- drawOnNullDevice(plotTraces(traces, targets, ylim = c(0, 50)))$usr
  expect_equal(chosen[3:4], c(0, 50) + c(-2, 2))
})

test_that("bad plot arguments are errors naming the argument", {
  fixture <- plotFixture()
  cases <- list(
    list(args = list(x = 1:3), expected = "`x` must have length 4 (one per spectrum), not 3."),
    list(args = list(x = letters[1:4]), expected = "`x` must be a numeric vector, not a character vector."),
    list(args = list(x = c(1, 2, NA, 4)), expected = "`x` must not contain missing values"),
    list(args = list(labels = "caffeine"), expected = "`labels` must be a character vector with one label per target (2), not a character vector of length 1."),
    list(args = list(labels = 1:2), expected = "`labels` must be a character vector with one label per target (2), not an integer vector of length 2."),
    list(args = list(legend = 3), expected = "`legend` must be a single position"),
    list(args = list(what = "area"), expected = "`what` must be one of")
  )
  for (case in cases) {
    expect_error(
      drawOnNullDevice(do.call(plotTraces, c(list(fixture$traces, fixture$targets), case$args))),
      case$expected, fixed = TRUE, info = case$expected
    )
  }
  expect_error(drawOnNullDevice(plotTraces(list(), numeric(0))),
               "`traces` must hold at least one target and one spectrum",
               fixed = TRUE)
})

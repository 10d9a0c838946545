# Three spectra and two targets: the first target is found in spectra 1 and
# 3, the second only in spectrum 2 (its nearest peak elsewhere lies outside).
tracesFixture <- function() {
  spectra <- list(
    cbind(c(100.0005, 199.0), c(10, 99)),
    cbind(c(100.2, 200.0008), c(11, 20)),
    cbind(c(99.9998, 200.3), c(12, 21))
  )
  targets <- c(100, 200)
  traces <- searchSpectra(spectra, mzWindows(targets, da = 0.001), targets)
  list(spectra = spectra, targets = targets, traces = traces)
}

test_that("trace matrices hold one row per spectrum and one column per target", {
  fixture <- tracesFixture()
  expected <- list(
    intensity = cbind(`100` = c(10, 0, 12), `200` = c(0, 20, 0)),
    mz = cbind(`100` = c(100.0005, 100, 99.9998), `200` = c(200, 200.0008, 200))
  )
  for (what in names(expected)) {
    expect_identical(traceMatrix(fixture$traces, fixture$targets, what = what),
                     expected[[what]], info = what)
  }
  expect_identical(traceMatrix(fixture$traces, fixture$targets),
                   expected$intensity)
})

test_that("trace matrices agree with the reference search on a larger run", {
  spectra <- simulatedLCMS$spectra[seq(1, 300, by = 7)]
  targets <- simulatedLCMS$compounds$mz
  windows <- mzWindows(targets, ppm = 10)
  reference <- reference_traces(spectra, windows, targets)
  matrix <- traceMatrix(searchSpectra(spectra, windows, targets), targets)
  expect_equal(unname(matrix),
               vapply(reference, `[[`, numeric(length(spectra)), "intensity"))
})

test_that("matrices keep their shape for one spectrum, one target or none", {
  cases <- list(
    list(spectra = list(cbind(100, 5)), targets = 100, dim = c(1L, 1L)),
    list(spectra = list(cbind(100, 5), cbind(100, 6)), targets = 100, dim = c(2L, 1L)),
    list(spectra = list(cbind(c(100, 200), c(5, 6))), targets = c(100, 200), dim = c(1L, 2L)),
    list(spectra = list(), targets = c(100, 200), dim = c(0L, 2L)),
    # Without a trace nothing tells how many spectra there were.
    list(spectra = list(cbind(100, 5)), targets = numeric(0), dim = c(0L, 0L))
  )
  for (case in cases) {
    traces <- searchSpectra(case$spectra, mzWindows(case$targets, da = 0.1),
                            case$targets)
    matrix <- traceMatrix(traces, case$targets)
    expect_true(is.matrix(matrix) && is.double(matrix))
    expect_identical(dim(matrix), case$dim, info = deparse(case$dim))
  }
})

test_that("columns are named by the target m/z without floating-point noise", {
  target <- 608.2734 + 1.00727646688
  traces <- searchSpectra(list(cbind(609.28, 1)), mzWindows(target, da = 1),
                          target)
  expect_identical(colnames(traceMatrix(traces, target)), "609.2806765")
  expect_identical(colnames(traceMatrix(traces, 609.2807 + 1e-12)), "609.2807")
})

test_that("columns of targets alike to ten digits are told apart", {
  x <- 609.2806765
  nextUp <- x * (1 + .Machine$double.eps)
  cases <- list(
    list(targets = c(100.00000001, 100.00000002, 200),
         labels = c("100.00000001", "100.00000002", "200")),
    # More digits only for the targets that need them.
    list(targets = c(x, x + 1e-9, 195.0877),
         labels = c("609.2806765", "609.280676501", "195.0877")),
    list(targets = c(100, 100, 200, 100),
         labels = c("100", "100_1", "200", "100_2")),
    list(targets = c(100.00000001, 100.00000001, 100.00000002),
         labels = c("100.00000001", "100.00000001_1", "100.00000002"))
  )
  for (case in cases) {
    expect_identical(targetLabels(case$targets), case$labels,
                     info = paste(case$labels, collapse = " "))
  }
  # Neighbouring doubles: as many digits as it takes, and each label still
  # reads back as its own target.
  neighbours <- targetLabels(c(x, nextUp))
  expect_false(anyDuplicated(neighbours) > 0)
  expect_identical(as.numeric(neighbours), c(x, nextUp))
  traces <- searchSpectra(list(cbind(100, 1)), mzWindows(c(100, 100), da = 1),
                          c(100, 100))
  expect_identical(colnames(traceMatrix(traces, c(100, 100))), c("100", "100_1"))
})

test_that("trace tables have plain columns, grouped by target", {
  fixture <- tracesFixture()
  table <- traceTable(fixture$traces, fixture$targets)
  expect_identical(
    table,
    data.frame(spectrum = rep(1:3, 2), target = rep(c(100, 200), each = 3),
               mz = c(100.0005, 100, 99.9998, 200, 200.0008, 200),
               intensity = c(10, 0, 12, 0, 20, 0))
  )
  expect_identical(dim(traceTable(list(), numeric(0))), c(0L, 4L))
})

test_that("malformed traces and targets are errors naming the argument", {
  good <- tracesFixture()$traces
  cases <- list(
    list(traces = "a", targets = 100, expected = "`traces` must be a list of traces as returned by searchSpectra(), not a character vector."),
    list(traces = data.frame(mz = 1, intensity = 1), targets = c(1, 2), expected = "`traces` must be a list of traces as returned by searchSpectra(), not a data frame."),
    list(traces = good, targets = 100, expected = "`traces` has 2 traces but `targetMz` has 1 value;"),
    list(traces = good, targets = c(100, NA), expected = "`targetMz` must not contain missing values"),
    list(traces = good, targets = c("100", "200"), expected = "`targetMz` must be a numeric vector"),
    list(traces = list(good[[1]], 5), targets = c(100, 200), expected = "`traces[[2]]` must be a list with the elements `mz` and `intensity`, not a numeric vector."),
    list(traces = list(good[[1]], list(mz = 1:3)), targets = c(100, 200), expected = "`traces[[2]]` must be a list with the elements `mz` and `intensity`; it has no `intensity`."),
    list(traces = list(good[[1]], list(mz = 1:3, intensity = letters[1:3])), targets = c(100, 200), expected = "`traces[[2]]$intensity` must be a numeric vector, not a character vector."),
    list(traces = list(good[[1]], list(mz = as.difftime(1:3, units = "secs"), intensity = 1:3)), targets = c(100, 200), expected = "`traces[[2]]$mz` must be a numeric vector, not a <difftime> object."),
    list(traces = list(list(mz = 1:3, intensity = factor(1:3))), targets = 100, expected = "`traces[[1]]$intensity` must be a numeric vector, not a <factor> object."),
    list(traces = list(list(mz = matrix(1:4, 2), intensity = 1:4)), targets = 100, expected = "`traces[[1]]$mz` must be a numeric vector, not a matrix."),
    list(traces = good, targets = as.Date(c("2024-01-01", "2024-01-02")), expected = "`targetMz` must be a numeric vector, not a <Date> object."),
    list(traces = list(good[[1]], list(mz = 1:2, intensity = 1:2)), targets = c(100, 200), expected = "`traces[[2]]$mz` has 2 values but `traces[[1]]$mz` has 3;"),
    list(traces = list(list(mz = 1:3, intensity = 1:4)), targets = 100, expected = "`traces[[1]]$intensity` has 4 values but `traces[[1]]$mz` has 3;")
  )
  for (case in cases) {
    for (tidy in c("traceMatrix", "traceTable")) {
      expect_error(do.call(tidy, list(case$traces, case$targets)),
                   case$expected, fixed = TRUE,
                   info = paste(tidy, case$expected))
    }
  }
  expect_error(traceMatrix(good, c(100, 200), what = "area"),
               "`what` must be one of \"intensity\", \"mz\", not \"area\".", fixed = TRUE)
})

test_that("one-dimensional arrays in traces and targets are the vectors they hold", {
  good <- tracesFixture()$traces
  arrays <- lapply(good, function(trace) lapply(trace, array))
  expect_identical(traceMatrix(arrays, array(c(100, 200))),
                   traceMatrix(good, c(100, 200)))
  expect_identical(traceTable(arrays, array(c(100, 200))),
                   traceTable(good, c(100, 200)))
})

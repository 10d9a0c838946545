# Every allocation collects garbage under gctorture, so an object the C++
# code forgot to protect is reused at once and the result changes. Inputs
# are tiny because each collection walks the whole heap.

tortured <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(expr, error = function(e) e)
}

test_that("every search path gives the reference traces under gctorture", {
  sorted <- cbind(c(1, 2, 2, 3), c(5, 6, 7, 8))
  unsorted <- cbind(c(3, 1, 2, 2), c(5, 6, 7, 8), 0)
  nan_first <- cbind(c(NaN, 1, 2), c(1, 2, 3))
  empty <- matrix(0, 0, 2)
  few <- 2.1
  many <- seq(0.5, 3.5, by = 0.5)
  odd <- c(NaN, Inf, -Inf, NA, 2)
  window <- function(targets) cbind(targets - 0.6, targets + 0.6)
  cases <- list(
    "sorted, few targets" = list(list(sorted), few),
    "sorted, many targets" = list(list(sorted, sorted), many),
    "unsorted, few targets" = list(list(unsorted), few),
    "unsorted, many targets" = list(list(unsorted, sorted), many),
    "non-finite targets" = list(list(sorted, unsorted), odd),
    "NaN in the first row" = list(list(nan_first), c(1, 2)),
    "empty spectrum" = list(list(empty, sorted, empty), many),
    "no spectra" = list(list(), many)
  )
  for (name in names(cases)) {
    spectra <- cases[[name]][[1]]
    targets <- cases[[name]][[2]]
    expected <- reference_traces(spectra, window(targets), targets)
    expect_identical(tortured(searchSpectra(spectra, window(targets), targets)),
                     expected, info = name)
  }
})

test_that("every argument conversion gives the reference traces under gctorture", {
  peaks <- cbind(c(1, 2, 4), c(10, 20, 40))
  range <- cbind(c(0, 1, 3), c(2, 3, 5))
  targets <- c(1, 2, 4)
  expected <- reference_traces(list(peaks, peaks), range, targets)
  frame <- structure(list(a = peaks, b = peaks), class = "data.frame",
                     row.names = 1:3)
  cases <- list(
    "integer targets" = list(list(peaks, peaks), range, c(1L, 2L, 4L)),
    "compact targets" = list(list(peaks, peaks), range[1:2, ], 1:2),
    "logical range" = list(list(peaks, peaks), cbind(c(TRUE, TRUE, TRUE), c(TRUE, TRUE, TRUE)), targets),
    "complex range" = list(list(peaks, peaks), range + 0i, targets),
    "raw range" = list(list(peaks, peaks), matrix(as.raw(range), 3), targets),
    "integer peaks" = list(list(peaks, matrix(as.integer(peaks), 3)), range, targets),
    "raw peaks" = list(list(matrix(as.raw(peaks), 3), peaks), range, targets),
    "complex peaks" = list(list(peaks + 0i, peaks), range, targets),
    "logical peaks" = list(list(peaks, peaks > 1), range, targets),
    "expression" = list(as.expression(list(peaks, peaks)), range, targets),
    "environment" = list(list2env(list(only = peaks)), range, targets),
    "pairlist" = list(as.pairlist(list(peaks, peaks)), range, targets),
    "data frame of matrices" = list(frame, range, targets)
  )
  for (name in names(cases)) {
    args <- cases[[name]]
    plain <- lapply(as.list(args[[1]]), function(m) matrix(as.vector(m, "double"), nrow(m)))
    expected <- reference_traces(plain, args[[2]], args[[3]])
    expect_identical(tortured(searchSpectra(args[[1]], args[[2]], args[[3]])),
                     expected, info = name)
  }
})

test_that("every error is raised intact under gctorture", {
  peaks <- cbind(c(1, 2), c(10, 20))
  cases <- list(
    list(list(peaks), cbind(0, 3), "1", "Not compatible with requested type: [type=character; target=double]."),
    list(list(peaks), list(0, 3), 1, "Not compatible with requested type: [type=list; target=double]."),
    list(list(peaks), c(0, 3), 1, "Not a matrix."),
    list(methods::new("externalptr"), cbind(0, 3), 1, "Could not convert using R function: as.list."),
    list(list(peaks), cbind(0, 3), c(1, 2), "`mzRange` is a 1 x 2 matrix; it needs at least one row per target (2) and 2 columns (lower, upper bound)."),
    list(list(peaks, "a"), cbind(0, 3), 1, "Not compatible with requested type: [type=character; target=double]."),
    list(list(peaks, 1:4), cbind(0, 3), 1, "Not a matrix."),
    list(list(peaks, matrix(1L, 2, 1)), cbind(0, 3), 1, "Element 2 of `spectra` has 1 column(s); a peak matrix needs at least 2 (m/z, intensity).")
  )
  for (case in cases) {
    condition <- tortured(searchSpectra(case[[1]], case[[2]], case[[3]]))
    expect_s3_class(condition, "error")
    expect_identical(conditionMessage(condition), case[[4]])
  }
  old <- options(warn = 2)
  on.exit(options(old))
  condition <- tortured(searchSpectra(list(peaks * 1i), cbind(0, 3), 1))
  expect_match(conditionMessage(condition), "imaginary parts discarded in coercion")
})

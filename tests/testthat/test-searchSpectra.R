search_call <- function(...) {
  .Call("_Quelvarine_searchSpectra", ..., PACKAGE = "Quelvarine")
}

peaks <- function(mz, intensity = seq_along(mz) * 10) {
  cbind(mz = mz, intensity = intensity)
}

trace <- function(mz, intensity) list(mz = mz, intensity = intensity)

test_that("the routine is registered under its name only, with three arguments", {
  routines <- getDLLRegisteredRoutines("Quelvarine")$.Call
  expect_identical(names(routines), "_Quelvarine_searchSpectra")
  expect_identical(routines[[1]]$numParameters, 3L)

  one <- list(peaks(100, 5))
  expect_identical(search_call(one, cbind(99, 101), 100), list(trace(100, 5)))
  expect_error(
    .Call("_Quelvarine_searchSpectra", one, cbind(99, 101), PACKAGE = "Quelvarine"),
    "3"
  )
  for (unregistered in c("searchSpectra", "findMinIdx", "R_init_Quelvarine")) {
    expect_error(getNativeSymbolInfo(unregistered, "Quelvarine"), "no such symbol")
  }
})

test_that("the nearest peak is taken and accepted only inside its window", {
  cases <- list(
    # name, spectrum, lower, upper, target, expected mz, expected intensity
    list("halfway goes to the first row", peaks(c(99.5, 100.5), c(1, 2)), 99, 101, 100, 99.5, 1),
    list("nearest outside beats farther inside", peaks(c(99.9, 100.3), c(50, 80)), 100, 100.5, 100, 100, 0),
    list("lower bound is inclusive", peaks(c(99, 103), c(7, 8)), 99, 101, 100, 99, 7),
    list("upper bound is inclusive", peaks(c(97, 101), c(7, 8)), 99, 101, 100, 101, 8),
    list("window need not hold the target", peaks(c(90, 120), c(7, 8)), 85, 95, 100, 90, 7),
    list("NaN lower bound accepts nothing", peaks(100, 3), NaN, 101, 100, 100, 0),
    list("NaN upper bound accepts nothing", peaks(100, 3), 99, NaN, 100, 100, 0),
    list("NaN target takes the first row", peaks(c(5, 100), c(1, 2)), 0, 10, NaN, 5, 1),
    list("NaN target, first row rejected", peaks(c(50, 5), c(1, 2)), 0, 10, NaN, NaN, 0),
    list("NaN first m/z is the candidate", peaks(c(NaN, 100), c(1, 2)), 0, 200, 100, 100, 0),
    list("NaN later m/z is skipped", peaks(c(90, NaN, 101), c(1, 2, 3)), 0, 200, 100, 101, 3),
    list("NA intensity is copied", peaks(c(90, 100), c(1, NA)), 99, 101, 100, 100, NA_real_),
    list("one row is the candidate", peaks(500, 9), 0, 1000, 1, 500, 9),
    list("no rows records the target", peaks(numeric(0), numeric(0)), 0, 1000, 1, 1, 0),
    list("duplicates go to the first row", peaks(c(100, 100, 100), c(1, 2, 3)), 0, 200, 100, 100, 1),
    list("descending rows", peaks(c(103, 101, 99), c(1, 2, 3)), 0, 200, 100, 101, 2),
    list("infinite m/z, finite target", peaks(c(-Inf, Inf), c(1, 2)), -Inf, Inf, 3, -Inf, 1),
    list("infinite target", peaks(c(5, Inf), c(1, 2)), -Inf, Inf, Inf, 5, 1)
  )
  for (case in cases) {
    got <- searchSpectra(list(case[[2]]), cbind(case[[3]], case[[4]]), case[[5]])
    expect_identical(got, list(trace(case[[6]], case[[7]])), label = case[[1]])
  }
})

test_that("one record per target, one element per spectrum, no names carried", {
  spectra <- list(a = peaks(c(10, 20)), b = peaks(c(11, 19.5)), c = peaks(30))
  targets <- c(first = 10, second = 20)
  got <- searchSpectra(spectra, cbind(targets - 1, targets + 1), targets)
  expect_identical(got, list(
    trace(c(10, 11, 10), c(10, 10, 0)),
    trace(c(20, 19.5, 20), c(20, 20, 0))
  ))
  expect_null(names(got))
  expect_identical(got, reference_traces(spectra, cbind(targets - 1, targets + 1), targets))
})

test_that("empty inputs give empty results", {
  expect_identical(searchSpectra(list(), cbind(0, 1), 0.5), list(trace(numeric(0), numeric(0))))
  expect_identical(searchSpectra(list("not a matrix", 1:3), matrix(0, 0, 2), numeric(0)), list())
  expect_identical(searchSpectra(NULL, cbind(0, 1), 0.5), list(trace(numeric(0), numeric(0))))
  expect_identical(searchSpectra(list(1), matrix(0, 1, 1), integer(0)), list())
  spectra <- list(peaks(numeric(0), numeric(0)), peaks(1))
  expect_identical(searchSpectra(spectra, cbind(0, 2), 1), list(trace(c(1, 1), c(0, 10))))
})

test_that("logical, integer, complex and raw values are coerced to double", {
  spectra <- list(peaks(c(1, 3, 5), c(10, 30, 50)), peaks(c(2, 4), c(20, 40)))
  ranges <- cbind(c(0, 2), c(2, 6))
  targets <- c(1, 4)
  expected <- searchSpectra(spectra, ranges, targets)
  as_type <- function(x, type) {
    y <- as.vector(x, type)
    dim(y) <- dim(x)
    y
  }
  for (type in c("integer", "complex", "raw")) {
    expect_identical(searchSpectra(spectra, as_type(ranges, type), as_type(targets, type)),
                     expected, label = type)
    expect_identical(searchSpectra(lapply(spectra, as_type, type), ranges, targets),
                     expected, label = type)
  }
  # A compact sequence has no data until it is expanded.
  expect_identical(searchSpectra(spectra, cbind(c(0, 1), c(2, 3)), as.numeric(1:2)),
                   reference_traces(spectra, cbind(c(0, 1), c(2, 3)), c(1, 2)))
  logical_spectrum <- list(matrix(c(FALSE, TRUE, TRUE, NA), 2))
  expect_identical(searchSpectra(logical_spectrum, cbind(TRUE, TRUE), TRUE),
                   list(trace(1, NA_real_)))
  expect_identical(searchSpectra(spectra, ranges, c(TRUE, FALSE)),
                   reference_traces(spectra, ranges, c(1, 0)))
})

test_that("malformed arguments end the call with the conversion's error", {
  good_spectra <- list(peaks(1))
  good_range <- cbind(0, 2)
  cases <- list(
    list(good_spectra, good_range, "1", "Not compatible with requested type: [type=character; target=double].", "Rcpp::not_compatible"),
    list(good_spectra, good_range, list(1), "Not compatible with requested type: [type=list; target=double].", "Rcpp::not_compatible"),
    list(good_spectra, good_range, sum, "Not compatible with requested type: [type=builtin; target=double].", "Rcpp::not_compatible"),
    list(good_spectra, c(0, 2), 1, "Not a matrix.", "Rcpp::not_a_matrix"),
    list(good_spectra, matrix("a", 1, 2), 1, "Not compatible with requested type: [type=character; target=double].", "Rcpp::not_compatible"),
    list(good_spectra, NULL, 1, "Not compatible with requested type: [type=NULL; target=double].", "Rcpp::not_compatible"),
    list(list(c(1, 2)), good_range, 1, "Not a matrix.", "Rcpp::not_a_matrix"),
    list(list(matrix("1", 1, 2)), good_range, 1, "Not compatible with requested type: [type=character; target=double].", "Rcpp::not_compatible"),
    list(data.frame(mz = 1, intensity = 2), good_range, 1, "Not a matrix.", "Rcpp::not_a_matrix"),
    list(peaks(c(1, 2)), good_range, 1, "Not a matrix.", "Rcpp::not_a_matrix"),
    list(new("externalptr"), good_range, 1, "Could not convert using R function: as.list.", "Rcpp::not_compatible"),
    list(good_spectra, cbind(0, 2), c(1, 2),
         "`mzRange` is a 1 x 2 matrix; it needs at least one row per target (2) and 2 columns (lower, upper bound).",
         "Rcpp::exception"),
    list(good_spectra, matrix(0, 3, 1), 1,
         "`mzRange` is a 3 x 1 matrix; it needs at least one row per target (1) and 2 columns (lower, upper bound).",
         "Rcpp::exception"),
    list(list(peaks(1), matrix(1, 4, 1)), good_range, 1,
         "Element 2 of `spectra` has 1 column(s); a peak matrix needs at least 2 (m/z, intensity).",
         "Rcpp::exception")
  )
  for (case in cases) {
    err <- tryCatch(searchSpectra(case[[1]], case[[2]], case[[3]]), error = identity)
    expect_s3_class(err, "error")
    expect_identical(conditionMessage(err), case[[4]])
    expect_identical(class(err), c(case[[5]], "C++Error", "error", "condition"))
  }
})

test_that("the rightmost malformed argument is reported", {
  cases <- list(
    list(list("x"), c(1, 2), "t", "Not compatible with requested type: [type=character; target=double]."),
    list(list("x"), c(1, 2), 1, "Not a matrix."),
    list(new("externalptr"), cbind(0, 1), 1, "Could not convert using R function: as.list."),
    list(list("x"), matrix(0, 0, 2), 1, "`mzRange` is a 0 x 2 matrix; it needs at least one row per target (1) and 2 columns (lower, upper bound)."),
    list(list(peaks(1), "x", matrix(1, 1, 1)), cbind(0, 1), 1, "Not compatible with requested type: [type=character; target=double].")
  )
  for (case in cases) {
    expect_error(searchSpectra(case[[1]], case[[2]], case[[3]]), case[[4]], fixed = TRUE)
  }
})

test_that("a spectra value that is not a list is converted without being evaluated", {
  evaluated <- new.env()
  assign("hit", FALSE, envir = evaluated)
  call <- bquote(assign("hit", TRUE, envir = .(evaluated)))
  expect_error(searchSpectra(call, cbind(0, 1), 1), "Not compatible with requested type: [type=symbol; target=double].", fixed = TRUE)
  expect_error(searchSpectra(as.name("no_such_variable"), cbind(0, 1), 1), "type=symbol", fixed = TRUE)
  expect_false(get("hit", envir = evaluated))

  spectra_env <- new.env()
  expect_identical(searchSpectra(spectra_env, cbind(0, 1), 1), list(trace(numeric(0), numeric(0))))
  expect_identical(searchSpectra(expression(), cbind(0, 1), 1), list(trace(numeric(0), numeric(0))))
})

test_that("an as.list method that does not return a list is refused", {
  as.list.quelvarine_odd <- function(x, ...) 42
  registerS3method("as.list", "quelvarine_odd", as.list.quelvarine_odd)
  odd <- structure(1:3, class = "quelvarine_odd")
  expect_error(searchSpectra(odd, cbind(0, 1), 1), "Could not convert using R function: as.list.", fixed = TRUE)
})

test_that("conditions from as.list() are told apart from its value", {
  malformed <- structure(list(message = NULL, call = NULL),
                         class = c("simpleError", "error", "condition"))
  registerS3method("as.list", "quelvarine_raises",
                   function(x, ...) stop(attr(x, "condition")))
  registerS3method("as.list", "quelvarine_returns",
                   function(x, ...) attr(x, "condition"))
  raises <- structure(0L, class = "quelvarine_raises", condition = malformed)
  returns <- structure(0L, class = "quelvarine_returns", condition = malformed)
  expect_error(searchSpectra(raises, cbind(0, 1), 1),
               "Could not convert using R function: as.list.", fixed = TRUE)
  # A returned condition is a list like any other: its elements are spectra.
  expect_error(searchSpectra(returns, cbind(0, 1), 1),
               "Not compatible with requested type: [type=NULL; target=double].",
               fixed = TRUE)
  attr(returns, "condition") <- structure(list(), class = c("interrupt", "condition"))
  expect_identical(searchSpectra(returns, cbind(0, 1), 1),
                   list(trace(numeric(0), numeric(0))))
})

test_that("a stop() in the global environment does not hide errors", {
  assign("stop", function(...) NULL, envir = globalenv())
  on.exit(rm("stop", envir = globalenv()))
  expect_error(searchSpectra(list(1), cbind(0, 1), 1), "Not a matrix.", fixed = TRUE)
})

# Random spectra built to reach the hard cases: runs of equal m/z, distinct
# m/z at one rounded distance, targets halfway or beyond either end, NaN and
# NA in the first and later rows, infinities, signed zeros, descending and
# shuffled rows, empty and one-row spectra, integer storage.
random_spectrum <- function(rows, grid) {
  mz <- round(runif(rows, 0, 10) / grid) * grid
  if (rows > 0 && runif(1) < 0.3) {
    specials <- c(-Inf, Inf, NaN, NA, 0, -0, 1e-17, 2e-17, 1e308, -1e308)
    at <- sample.int(rows, min(rows, 2))
    mz[at] <- sample(specials, length(at), replace = TRUE)
  }
  mz <- switch(sample(4, 1),
    sort(mz, na.last = TRUE),
    rev(sort(mz, na.last = TRUE)),
    mz,
    sort(mz, na.last = FALSE)
  )
  spectrum <- peaks(mz, round(runif(rows, 0, 1000)))
  if (runif(1) < 0.15 && all(abs(mz) < 1e6, na.rm = TRUE)) {
    spectrum <- round(spectrum)
    storage.mode(spectrum) <- "integer"
  }
  spectrum
}

random_targets <- function(count, grid) {
  targets <- round(runif(count, -1, 11) / grid * 2) * grid / 2
  if (count > 0 && runif(1) < 0.3) {
    targets[sample.int(count, 1)] <- sample(c(NaN, NA, Inf, -Inf, 1, -1, 0, -0), 1)
  }
  targets
}

test_that("random inputs give the plain rule's result, element for element", {
  for (seed in 1:3) {
    set.seed(seed)
    for (iteration in 1:400) {
      grid <- sample(c(0.1, 0.5, 1, 2^-30, 1e10 + 0.5), 1)
      rows <- sample(c(0:3, 8, 40, 120), sample(0:4, 1), replace = TRUE)
      spectra <- lapply(rows, random_spectrum, grid = grid)
      targets <- random_targets(sample(c(0:3, 20, 60), 1), grid)
      width <- runif(length(targets), 0, 2)
      ranges <- cbind(targets - width, targets + width * runif(length(targets)))
      if (length(targets) > 0 && runif(1) < 0.1) ranges[1, sample(2, 1)] <- NaN
      expect_identical(
        suppressWarnings(searchSpectra(spectra, ranges, targets)),
        suppressWarnings(reference_traces(spectra, ranges, targets)),
        label = sprintf("seed %d, iteration %d", seed, iteration)
      )
    }
  }
})

test_that("large spectra give the plain rule's result for few and many targets", {
  set.seed(42)
  sorted <- peaks(sort(round(runif(3000, 100, 1000), 2)), runif(3000))
  shuffled <- sorted[sample.int(nrow(sorted)), ]
  descending <- sorted[rev(seq_len(nrow(sorted))), ]
  with_nan <- sorted
  with_nan[c(17, 2000), 1] <- NaN
  nan_first <- with_nan
  nan_first[1, 1] <- NaN
  spectra <- list(sorted, shuffled, descending, with_nan, nan_first,
                  sorted[1:2, , drop = FALSE], sorted[0, , drop = FALSE])
  for (count in c(1, 5, 200)) {
    targets <- c(sort(runif(count, 90, 1010)), sorted[1:2, 1], 1e5, -1)
    targets <- c(targets, (sorted[10, 1] + sorted[11, 1]) / 2)
    ranges <- cbind(targets - 0.01, targets + 0.01)
    expect_identical(searchSpectra(spectra, ranges, targets),
                     reference_traces(spectra, ranges, targets),
                     label = sprintf("%d targets", count))
  }
})

test_that("long stretches at one distance give the plain rule's row", {
  # Runs of equal m/z in unsorted rows, and distinct m/z whose distances to a
  # far target round to the same value, so that many rows tie; non-finite
  # targets among the finite ones. Enough targets that unsorted spectra are
  # ordered rather than scanned.
  set.seed(7)
  run <- peaks(c(rep(5, 2999), 1), seq_len(3000))
  runs <- peaks(sample(rep(c(2, 3.5, 5, 7.25), 800)), seq_len(3200))
  distinct <- peaks(sample(3000) / 8, seq_len(3000))
  mixed <- peaks(sample(c(sample(3000) / 8, rep(100, 500), 1e17, 1e17 + 32)),
                 seq_len(3502))
  with_nan <- mixed
  with_nan[c(5, 900), 1] <- NaN
  spectra <- list(run, run[rev(seq_len(3000)), ], runs, distinct, mixed,
                  with_nan, runs[order(runs[, 1]), ])
  targets <- c(seq(0, 8, by = 0.25), 100, 375.0625, 1e17 + 16, 1e20, -1e20,
               -1e17, NaN, NA, Inf, -Inf)
  ranges <- cbind(rep(-Inf, length(targets)), Inf)
  ranges[seq(1, length(targets), by = 3), ] <- cbind(targets - 0.5, targets + 0.5)[
    seq(1, length(targets), by = 3), ]
  expect_identical(searchSpectra(spectra, ranges, targets),
                   reference_traces(spectra, ranges, targets))
})

test_that("each call brackets its work with R's random-number state", {
  skip_if_not_installed("callr")
  outcome <- callr::r(function() {
    library(Quelvarine)
    before <- exists(".Random.seed", globalenv())
    searchSpectra(list(), cbind(0, 1), 1)
    created <- exists(".Random.seed", globalenv())
    assign(".Random.seed", c(10403L, 1L), envir = globalenv())
    corrupt <- tryCatch(searchSpectra(list(), cbind(0, 1), 1), error = conditionMessage)
    list(before = before, created = created, corrupt = corrupt)
  }, libpath = .libPaths())
  expect_identical(outcome, list(before = FALSE, created = TRUE,
                                 corrupt = "'.Random.seed' has wrong length"))
})

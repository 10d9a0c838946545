# A call that fails must release everything it took: objects preserved for
# C++ wrappers, coerced copies, the half-built result. A leak of a single
# cons cell per call shows up as thousands of Ncells after thousands of
# calls, far above the noise of a full collection.

qv_reps <- function() {
  value <- suppressWarnings(as.integer(Sys.getenv("QUELVARINE_ERROR_REPS", "")))
  if (is.na(value)) 3000L else value
}

qv_cells_used <- function() {
  used <- gc(full = TRUE)[, 1]
  c(Ncells = used[[1]], Vcells = used[[2]])
}

# Growth of the heap over `times` runs of `attempt`, after a warm-up that
# fills caches such as the method tables and Rcpp's exception machinery.
qv_growth <- function(attempt, times) {
  for (i in seq_len(50)) attempt()
  before <- qv_cells_used()
  for (i in seq_len(times)) attempt()
  qv_cells_used() - before
}

qv_register_methods()
registerS3method("as.list", "qv_aslist_escape",
                 function(x, ...) invokeRestart("qv_escape"), envir = baseenv())

qv_peaks <- cbind(c(1, 2, 3), c(10, 20, 30))

qv_failing_calls <- list(
  "uncoercible target" = list(list(qv_peaks), cbind(0, 5), "2"),
  "uncoercible range" = list(list(qv_peaks), data.frame(a = 0, b = 5), 2),
  "range not a matrix" = list(list(qv_peaks), c(0, 5), 2),
  "range too small" = list(list(qv_peaks), cbind(0, 5), c(2, 3)),
  "as.list refuses" = list(methods::new("externalptr"), cbind(0, 5), 2),
  "as.list errors" = list(structure(1L, class = "qv_aslist_error"), cbind(0, 5), 2),
  "as.list gives a non-list" = list(structure(1L, class = "qv_aslist_payload", payload = 1), cbind(0, 5), 2),
  "as.list gives a malformed error" = list(
    structure(1L, class = "qv_aslist_payload",
              payload = structure(list(message = NULL), class = c("error", "condition"))),
    cbind(0, 5), 2),
  "uncoercible element" = list(list(qv_peaks, "a"), cbind(0, 5), 2),
  "element not a matrix" = list(list(qv_peaks, 1:6), cbind(0, 5), 2),
  "element too narrow" = list(list(qv_peaks, matrix(1L, 3, 1)), cbind(0, 5), 2),
  "coerced element too narrow" = list(list(qv_peaks, matrix(TRUE, 3, 1)), cbind(0, 5), 2)
)

test_that("thousands of failing calls of each kind leave the heap flat", {
  times <- qv_reps()
  for (name in names(qv_failing_calls)) {
    args <- qv_failing_calls[[name]]
    expect_error(do.call(searchSpectra, args), info = name)
    growth <- qv_growth(function() {
      tryCatch(do.call(searchSpectra, args), error = function(e) NULL)
    }, times)
    expect_lt(growth[["Ncells"]], times / 5, label = paste(name, "Ncells growth"))
    expect_lt(growth[["Vcells"]], times / 5, label = paste(name, "Vcells growth"))
  }
  expect_identical(searchSpectra(list(qv_peaks), cbind(1.5, 2.5), 2),
                   reference_traces(list(qv_peaks), cbind(1.5, 2.5), 2))
})

test_that("a warning turned into an error during coercion leaves the heap flat", {
  old <- options(warn = 2)
  on.exit(options(old))
  times <- qv_reps()
  cases <- list(
    target = list(list(qv_peaks), cbind(0, 5), 2i),
    range = list(list(qv_peaks), cbind(0, 5i), 2),
    element = list(list(qv_peaks, qv_peaks * 1i), cbind(0, 5), 2)
  )
  for (name in names(cases)) {
    args <- cases[[name]]
    expect_error(do.call(searchSpectra, args), "imaginary parts", info = name)
    growth <- qv_growth(function() {
      tryCatch(do.call(searchSpectra, args), error = function(e) NULL)
    }, times)
    expect_lt(growth[["Ncells"]], times / 5, label = paste(name, "Ncells growth"))
    expect_lt(growth[["Vcells"]], times / 5, label = paste(name, "Vcells growth"))
  }
})

test_that("a restart invoked from inside as.list() unwinds the call cleanly", {
  spectra <- structure(1L, class = "qv_aslist_escape")
  escape <- function() {
    withRestarts(searchSpectra(spectra, cbind(0, 5), 2),
                 qv_escape = function() "escaped")
  }
  expect_identical(escape(), "escaped")
  times <- qv_reps()
  growth <- qv_growth(escape, times)
  expect_lt(growth[["Ncells"]], times / 5)
  expect_lt(growth[["Vcells"]], times / 5)
})

test_that("calls that succeed on every conversion path leave the heap flat", {
  times <- qv_reps()
  args <- list(
    list2env(list(a = qv_peaks, b = matrix(as.integer(qv_peaks), 3))),
    cbind(c(0L, 1L), c(5L, 6L)),
    c(2 + 0i, 3 + 0i)
  )
  expected <- reference_traces(as.list(args[[1]]), args[[2]], args[[3]])
  expect_identical(do.call(searchSpectra, args), expected)
  growth <- qv_growth(function() do.call(searchSpectra, args), times)
  expect_lt(growth[["Ncells"]], times / 5)
  expect_lt(growth[["Vcells"]], times / 5)
})

test_that("running out of vector memory mid-call unwinds and frees the partial result", {
  skip_if_not(exists("mem.maxVSize", baseenv()))
  old <- mem.maxVSize()
  on.exit(mem.maxVSize(old), add = TRUE)
  targets <- as.double(seq_len(1e5))
  range <- cbind(targets - 1, targets + 1)
  spectra <- rep(list(qv_peaks), 1000)
  before <- qv_cells_used()
  # Conditions are caught by an exiting handler only: a calling handler would
  # run while the heap is still at its limit and fail on its own.
  mem.maxVSize(sum(gc(full = TRUE)[, 2]) + 64)
  messages <- vapply(seq_len(5), function(i) {
    tryCatch({
      searchSpectra(spectra, range, targets)
      "returned"
    }, error = conditionMessage)
  }, "")
  mem.maxVSize(old)
  expect_match(messages, "vector memory exhausted|cannot allocate")
  growth <- qv_cells_used() - before
  expect_lt(growth[["Ncells"]], 1e4)
  expect_lt(growth[["Vcells"]], 1e4)
  expect_identical(searchSpectra(list(qv_peaks), cbind(1.5, 2.5), 2),
                   reference_traces(list(qv_peaks), cbind(1.5, 2.5), 2))
})

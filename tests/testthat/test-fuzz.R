qv_env_count <- function(name, default) {
  value <- suppressWarnings(as.integer(Sys.getenv(name, "")))
  if (is.na(value)) default else value
}

test_that("random arguments give the reference traces or one of the package's errors", {
  count <- qv_env_count("QUELVARINE_FUZZ_CASES", 1500L)
  seconds <- qv_env_count("QUELVARINE_FUZZ_SECONDS", 20L)
  run <- qv_fuzz(first = 20240601L, count = count, seconds = seconds)
  expect_gt(run$tried, 0L)
  failures <- vapply(head(run$failed, 5), qv_describe_failure, "")
  expect(length(run$failed) == 0L, paste0(
    length(run$failed), " of ", run$tried, " cases failed:\n",
    paste(failures, collapse = "\n")))
})

test_that("each uncoercible type is refused by name in every argument", {
  valid <- list(spectra = list(cbind(c(1, 2), c(10, 20))),
                mzRange = cbind(0, 3), targetMz = 1.5)
  values <- list(NULL, "1", list(1), expression(1), quote(x), quote(f(x)),
                 new.env(), function(x) x, sum, `if`, methods::getClass("numeric"),
                 methods::new("externalptr"), as.pairlist(list(1)))
  for (value in values) {
    message <- sprintf(
      "Not compatible with requested type: [type=%s; target=double].",
      typeof(value))
    for (argument in c("targetMz", "mzRange")) {
      args <- valid
      args[argument] <- list(value)
      expect_error(do.call(searchSpectra, lapply(args, function(a) call("quote", a))),
                   message, fixed = TRUE, class = "Rcpp::not_compatible",
                   info = paste(argument, typeof(value)))
    }
    args <- valid
    args$spectra <- list(valid$spectra[[1]], value)
    expect_error(do.call(searchSpectra, lapply(args, function(a) call("quote", a))),
                 message, fixed = TRUE, class = "Rcpp::not_compatible",
                 info = paste("spectra element", typeof(value)))
  }
})

test_that("the rightmost malformed argument is the one reported", {
  peaks <- cbind(c(1, 2), c(10, 20))
  expect_error(searchSpectra(list(1), "a", "b"), "type=character",
               class = "Rcpp::not_compatible")
  expect_error(searchSpectra(list(1), "a", 1), "type=character",
               class = "Rcpp::not_compatible")
  expect_error(searchSpectra(list(1), 1:2, 1), "Not a matrix.", fixed = TRUE,
               class = "Rcpp::not_a_matrix")
  expect_error(searchSpectra(methods::new("externalptr"), 1:2, numeric()),
               "Not a matrix.", fixed = TRUE)
  expect_error(searchSpectra(methods::new("externalptr"), cbind(0, 1), numeric()),
               "Could not convert using R function: as.list.", fixed = TRUE,
               class = "Rcpp::not_compatible")
  expect_error(searchSpectra(list(peaks, 1, "a"), cbind(0, 3), 1),
               "Not a matrix.", fixed = TRUE)
})

test_that("zero targets need a matrix range and nothing else", {
  expect_identical(searchSpectra(list("not a spectrum"), matrix(0, 0, 0), numeric()),
                   list())
  expect_identical(searchSpectra(NULL, matrix(TRUE, 1, 1), integer()), list())
  expect_error(searchSpectra(list(), numeric(), numeric()), "Not a matrix.",
               fixed = TRUE)
})

test_that("range and peak matrices too small for the targets are described", {
  peaks <- cbind(c(1, 2), c(10, 20))
  expect_error(
    searchSpectra(list(peaks), cbind(0, 3), c(1, 2)),
    "`mzRange` is a 1 x 2 matrix; it needs at least one row per target (2) and 2 columns (lower, upper bound).",
    fixed = TRUE, class = "Rcpp::exception")
  expect_error(
    searchSpectra(list(peaks), matrix(0, 3, 1), 1),
    "`mzRange` is a 3 x 1 matrix; it needs at least one row per target (1) and 2 columns (lower, upper bound).",
    fixed = TRUE, class = "Rcpp::exception")
  expect_error(
    searchSpectra(list(peaks, peaks[, 1, drop = FALSE]), cbind(0, 3), 1),
    "Element 2 of `spectra` has 1 column(s); a peak matrix needs at least 2 (m/z, intensity).",
    fixed = TRUE, class = "Rcpp::exception")
  expect_error(
    searchSpectra(data.frame(mz = 1, intensity = 2), cbind(0, 3), 1),
    "Not a matrix.", fixed = TRUE)
})

test_that("a condition object from as.list(), returned or raised, is refused or walked, never passed on", {
  qv_register_methods()
  conditions <- list(
    message_null = structure(list(message = NULL, call = NULL),
                             class = c("simpleError", "error", "condition")),
    message_number = structure(list(message = 3, call = NULL),
                               class = c("simpleError", "error", "condition")),
    message_empty = structure(list(message = character(), call = NULL),
                              class = c("error", "condition")),
    interrupt = structure(list(), class = c("interrupt", "condition"))
  )
  for (name in names(conditions)) {
    for (raise in c(FALSE, TRUE)) {
      if (raise && name == "interrupt") next
      spectra <- qv_condition_spectra(conditions[[name]], raise)
      outcome <- qv_observe(spectra, cbind(0, 3), 1.5)
      expect(qv_matches(outcome, qv_expected(spectra, cbind(0, 3), 1.5)),
             sprintf("%s (%s): got %s %s", name, if (raise) "raised" else "returned",
                     outcome$kind, paste(outcome$message, collapse = "")))
    }
  }
})

test_that("coercion keeps values and a complex part is warned about or refused", {
  peaks <- cbind(c(1, 2, 3), c(10, 20, 30))
  expect_identical(
    searchSpectra(list(matrix(as.raw(c(1, 2, 3, 10, 20, 30)), 3)),
                  matrix(c(TRUE, TRUE, FALSE, FALSE, FALSE, TRUE), 3),
                  c(1L, NA, 3L)),
    reference_traces(list(peaks), matrix(c(1, 1, 0, 0, 0, 1), 3), c(1, NA, 3)))
  expect_warning(
    result <- searchSpectra(list(peaks), cbind(0, 5), 2 + 1i),
    "imaginary parts discarded in coercion")
  expect_identical(result, reference_traces(list(peaks), cbind(0, 5), 2))
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(searchSpectra(list(peaks * (1 + 1i)), cbind(0, 5), 2),
               "imaginary parts discarded in coercion")
  expect_identical(searchSpectra(list(peaks + 0i), cbind(0, 5), 2),
                   reference_traces(list(peaks), cbind(0, 5), 2))
})

test_that("random arguments under a rain of interrupts give their outcome or an interrupt", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  on.exit(unlink(c(script, started)), add = TRUE)
  helpers <- normalizePath(test_path(c("helper-oracle.R", "helper-fuzz.R")))
  writeLines(c(
    "invisible(compiler::enableJIT(0))",
    "suppressPackageStartupMessages(library(Quelvarine))",
    "fuzz <- new.env(parent = asNamespace('Quelvarine'))",
    sprintf("for (helper in %s) sys.source(helper, envir = fuzz)",
            paste(deparse(helpers), collapse = "")),
    "withCallingHandlers({",
    sprintf("  invisible(file.create(%s))", deparse(started)),
    "  run <- fuzz$qv_fuzz(first = sample.int(1e6, 1), count = 1e6, seconds = 3,",
    "                      interrupts = TRUE)",
    "  if (length(run$failed)) cat('wrong outcomes for seeds', run$failed, '\\n')",
    "  cat('alive\\n')",
    "}, interrupt = function(i) invokeRestart('resume'))"
  ), script)
  qv_expect_survives_rain(script, started, "alive\n")
})

# The path from a failing conversion to the R error. Nothing on it may be
# reached through a name that a user's global definitions can replace, and
# no interrupt may land where R cannot unwind. Faults here abort the R
# process, so each test runs in a child.

# One call of each kind that fails, as code, so that a child process can
# build the same calls.
qv_failing_kinds_code <- "list(
  'not a matrix' = list(list(1), cbind(0, 1), 1),
  'not compatible' = list(list('a'), cbind(0, 1), 1),
  'too narrow' = list(list(matrix(1, 1, 1)), cbind(0, 1), 1),
  'range too small' = list(list(cbind(1, 2)), cbind(0, 1), c(1, 2)),
  'as.list refuses' = list(methods::new('externalptr'), cbind(0, 1), 1),
  'target not compatible' = list(list(cbind(1, 2)), cbind(0, 1), 'a')
)"

test_that("masked base functions cannot crash or change the error path", {
  skip_if_not_installed("callr")
  outcomes <- callr::r(function(kindsCode) {
    library(Quelvarine)
    kinds <- eval(parse(text = kindsCode))
    observe <- function() {
      base::lapply(kinds, function(args) {
        base::tryCatch(base::do.call(searchSpectra, args, quote = TRUE),
                       error = function(e) base::list(
                         message = base::conditionMessage(e),
                         class = base::class(e), call = e$call))
      })
    }
    baseline <- observe()
    masks <- c("sys.calls", "sys.call", "simpleError", "simpleCondition",
               "identity", "tryCatch", "list", "evalq", "quote", "stop",
               "conditionMessage", "conditionCall", "inherits", "structure",
               "signalCondition", ".makeMessage", "demangle", "class",
               "attr", "get", "getOption", "invisible", "is.null", "oldClass")
    replacements <- base::list(raises = function(...) base::stop("masked"),
                               returns = function(...) 42)
    differences <- base::character()
    for (name in masks) {
      for (kind in base::names(replacements)) {
        base::assign(name, replacements[[kind]], envir = base::globalenv())
        observed <- observe()
        base::rm(list = name, envir = base::globalenv())
        if (!base::identical(observed, baseline)) {
          differences <- base::c(differences, base::paste(name, kind))
        }
      }
    }
    base::list(baseline = baseline, differences = differences)
  }, list(qv_failing_kinds_code), libpath = .libPaths())
  expect_identical(outcomes$differences, character())
  expect_identical(outcomes$baseline[["not a matrix"]],
                   list(message = "Not a matrix.",
                        class = c("Rcpp::not_a_matrix", "C++Error", "error", "condition"),
                        call = NULL))
  expect_identical(outcomes$baseline[["as.list refuses"]]$message,
                   "Could not convert using R function: as.list.")
})

test_that("a rain of interrupts on failing calls never aborts R", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  on.exit(unlink(c(script, started)), add = TRUE)
  # Every call runs inside handlers for errors and interrupts, and the
  # outcome of each is either its error or an interrupt; any other outcome is
  # reported at once. Interrupts that land between the calls are resumed.
  # One that lands while R runs that resuming handler has no handler left
  # and ends the script at top level, as it would with any R code: that is
  # not a fault, an abort is. Without the JIT, which would compile the
  # handler on its first runs, that window is a few instructions wide.
  writeLines(c(
    "invisible(compiler::enableJIT(0))",
    "suppressPackageStartupMessages(library(Quelvarine))",
    sprintf("kinds <- %s", qv_failing_kinds_code),
    "call <- function(args) do.call(searchSpectra, args, quote = TRUE)",
    "expected <- vapply(kinds, function(args) tryCatch(call(args), error = conditionMessage), '')",
    "withCallingHandlers({",
    sprintf("  invisible(file.create(%s))", deparse(started)),
    "  deadline <- Sys.time() + 3",
    "  while (Sys.time() < deadline) {",
    "    for (name in names(kinds)) {",
    "      outcome <- tryCatch(tryCatch(call(kinds[[name]]), error = conditionMessage),",
    "                          interrupt = function(i) NULL)",
    "      if (!is.null(outcome) && !identical(outcome, expected[[name]]))",
    "        cat('wrong outcome:', name, outcome, '\\n')",
    "    }",
    "  }",
    "  cat('alive\\n')",
    "}, interrupt = function(i) invokeRestart('resume'))"
  ), script)
  qv_expect_survives_rain(script, started, "alive\n")
})

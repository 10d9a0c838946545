# A retention-time window that holds none of the spectra warns once per
# call, whatever the chunks, plan and files.

rtSpectra <- function(rt) {
  lapply(seq_along(rt), function(i) cbind(c(100, 200), c(i, 10 * i)))
}

# The warnings of the retention-time windows that `expr` gives, as their
# messages; the value is left alone.
rtWarnings <- function(expr) {
  messages <- character()
  withCallingHandlers(expr, quelvarineRtWarning = function(w) {
    messages <<- c(messages, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  messages
}

test_that("a window that holds no spectrum warns with the spectra's times and the window in minutes", {
  spectra <- rtSpectra(c(30, 500, 1500))
  rt <- c(30, 500, 1500)
  targets <- c(a = 100, b = 200)
  cases <- list(
    list(rtRange = cbind(7.5, 8.5),
         expected = "`rtRange` 7.5\u20138.5 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds (7.5\u20138.5 min is 450\u2013510 s)."),
    # In minutes it would lie beyond the spectra too: no hint.
    list(rtRange = cbind(2000, 3000),
         expected = "`rtRange` 2,000\u20133,000 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds."),
    list(rtRange = rbind(c(0, 1e4), c(1, 2)),
         expected = "`rtRange` lies outside the spectra's 30\u20131,500 s for 1 target (b: 1\u20132 s); retention times are in seconds (1\u20132 min is 60\u2013120 s)."),
    # Between two scans: too narrow, not in minutes.
    list(rtRange = rbind(c(40, 60), c(600, 700)),
         expected = "`rtRange` holds none of the spectra's retention times (30\u20131,500 s) for 2 targets (a: 40\u201360 s, b: 600\u2013700 s); retention times are in seconds."),
    list(rtRange = cbind(-Inf, 20),
         expected = "`rtRange` -Inf\u201320 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds (-Inf\u201320 min is -Inf\u20131,200 s)."),
    list(rtRange = cbind(30, 30), expected = character()),
    list(rtRange = rbind(c(0, 30), c(1500, Inf)), expected = character()),
    list(rtRange = NULL, expected = character())
  )
  for (case in cases) {
    messages <- rtWarnings(
      traces <- extractTraces(spectra, targets, ppm = 10, rt = rt,
                              rtRange = case$rtRange))
    expect_identical(messages, case$expected,
                     label = deparse(case$rtRange))
    # The traces are those of the windows, warned or not.
    expect_identical(dim(traces), c(3L, 2L))
  }
  # The windows of many targets are named up to three, and the call is the
  # user's.
  many <- setNames(c(100, 200, 100, 200, 100), letters[1:5])
  warning <- tryCatch(
    extractTraces(spectra, many, ppm = 10, rt = rt,
                  rtRange = cbind(1:5, 2:6)),
    warning = identity)
  expect_s3_class(warning, "quelvarineRtWarning")
  expect_identical(conditionMessage(warning), "`rtRange` lies outside the spectra's 30\u20131,500 s for 5 targets (a: 1\u20132 s, b: 2\u20133 s, c: 3\u20134 s and 2 more); retention times are in seconds (1\u20132 min is 60\u2013120 s).")
  expect_identical(conditionCall(warning)[[1]], quote(extractTraces))
})

test_that("a window in minutes over a RaMS table, in minutes itself, warns in seconds", {
  ms1 <- data.frame(rt = rep(c(0.5, 12, 25), each = 2),
                    mz = rep(c(118.0865, 200), 3), int = 1:6,
                    filename = "a.mzML")
  expect_identical(
    rtWarnings(extractTraces(ms1, 118.0865, ppm = 5,
                             rtRange = cbind(7.5, 8.5))),
    "`rtRange` 7.5\u20138.5 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds (7.5\u20138.5 min is 450\u2013510 s).")
})

test_that("windows from a target list are named as its columns", {
  spectra <- rtSpectra(c(30, 500, 1500))
  table <- data.frame(mz = c(100, 200), name = c("a", "b"), rt = c(8, 9),
                      rtWidth = c(1, 1), ppm = 10)
  expect_identical(
    rtWarnings(extractTraces(spectra, table, rt = c(30, 500, 1500))),
    "The retention-time window of `mz` lies outside the spectra's 30\u20131,500 s for 2 targets (a: 7.5\u20138.5 s, b: 8.5\u20139.5 s); retention times are in seconds (7.5\u20138.5 min is 450\u2013510 s).")
})

# Runs `check(plan)` under the sequential plan and under two workers of
# their own, which find the package where this R does.
underPlans <- function(check) {
  libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  old <- future::plan(future::sequential)
  on.exit({
    future::plan(old)
    if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs)
  })
  plans <- list(sequential = list(future::sequential),
                multisession = list(future::multisession, workers = 2))
  for (name in names(plans)) {
    do.call(future::plan, plans[[name]])
    check(name)
  }
}

test_that("the warning comes once per call over chunks and workers", {
  rt <- seq(30, 1500, length.out = 40)
  spectra <- rtSpectra(rt)
  expected <- "`rtRange` 7.5\u20138.5 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds (7.5\u20138.5 min is 450\u2013510 s)."
  underPlans(function(plan) {
    for (chunkSize in list(NULL, 7, 40)) {
      expect_identical(
        rtWarnings(extractTraces(spectra, c(100, 200), ppm = 10, rt = rt,
                                 rtRange = cbind(7.5, 8.5),
                                 chunkSize = chunkSize)),
        expected, label = paste(plan, format(chunkSize)))
    }
  })
})

test_that("files warn once per call with the times of all of them, and not as empty files", {
  directory <- tempfile("rtOutside")
  dir.create(directory)
  on.exit(unlink(directory, recursive = TRUE))
  first <- file.path(directory, "first.mzML")
  second <- file.path(directory, "second.mzML")
  writeMzML(first, rtSpectra(c(30, 60, 90)), c(30, 60, 90))
  writeMzML(second, rtSpectra(c(600, 1500)), c(600, 1500))
  cases <- list(
    # The reader leaves out the spectra outside the windows; the times
    # named are all the files'.
    list(read = list(), rtRange = cbind(7.5, 8.5),
         expected = "`rtRange` 7.5\u20138.5 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds (7.5\u20138.5 min is 450\u2013510 s)."),
    list(read = list(reader = "RaMS"), rtRange = cbind(7.5, 8.5),
         expected = "`rtRange` 7.5\u20138.5 s lies outside the spectra's 30\u20131,500 s; retention times are in seconds (7.5\u20138.5 min is 450\u2013510 s)."),
    # One target's window holds spectra of the first file.
    list(read = list(), rtRange = rbind(c(50, 70), c(20, 25)),
         expected = "`rtRange` lies outside the spectra's 30\u20131,500 s for 1 target (200: 20\u201325 s); retention times are in seconds (20\u201325 min is 1,200\u20131,500 s)."),
    list(read = list(), rtRange = rbind(c(50, 70), c(500, 1600)),
         expected = character())
  )
  underPlans(function(plan) {
    for (case in cases) {
      others <- character()
      messages <- withCallingHandlers(
        rtWarnings(traces <- do.call(extractTraces, c(
          list(c(first, second), c(100, 200), ppm = 10,
               rtRange = case$rtRange), case$read))),
        warning = function(w) {
          others <<- c(others, conditionMessage(w))
          invokeRestart("muffleWarning")
        })
      label <- paste(plan, deparse(case$rtRange), names(case$read))
      expect_identical(messages, case$expected, label = label)
      expect_identical(others, character(), label = label)
    }
  })
  # A file without the levels asked for is still named as empty.
  empty <- tryCatch(extractTraces(first, 100, ppm = 10, msLevel = 2),
                    warning = identity)
  expect_match(conditionMessage(empty), "no spectrum that the reading options keep")
})

# A search long enough that it is still running when SIGINT arrives, on each
# path that polls for interrupts in its own way. The child loads the package
# from the libraries this test runs with.

qv_interruptible <- list(
  linear = function() {
    peaks <- cbind(rev(seq_len(1e6)) / 1e3, 1)
    list(spectra = rep(list(peaks), 1e5), mzRange = cbind(1, 2), targetMz = 1.5)
  },
  sorted = function() {
    peaks <- cbind(seq_len(1e6) / 1e3, 1)
    list(spectra = rep(list(peaks), 1e5), mzRange = cbind(1, 2), targetMz = 1.5)
  },
  ordered = function() {
    peaks <- cbind(rev(seq_len(1e6)) / 1e3, 1)
    targets <- seq(1, 60, length.out = 60)
    list(spectra = rep(list(peaks), 2e4), mzRange = cbind(targets - 1, targets + 1),
         targetMz = targets)
  }
)

test_that("SIGINT ends a running search and leaves the R session usable", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  session <- callr::r_session$new(
    options = callr::r_session_options(libpath = .libPaths()))
  on.exit(session$close(), add = TRUE)
  session$run(function() library(Quelvarine))
  small <- list(list(cbind(c(1, 2, 3), c(10, 20, 30))), cbind(1.5, 2.5), 2)

  for (path in names(qv_interruptible)) {
    started <- tempfile()
    session$call(function(make, started) {
      args <- make()
      file.create(started)
      tryCatch(
        Quelvarine::searchSpectra(args$spectra, args$mzRange, args$targetMz),
        interrupt = function(condition) "interrupted"
      )
    }, list(qv_interruptible[[path]], started))
    waited <- 0
    while (!file.exists(started) && waited < 120) {
      Sys.sleep(0.05)
      waited <- waited + 0.05
    }
    expect_true(file.exists(started), info = path)
    Sys.sleep(0.5)
    session$interrupt()
    expect_identical(session$poll_process(120000), "ready", info = path)
    outcome <- session$read()
    expect_null(outcome$error)
    expect_identical(outcome$result, "interrupted", info = path)

    expect_identical(session$run(function() 1 + 1), 2, info = path)
    expect_identical(session$run(function(args) do.call(searchSpectra, args), list(small)),
                     do.call(reference_traces, small), info = path)
  }
})

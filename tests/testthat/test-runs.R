# How files and chunks are run under a plan: what a call loads, how the work
# is shared out, where the workers look for files, and what a failure of the
# infrastructure is reported as.

runsFiles <- function(n, spectra = 6, peaks = 20) {
  dir <- tempfile("runs-")
  dir.create(dir)
  paths <- file.path(dir, sprintf("sample%02d.mzML", seq_len(n)))
  for (i in seq_len(n)) {
    run <- simulatedRun(spectra, peaks, i)
    writeMzML(paths[i], run$spectra, run$rt)
  }
  paths
}

# The labels of the futures that `expr` launches, in order.
futuresLaunched <- function(expr) {
  labels <- character()
  record <- function(label) labels[length(labels) + 1L] <<- label
  suppressMessages(trace("future", tracer = bquote(.(record)(label)), print = FALSE,
                         where = asNamespace("future")))
  on.exit(suppressMessages(untrace("future", where = asNamespace("future"))))
  force(expr)
  labels
}

test_that("a call under the sequential plan does not load future", {
  skip_if_not_installed("callr")
  paths <- runsFiles(2)
  spectra <- simulatedRun(20, 30, 1)$spectra
  loaded <- callr::r(function(paths, spectra) {
    library(Quelvarine)
    files <- extractTraces(paths, mz = c(300, 600), da = 5)
    chunks <- extractTraces(spectra, mz = c(300, 600), da = 5, chunkSize = 7)
    c(isNamespaceLoaded("future"), nrow(files$intensity), nrow(chunks$intensity))
  }, args = list(paths = paths, spectra = spectra), libpath = .libPaths())
  expect_identical(loaded, c(0L, 12L, 20L))
})

test_that("the work is shared by its size, whatever number of workers the plan reports", {
  skip_if_not_installed("future")
  skip_if_not_installed("RaMS")
  set.seed(5)
  spectra <- lapply(1:2000, function(i) cbind(sort(runif(200, 100, 1000)), runif(200)))
  paths <- runsFiles(12)
  mz <- c(300, 600)
  whole <- extractTraces(spectra, mz = mz, da = 1)
  files <- extractTraces(paths, mz = mz, da = 5)
  # A plan that reports 100 workers, as future.batchtools' do: 400,000
  # peaks in memory stay in this session, and twelve small files are one
  # future, not a hundred.
  underForks({
    launched <- futuresLaunched(inMemory <- extractTraces(spectra, mz = mz, da = 1))
    expect_length(launched, 0L)
    expect_identical(inMemory, whole)
    launched <- futuresLaunched(fromFiles <- extractTraces(paths, mz = mz, da = 5))
    expect_length(launched, 1L)
    expect_identical(fromFiles, files)
    # A list of 25 million peaks (one vector, shared): six futures' worth.
    large <- rep(list(matrix(0, 4096, 2)), 6144)
    expect_identical(Quelvarine:::chunkLength(large, future::plan()), 1024L)
    # Large files go one to a future, small ones together up to 16 MB.
    expect_identical(
      Quelvarine:::fileGroups(c(1, 2, 3, 20, 4, 5, 30) * 2^20, future::plan()),
      list(7L, 4L, 5:6, 1:3))
  }, workers = 100)
  underForks({
    expect_identical(Quelvarine:::chunkLength(large, future::plan()), 2048L)
  }, workers = 3)
})

test_that("results and progress come as futures end, while others are still launched", {
  skip_if_not_installed("future")
  skip_if_not_installed("progressr")
  spectra <- simulatedRun(60, 20, 2)$spectra
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  events <- character()
  # Each launch takes long beside the work of a chunk, as on a batch
  # scheduler, where a launch submits a job.
  slowLaunch <- function() {
    events[length(events) + 1L] <<- "launch"
    Sys.sleep(0.3)
  }
  suppressMessages(trace("future", tracer = bquote(.(slowLaunch)()), print = FALSE,
                         where = asNamespace("future")))
  on.exit(suppressMessages(untrace("future", where = asNamespace("future"))), add = TRUE)
  underForks({
    chunks <- withCallingHandlers(
      extractTraces(spectra, mz = c(300, 600), da = 5, chunkSize = 10),
      progression = function(p) {
        if (identical(p$type, "update")) events[length(events) + 1L] <<- "done"
      })
  }, workers = 100)
  expect_identical(sum(events == "launch"), 6L)
  expect_identical(sum(events == "done"), 6L)
  expect_lt(match("done", events), max(which(events == "launch")))
  expect_identical(chunks, extractTraces(spectra, mz = c(300, 600), da = 5))
})

test_that("a batch scheduler's plan gets large chunks and a bounded number of futures in flight", {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("progressr")
  skip_if_not(future::supportsMulticore(), "multicore is not supported here")
  # A plan of no kind whose workers stay up, reporting 100 workers as
  # future.batchtools' plans do; its futures are forks, 40 at a time, each
  # working for seconds.
  batchLike <- function(..., workers = 100, envir = parent.frame()) {
    future::multicore(..., workers = 40L, envir = envir)
  }
  class(batchLike) <- c("batchLike", "future", "function")
  old <- future::plan(batchLike)
  on.exit(future::plan(old))
  # In flight at a launch: the futures launched and not yet collected,
  # each of which reports its one step when it is.
  flying <- 0L
  most <- 0L
  launch <- function() {
    flying <<- flying + 1L
    most <<- max(most, flying)
  }
  suppressMessages(trace("future", tracer = bquote(.(launch)()), print = FALSE,
                         where = asNamespace("future")))
  on.exit(suppressMessages(untrace("future", where = asNamespace("future"))), add = TRUE)
  progressOn <- options(progressr.enable = TRUE)
  on.exit(options(progressOn), add = TRUE)
  spectra <- simulatedRun(40, 10, 4)$spectra
  whole <- extractTraces(spectra, mz = 300, da = 5)
  suppressMessages(trace("chunkTask", tracer = quote(Sys.sleep(4)), print = FALSE,
                         where = asNamespace("Quelvarine")))
  on.exit(suppressMessages(untrace("chunkTask", where = asNamespace("Quelvarine"))),
          add = TRUE)
  chunks <- withCallingHandlers(
    extractTraces(spectra, mz = 300, da = 5, chunkSize = 1),
    progression = function(p) {
      if (identical(p$type, "update")) flying <<- flying - 1L
    })
  # All 40 went out at once before (100 workers reported); the forks take
  # a few milliseconds each, so most of the 32 allowed are out in the four
  # seconds that the first ones work.
  expect_lte(most, 32L)
  expect_gt(most, 2L)
  expect_identical(flying, 0L)
  expect_identical(chunks, whole)
  # 25 million peaks are one chunk there.
  large <- rep(list(matrix(0, 4096, 2)), 6144)
  expect_identical(Quelvarine:::chunkLength(large, future::plan()), 6144L)
})

test_that("under future.batchtools files go a gigabyte to a job, and a refused job says so", {
  skip_if_not_installed("future.batchtools")
  skip_if_not_installed("batchtools")
  paths <- runsFiles(3)
  # A scheduler that refuses every job, as sbatch does a wrong partition.
  refusing <- batchtools::makeClusterFunctions(
    name = "refusing", store.job.collection = TRUE,
    submitJob = function(reg, jc) {
      batchtools::makeSubmitJobResult(
        status = 101L, batch.id = NA_character_,
        msg = "sbatch: error: Batch job submission failed:\n  Invalid partition name specified")
    })
  cache <- options(future.cache.path = tempfile("batchtools-"), future.finalize = FALSE)
  on.exit(options(cache))
  old <- future::plan(future.batchtools::batchtools_custom, cluster.functions = refusing)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(Quelvarine:::fileGroups(c(200, 20, 300) * 2^20, future::plan()),
                   list(1:3))
  launched <- futuresLaunched(
    error <- tryCatch(extractTraces(paths, mz = 300, da = 5), error = identity))
  # One job, tried again once.
  expect_length(launched, 2L)
  expect_identical(error$failures$file, paths)
  expect_match(error$failures$message,
               "^the plan could not start the future for reading it \\(.*sbatch: error: Batch job submission failed: Invalid partition name specified")
  # A scheduler that takes the job and drops it, as scancel does before it
  # starts: the job is neither queued nor running, and left no log.
  cancelling <- batchtools::makeClusterFunctions(
    name = "cancelling", store.job.collection = TRUE,
    submitJob = function(reg, jc) batchtools::makeSubmitJobResult(status = 0L, batch.id = "7"),
    listJobsQueued = function(reg) character(), listJobsRunning = function(reg) character())
  future::plan(future.batchtools::batchtools_custom, cluster.functions = cancelling)
  launched <- futuresLaunched(error <- suppressWarnings(
    tryCatch(extractTraces(paths, mz = 300, da = 5), error = identity)))
  expect_length(launched, 1L)
  expect_identical(error$failures$file, paths)
  expect_match(error$failures$message,
               "^the scheduler ended or cancelled the job reading it before it was done \\(")
})

test_that("asking whether futures are done backs off where asking is costly", {
  skip_if_not_installed("future")
  spectra <- simulatedRun(10, 20, 3)$spectra
  asked <- 0L
  # Each question takes 50 ms, as a call to a scheduler does; the two
  # chunks take three seconds.
  costlyQuestion <- function() {
    asked <<- asked + 1L
    Sys.sleep(0.05)
  }
  suppressMessages(trace("resolved", tracer = bquote(.(costlyQuestion)()), print = FALSE,
                         where = asNamespace("future")))
  on.exit(suppressMessages(untrace("resolved", where = asNamespace("future"))))
  suppressMessages(trace("chunkTask", tracer = quote(Sys.sleep(3)), print = FALSE,
                         where = asNamespace("Quelvarine")))
  on.exit(suppressMessages(untrace("chunkTask", where = asNamespace("Quelvarine"))),
          add = TRUE)
  underForks(extractTraces(spectra, mz = 300, da = 5, chunkSize = 5), workers = 2)
  # Asking every 10 ms, as before, asks about fifty times.
  expect_gt(asked, 2L)
  expect_lt(asked, 30L)
})

test_that("workers find files given relative to the caller's directory, and say when they cannot see one", {
  skip_if_not_installed("future")
  paths <- runsFiles(3)
  mz <- c(300, 600)
  absolute <- extractTraces(paths, mz = mz, da = 5)
  seen <- function(name) file.path(dirname(paths[1]), name)
  writeMzML(seen("gone.mzML"), simulatedRun(3, 10, 9)$spectra, 1:3)
  old <- setwd(tempdir())
  on.exit(setwd(old))
  libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  oldPlan <- future::plan(future::multisession, workers = 2)
  on.exit({
    future::plan(oldPlan)
    if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs)
  }, add = TRUE)
  # The workers started in tempdir(); the caller then moves to the files.
  setwd(dirname(paths[1]))
  relative <- extractTraces(basename(paths), mz = mz, da = 5)
  expect_identical(relative, absolute)
  # A file that the caller sees and the workers do not (removed here once
  # the caller has checked it and made its path absolute) is reported as
  # such.
  gone <- normalizePath(seen("gone.mzML"))
  suppressMessages(trace("fileGroups", tracer = bquote(unlink(.(gone))),
                         print = FALSE, where = asNamespace("Quelvarine")))
  on.exit(suppressMessages(untrace("fileGroups", where = asNamespace("Quelvarine"))),
          add = TRUE)
  error <- tryCatch(extractTraces(c(basename(paths[1]), "gone.mzML"), mz = mz, da = 5),
                    error = identity)
  expect_identical(error$failures$file, "gone.mzML")
  expect_true(startsWith(error$failures$message, sprintf(
    "the worker cannot see the file at %s, which the calling session sees: the workers must see the files at the same path",
    gone)), label = error$failures$message)
  expect_identical(error$traces, extractTraces(paths[1], mz = mz, da = 5))
})

test_that("workers that cannot load the package say so, with how to show them the library", {
  skip_if_not_installed("future")
  empty <- tempfile("library-")
  dir.create(empty)
  paths <- runsFiles(2)
  # The worker's libraries: an empty one, future's own and R's; no site
  # file of environment variables adds others.
  futureLibrary <- dirname(find.package("future"))
  skip_if(dir.exists(file.path(futureLibrary, "Quelvarine")),
          "Quelvarine is installed beside future")
  noSiteFile <- tempfile()
  file.create(noSiteFile)
  names <- c("R_LIBS", "R_LIBS_USER", "R_LIBS_SITE", "R_ENVIRON")
  libs <- Sys.getenv(names, unset = NA)
  Sys.setenv(R_LIBS = "", R_LIBS_USER = empty, R_LIBS_SITE = futureLibrary,
             R_ENVIRON = noSiteFile)
  oldPlan <- future::plan(future::multisession, workers = I(1), rscript_libs = empty)
  on.exit({
    future::plan(oldPlan)
    for (name in names) {
      if (is.na(libs[[name]])) Sys.unsetenv(name) else do.call(Sys.setenv, as.list(libs[name]))
    }
  })
  error <- tryCatch(extractTraces(paths, mz = 300, da = 5), error = identity)
  expect_s3_class(error, "quelvarineFileError")
  expect_identical(error$failures$file, paths)
  expect_match(error$failures$message,
               "^the workers cannot load the package Quelvarine: install it in a library they see, named by R_LIBS in their environment or by the plan's `rscript_libs`.*there is no package called")
  expect_match(conditionMessage(error), "(the workers cannot load the package Quelvarine: install it",
               fixed = TRUE)
  chunks <- tryCatch(extractTraces(simulatedRun(20, 10, 1)$spectra, mz = 300, da = 5,
                                   chunkSize = 10),
                     error = identity)
  expect_match(conditionMessage(chunks),
               "^`spectra` could not be extracted in chunks: the workers cannot load the package Quelvarine")
})

test_that("a failed future is reported by what failed, with the whole of its message on one line", {
  skip_if_not_installed("future")
  long <- paste(rep("word", 80), collapse = " ")
  failure <- function(classes, message) {
    structure(class = c(classes, "error", "condition"), list(message = message, call = NULL))
  }
  cases <- list(
    list(condition = failure("FutureError", sprintf(
           "Failed to retrieve the result of MultisessionFuture (x) from the R worker (PID 7).\n  %s", long)),
         start = "the worker reading it died or stopped answering before it was done (Failed to retrieve"),
    list(condition = failure(c("BatchtoolsFutureError", "FutureError"),
                             sprintf("BatchtoolsExpiration: Future expired.\nLog file not available.\n%s", long)),
         start = "the scheduler ended or cancelled the job reading it before it was done (BatchtoolsExpiration: Future expired. Log file"),
    list(condition = Quelvarine:::launchError(failure("FutureError", "sbatch: error: invalid partition\n  specified")),
         start = "the plan could not start the future for reading it (sbatch: error: invalid partition specified)"),
    list(condition = failure("FutureError", "Failed to attach/load packages: Quelvarine"),
         start = "the workers cannot load the package Quelvarine"),
    list(condition = failure(character(), "the file is cut short"),
         start = "the file is cut short")
  )
  for (case in cases) {
    reason <- Quelvarine:::futureFailure(case$condition, "reading it")
    expect_true(startsWith(reason, case$start), label = reason)
    # The whole of the cause, its lines joined.
    expect_match(reason, gsub("\\s+", " ", conditionMessage(case$condition)), fixed = TRUE)
    expect_false(grepl("\n", reason))
  }
})

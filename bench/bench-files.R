# Benchmark of extractTraces() on files and on a large in-memory list, under
# future's sequential and multisession plans.
#
# Run from the repository root:   Rscript bench/bench-files.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path, e.g. QUELVARINE_LIB=/tmp/lib-bench.
# The sizes can be changed through BENCH_FILES (8), BENCH_SPECTRA (2000),
# BENCH_PEAKS (2000), BENCH_LIST_SPECTRA (200000), BENCH_LIST_PEAKS (200) and
# BENCH_TARGETS (100). BENCH_BEFORE_LIB names a library with an earlier build
# to compare on many small files (with QUELVARINE_LIB naming the current
# one), BENCH_SMALL_ROUNDS their rounds (3), and BENCH_SMALL_ONLY=1 runs
# that part alone.
#
# First, eight zlib mzML files on 4 multisession workers against the
# sequential plan, the workers' start inside the time: BENCH_RUN_SIZES
# (the scans of each file, "2000,6000"; 2,000 peaks each), BENCH_RUN_ROUNDS
# (3) and BENCH_RUNS_ONLY=1 to run that part alone; with BENCH_BEFORE_LIB,
# that build's 4 workers are timed too.
#
# Every measurement runs in a fresh R process (callr), so that the peak
# memory of the main process (VmHWM, Linux) belongs to that run alone. The
# workers of multisession are further processes; their memory is not
# counted. Needs callr, future, RaMS and base64enc.

started <- Sys.time()

# This script's directory, found through --file so that the script runs
# from any working directory.
bench_dir <- dirname(normalizePath(sub("^--file=", "", grep(
  "^--file=", c(commandArgs(FALSE), "--file=bench/."), value = TRUE)[1])))
source(file.path(bench_dir, "setup.R"))

sizes <- function(name, default) as.integer(Sys.getenv(name, default))
nFiles <- sizes("BENCH_FILES", 8)
nSpectra <- sizes("BENCH_SPECTRA", 2000)
nPeaks <- sizes("BENCH_PEAKS", 2000)
nListSpectra <- sizes("BENCH_LIST_SPECTRA", 200000)
nListPeaks <- sizes("BENCH_LIST_PEAKS", 200)
nTargets <- sizes("BENCH_TARGETS", 100)
targets <- seq(105, 995, length.out = nTargets)
libs <- unique(c(if (nzchar(quelvarine_lib)) normalizePath(quelvarine_lib),
                 .libPaths()))

# ---------------------------------------------------------------------------
# Machine

memTotal <- local({
  line <- grep("^MemTotal", readLines("/proc/meminfo"), value = TRUE)
  sprintf("%.1f GiB", as.numeric(gsub("[^0-9]", "", line)) / 1024^2)
})
versions <- vapply(c("Quelvarine", "RaMS", "future"),
                   function(p) as.character(utils::packageVersion(p, lib.loc = libs)),
                   "")
cat(sprintf("Machine: %s | %d cores (nproc %s) | %s memory | %s\n", cpu_model,
            parallel::detectCores(), trimws(system("nproc", intern = TRUE)),
            memTotal, R.version.string))
cat("Packages:", paste(names(versions), versions, collapse = ", "), "\n\n")

root <- dirname(bench_dir)
source(file.path(root, "tests", "testthat", "helper-msfiles.R"))

dir <- tempfile("bench-files-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)
beforeLib <- Sys.getenv("BENCH_BEFORE_LIB", "")
smallOnly <- identical(Sys.getenv("BENCH_SMALL_ONLY"), "1")

# ---------------------------------------------------------------------------
# Eight zlib mzML files on 4 multisession workers, the workers' start
# inside the time, as a user meets it: each run in a fresh R that has
# attached the package (and nothing else) before the clock starts; the
# clock then holds the plan's start (loading future and parallelly,
# starting the workers), the call (the workers' loading of the package, the
# futures, the reading, the join) and nothing else. "warm" is a second call
# on the same plan. Where the time goes: the start of the plan alone, the
# loading of the package in a fresh R, and the reading of one file, each
# measured on its own. "no-delay" sets options(socketOptions = "no-delay")
# before the plan, which keeps the main process's end of each worker's
# socket from holding back messages of 4 kB or more for some 40 ms.

runSizes <- as.integer(strsplit(Sys.getenv("BENCH_RUN_SIZES", "2000,6000"), ",")[[1]])
runRounds <- sizes("BENCH_RUN_ROUNDS", 3)

planRun <- function(lib, files, workers, noDelay = FALSE) {
  callr::r(function(files, targets, workers, noDelay) {
    library(Quelvarine)
    if (noDelay) options(socketOptions = "no-delay")
    clock <- proc.time()[["elapsed"]]
    since <- function() proc.time()[["elapsed"]] - clock
    if (workers > 0L) future::plan(future::multisession, workers = workers)
    started <- since()
    traces <- extractTraces(files, mz = targets, ppm = 10, method = "sum")
    wall <- since()
    warm <- system.time(
      extractTraces(files, mz = targets, ppm = 10, method = "sum")
    )[["elapsed"]]
    future::plan(future::sequential)
    list(wall = wall, plan = started, warm = warm,
         hash = unname(tools::md5sum(local({
           file <- tempfile()
           saveRDS(traces, file, compress = FALSE)
           file
         }))))
  }, args = list(files = files, targets = targets, workers = workers,
                 noDelay = noDelay),
  libpath = unique(c(lib, libs)))
}

# The parts, each alone in a fresh R: the plan's start with its workers
# answering, the package's loading, and one file read and extracted.
partsRun <- function(file) {
  callr::r(function(file, targets) {
    library(Quelvarine)
    start <- system.time({
      future::plan(future::multisession, workers = 4L)
      invisible(future::value(lapply(1:4, function(i) future::future(NULL))))
    })[["elapsed"]]
    future::plan(future::sequential)
    load <- callr::r(function() {
      system.time(loadNamespace("Quelvarine"))[["elapsed"]]
    }, libpath = .libPaths())
    one <- system.time(extractTraces(file, mz = targets, ppm = 10, method = "sum"))
    c(start = start, load = load, one = one[["elapsed"]])
  }, args = list(file = file, targets = targets), libpath = libs)
}

runBuilds <- c(after = libs[1])
if (nzchar(beforeLib)) {
  runBuilds <- c(before = normalizePath(beforeLib), runBuilds)
}
for (scans in if (smallOnly) integer() else runSizes) {
  runDir <- file.path(dir, sprintf("runs%d", scans))
  dir.create(runDir)
  written <- system.time({
    run <- simulatedRun(scans, 2000, seed = 1)
    first <- file.path(runDir, "run01.mzML")
    writeMzML(first, run$spectra, run$rt, compress = TRUE)
    rm(run)
    copies <- file.path(runDir, sprintf("run%02d.mzML", 2:8))
    invisible(file.copy(first, copies))
  })[["elapsed"]]
  runFiles <- c(first, copies)
  cases <- c(list(sequential = list(lib = libs[1], workers = 0L, noDelay = FALSE)),
             stats::setNames(lapply(runBuilds, function(lib) {
               list(lib = lib, workers = 4L, noDelay = FALSE)
             }), sprintf("4 workers%s", if (length(runBuilds) > 1L) paste0(", ", names(runBuilds)) else "")),
             list(`4 workers, no-delay` = list(lib = libs[1], workers = 4L, noDelay = TRUE)))
  measured <- array(NA_real_, c(length(cases), 3L, runRounds),
                    list(names(cases), c("wall", "plan", "warm"), NULL))
  parts <- matrix(NA_real_, runRounds, 3L, dimnames = list(NULL, c("start", "load", "one")))
  runHashes <- character()
  for (round in seq_len(runRounds)) {
    for (case in sample(names(cases))) {
      m <- planRun(cases[[case]]$lib, runFiles, cases[[case]]$workers, cases[[case]]$noDelay)
      measured[case, , round] <- c(m$wall, m$plan, m$warm)
      runHashes[case] <- if (is.na(runHashes[case]) || runHashes[case] == m$hash) m$hash else "DIFFERENT"
    }
    parts[round, ] <- partsRun(first)
  }
  medians <- apply(measured, c(1, 2), stats::median)
  part <- apply(parts, 2, stats::median)
  cat(sprintf("Eight zlib mzML files of %d scans x 2000 peaks (%.0f MB each, %.0f MB in all; written in %.0f s), 100 targets, \"sum\"\n",
              scans, file.size(first) / 1e6, sum(file.size(runFiles)) / 1e6, written))
  cat(sprintf("median of %d interleaved rounds, each run in a fresh R, the plan's start inside the time\n", runRounds))
  cat(sprintf("%-28s %9s %9s %11s %9s %9s   %s\n", "", "wall", "speed-up", "plan start",
              "warm", "speed-up", "result"))
  for (case in names(cases)) {
    cat(sprintf("%-28s %7.2f s %8.2fx %9.2f s %7.2f s %8.2fx   %s\n", case, medians[case, "wall"],
                medians["sequential", "wall"] / medians[case, "wall"], medians[case, "plan"],
                medians[case, "warm"], medians["sequential", "warm"] / medians[case, "warm"],
                if (runHashes[case] == runHashes["sequential"]) "identical" else "DIFFERENT"))
  }
  cat(sprintf("Alone: the plan's start with 4 workers answering %.2f s; loading the package in a fresh R %.2f s; one file %.2f s (1/8 of the sequential call: %.2f s)\n",
              part[["start"]], part[["load"]], part[["one"]], medians["sequential", "wall"] / 8))
  best <- part[["start"]] + 2 * part[["one"]]
  cat(sprintf("4 workers can at best take the start and two files: %.2f s, %.2fx the sequential speed\n\n",
              best, medians["sequential", "wall"] / best))
  unlink(runDir, recursive = TRUE)
}
if (identical(Sys.getenv("BENCH_RUNS_ONLY"), "1")) {
  cat(sprintf("Total benchmark time: %.0f s\n",
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# Files: written as uncompressed mzML with the tests' writer.

paths <- file.path(dir, sprintf("run%02d.mzML", seq_len(nFiles)))
if (!smallOnly) {
  writing <- system.time(for (i in seq_len(nFiles)) {
    run <- simulatedRun(nSpectra, nPeaks, seed = i)
    writeMzML(paths[i], run$spectra, run$rt)
  })[["elapsed"]]
  cat(sprintf("Wrote %d mzML files of %d spectra x %d peaks (%.0f MB each) in %.0f s\n\n",
              nFiles, nSpectra, nPeaks, mean(file.size(paths)) / 1e6, writing))
}

# One run in a fresh R: the plan, the call, its wall time and the peak
# resident memory of that R.
measure <- function(kind, workers, files = paths, chunkSize = NULL,
                    strategy = "multisession", method = "nearest") {
  callr::r(function(kind, workers, files, targets, chunkSize, nListSpectra,
                    nListPeaks, strategy, method) {
    library(Quelvarine)
    peakMemory <- function() {
      line <- grep("^VmHWM", readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) / 1024
    }
    if (workers == 0L) {
      future::plan(future::sequential)
    } else {
      future::plan(strategy, workers = workers)
      # Every worker started, with the packages loaded, before the clock: the
      # steady state of a plan that has served a call before. (With one
      # worker, future runs multisession in the main process.)
      warm <- lapply(seq_len(workers), function(i) future::future({
        loadNamespace("Quelvarine")
        loadNamespace("RaMS")
        Sys.sleep(0.5)
      }))
      invisible(lapply(warm, future::value))
    }
    if (kind == "files") {
      baseline <- peakMemory()
      wall <- system.time(
        traces <- extractTraces(files, mz = targets, ppm = 10, method = "nearest")
      )[["elapsed"]]
    } else {
      set.seed(1)
      spectra <- lapply(seq_len(nListSpectra), function(i) {
        cbind(mz = sort(stats::runif(nListPeaks, 100, 1000)),
              intensity = stats::rlnorm(nListPeaks, 8, 2))
      })
      rt <- seq_len(nListSpectra) * 0.1
      baseline <- peakMemory()
      wall <- system.time(
        traces <- extractTraces(spectra, mz = targets, ppm = 10, rt = rt,
                                chunkSize = chunkSize, method = method)
      )[["elapsed"]]
    }
    list(wall = wall, baseline = baseline, peak = peakMemory(),
         hash = unname(tools::md5sum(local({
           file <- tempfile()
           saveRDS(traces, file, compress = FALSE)
           file
         }))))
  }, args = list(kind = kind, workers = workers, files = files,
                 targets = targets, chunkSize = chunkSize,
                 nListSpectra = nListSpectra, nListPeaks = nListPeaks,
                 strategy = strategy, method = method),
  libpath = libs)
}

row <- function(label, m, reference) {
  cat(sprintf("%-34s %8.1f s %7.2fx %9.0f MB %9.0f MB   %s\n", label, m$wall,
              reference / m$wall, m$baseline, m$peak,
              if (m$hash == hashes[[1]]) "identical" else "DIFFERENT"))
}

header <- function(title) {
  cat(title, "\n")
  cat(sprintf("%-34s %10s %8s %12s %12s   %s\n", "plan", "wall", "speed-up",
              "before call", "peak (main)", "result"))
}

# ---------------------------------------------------------------------------
# Many small files: the cost per file, apart from reading it. Each call runs
# in a fresh R; with BENCH_BEFORE_LIB naming a library that holds an earlier
# build of the package, that build is measured too, in interleaved rounds,
# and the medians are compared. BENCH_SMALL_ONLY=1 runs this part alone.

smallRounds <- sizes("BENCH_SMALL_ROUNDS", 3)
smallDir <- file.path(dir, "small")
dir.create(smallDir)
smallPaths <- file.path(smallDir, sprintf("tiny%03d.mzML", seq_len(200)))
for (i in seq_along(smallPaths)) {
  run <- simulatedRun(10, 50, seed = i)
  writeMzML(smallPaths[i], run$spectra, run$rt)
}
cat(sprintf("Many small files: %d mzML files of 10 spectra x 50 peaks (%.0f kB each)\n",
            length(smallPaths), mean(file.size(smallPaths)) / 1e3))

measureSmall <- function(lib, files, workers) {
  callr::r(function(files, workers, targets) {
    library(Quelvarine)
    if (workers == 0L) {
      future::plan(future::sequential)
    } else {
      future::plan(future::multisession, workers = workers)
      invisible(future::value(lapply(seq_len(workers), function(i) {
        future::future({
          loadNamespace("Quelvarine")
          loadNamespace("RaMS")
          Sys.sleep(0.5)
        })
      })))
    }
    wall <- system.time(
      traces <- extractTraces(files, mz = targets, ppm = 10, method = "nearest")
    )[["elapsed"]]
    list(wall = wall, hash = unname(tools::md5sum(local({
      file <- tempfile()
      saveRDS(traces, file, compress = FALSE)
      file
    }))))
  }, args = list(files = files, workers = workers, targets = targets),
  libpath = unique(c(lib, libs)))
}

builds <- c(after = libs[1])
if (nzchar(beforeLib)) {
  builds <- c(before = normalizePath(beforeLib), builds)
}
smallCases <- list(
  `100 files, sequential` = list(files = smallPaths[1:100], workers = 0L),
  `200 files, sequential` = list(files = smallPaths, workers = 0L),
  `200 files, multisession 4 workers` = list(files = smallPaths, workers = 4L)
)
walls <- array(NA_real_, c(length(smallCases), length(builds), smallRounds),
               list(names(smallCases), names(builds), NULL))
smallHashes <- list()
for (round in seq_len(smallRounds)) {
  for (case in names(smallCases)) {
    for (build in names(builds)) {
      m <- measureSmall(builds[[build]], smallCases[[case]]$files,
                        smallCases[[case]]$workers)
      walls[case, build, round] <- m$wall
      key <- paste(build, length(smallCases[[case]]$files))
      if (is.null(smallHashes[[key]])) smallHashes[[key]] <- m$hash
      if (!identical(smallHashes[[key]], m$hash)) smallHashes[[key]] <- "DIFFERENT"
    }
  }
}
cat(sprintf("%-36s %s   (median of %d interleaved rounds, wall seconds)\n", "",
            paste(sprintf("%10s", names(builds)), collapse = ""), smallRounds))
for (case in names(smallCases)) {
  medians <- apply(walls[case, , , drop = FALSE], 2, stats::median)
  cat(sprintf("%-36s %s%s\n", case, paste(sprintf("%9.2f s", medians), collapse = ""),
              if (length(builds) == 2L) sprintf("   %.1fx faster", medians[1] / medians[2]) else ""))
}
sameResults <- all(vapply(names(builds), function(build) {
  all(vapply(c("100", "200"), function(n) {
    !identical(smallHashes[[paste(build, n)]], "DIFFERENT")
  }, NA))
}, NA)) && (length(builds) == 1L ||
            (identical(smallHashes[["before 100"]], smallHashes[["after 100"]]) &&
             identical(smallHashes[["before 200"]], smallHashes[["after 200"]])))
cat(sprintf("Results identical across builds, plans and rounds: %s\n\n", sameResults))
if (smallOnly) {
  cat(sprintf("Total benchmark time: %.0f s\n",
              as.numeric(difftime(Sys.time(), started, units = "secs"))))
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# Files under each plan.

header(sprintf("%d files, %d targets, ppm = 10", nFiles, nTargets))
hashes <- list()
runs <- list(
  sequential = measure("files", 0L),
  `multisession, 1 worker` = measure("files", 1L),
  `multisession, 2 workers` = measure("files", 2L),
  `multisession, 4 workers` = measure("files", 4L)
)
hashes[[1]] <- runs[[1]]$hash
for (name in names(runs)) {
  row(name, runs[[name]], runs$`multisession, 1 worker`$wall)
}
cat("(speed-up against multisession with 1 worker)\n\n")

# Reading against extracting, file by file in one R.
split <- callr::r(function(files, targets) {
  library(Quelvarine)
  options <- Quelvarine:::checkReadOptions(list(), NULL)
  read <- 0
  extract <- 0
  for (path in files) {
    read <- read + system.time(
      input <- Quelvarine:::readSpectraFile(path, options)
    )[["elapsed"]]
    extract <- extract + system.time(
      extractTraces(input$peaks, mz = targets, ppm = 10, rt = input$spectra$rt,
                    method = "nearest")
    )[["elapsed"]]
  }
  c(read = read, extract = extract)
}, args = list(files = paths, targets = targets), libpath = libs)
cat(sprintf("Reading %.1f s (%.0f%%), extracting %.1f s (%.0f%%) of the sequential work\n\n",
            split[["read"]], 100 * split[["read"]] / sum(split),
            split[["extract"]], 100 * split[["extract"]] / sum(split)))

# Main-process memory against the number of files.
cat("Peak memory of the main process against the number of files\n")
for (workers in c(0L, 4L)) {
  for (n in unique(pmin(c(2L, 4L, nFiles), nFiles))) {
    m <- measure("files", workers, files = paths[seq_len(n)])
    cat(sprintf("%-26s %2d files: %6.0f MB before the call, %6.0f MB peak\n",
                if (workers == 0L) "sequential" else "multisession, 4 workers",
                n, m$baseline, m$peak))
  }
}
cat("\n")

# ---------------------------------------------------------------------------
# One large list in memory, in chunks.

chunk <- as.integer(Sys.getenv("BENCH_CHUNK", 10000))
for (method in c("nearest", "sum")) {
  header(sprintf("In-memory list of %d spectra x %d peaks, method \"%s\", chunks of %d spectra",
                 nListSpectra, nListPeaks, method, chunk))
  hashes <- list()
  lists <- list(
    `sequential, one call` = measure("list", 0L, method = method),
    `sequential, chunks` = measure("list", 0L, chunkSize = chunk, method = method),
    `multisession, 1 worker` = measure("list", 1L, chunkSize = chunk, method = method),
    `multisession, 2 workers` = measure("list", 2L, chunkSize = chunk, method = method),
    `multisession, 4 workers` = measure("list", 4L, chunkSize = chunk, method = method),
    `multicore, 4 workers` = measure("list", 4L, chunkSize = chunk,
                                     strategy = "multicore", method = method)
  )
  hashes[[1]] <- lists[[1]]$hash
  for (name in names(lists)) {
    row(name, lists[[name]], lists$`multisession, 1 worker`$wall)
  }
  cat("(speed-up against multisession with 1 worker; memory before the call holds the list)\n\n")
}
cat(sprintf("Total benchmark time: %.0f s\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))

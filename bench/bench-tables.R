# Benchmark of as.data.frame() of traces, the long table of one row per
# spectrum and target, on 100,000 spectra x 100 targets (10 million rows),
# before and after it was built column by column.
#
# Run from the repository root:
#   QUELVARINE_OLD_LIB=/tmp/lib-old QUELVARINE_LIB=/tmp/lib Rscript bench/bench-tables.R
# QUELVARINE_OLD_LIB is a library holding the version to compare with (for
# example commit 80d7a1c, installed with tools/install-private.sh from a
# checkout of it), QUELVARINE_LIB one holding this version; unset, the
# default library path is taken for it. Needs callr and about 6 GB of
# memory.
#
# Every measurement runs in a fresh R process (callr), so that the two
# versions, which share the package name, never meet in one session, and
# the rounds alternate between them, so that the load of other work on the
# machine falls on both alike. Times are the median wall time over
# `QUELVARINE_BENCH_TIMES` rounds (3 unless set). Peak memory is the highest
# R heap use above the use before the call (gc()'s "max used" after
# gc(reset = TRUE)): what the call needs on top of the traces, its result
# included. The floor is the time to fill columns of the same types and
# lengths, the least that writing the table can cost on the machine at that
# moment. QUELVARINE_BENCH_SPECTRA sets the number of spectra for a quick
# trial.
#
# Before the timings, both versions turn one small traces object with every
# kind of spectra-table column (integer positions, ids as a factor,
# retention times, pixel coordinates, sample names) into a long table, and
# the two tables must be identical().

if (!requireNamespace("callr", quietly = TRUE)) {
  stop("bench-tables.R needs callr: install.packages(\"callr\").")
}
oldLib <- Sys.getenv("QUELVARINE_OLD_LIB", "")
if (!nzchar(oldLib)) {
  stop("Set QUELVARINE_OLD_LIB to a library holding the version to compare with.")
}
newLib <- Sys.getenv("QUELVARINE_LIB", "")
libraries <- list(before = c(normalizePath(oldLib), .libPaths()),
                  after = unique(c(if (nzchar(newLib)) normalizePath(newLib),
                                   .libPaths())))
times <- as.integer(Sys.getenv("QUELVARINE_BENCH_TIMES", "3"))
nSpectra <- as.integer(Sys.getenv("QUELVARINE_BENCH_SPECTRA", "100000"))
nTargets <- 100L

cpu <- local({
  lines <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  if (length(lines)) trimws(sub(".*:", "", lines[1])) else "unknown"
})
versions <- vapply(libraries, function(lib) {
  callr::r(function() as.character(utils::packageVersion("Quelvarine")),
           libpath = lib)
}, "")
cat(sprintf("Machine: CPU %s | %d logical cores | %s\n", cpu,
            parallel::detectCores(), R.version.string))
cat(sprintf("Quelvarine before: %s (%s)\nQuelvarine after:  %s (%s)\n\n",
            versions[["before"]], libraries$before[1], versions[["after"]],
            libraries$after[1]))

# A traces object of the layout extractTraces() returns, built by hand in
# the child so that only as.data.frame() is measured. `columns` names the
# extra columns of the spectra table.
child <- function(nSpectra, nTargets, columns, measure) {
  library(Quelvarine)
  set.seed(1)
  labels <- sprintf("target%03d", seq_len(nTargets))
  targetMz <- 100 + seq_len(nTargets)
  values <- matrix(rexp(nSpectra * nTargets), nSpectra, nTargets,
                   dimnames = list(NULL, labels))
  mz <- matrix(rep(targetMz, each = nSpectra), nSpectra, nTargets,
               dimnames = list(NULL, labels))
  spectra <- data.frame(spectrum = seq_len(nSpectra))
  if ("id" %in% columns) {
    spectra$id <- factor(sprintf("scan=%d", seq_len(nSpectra) * 7L))
  }
  spectra$rt <- seq_len(nSpectra) * 0.5
  if ("xy" %in% columns) {
    spectra$x <- rep_len(seq_len(400L), nSpectra)
    spectra$y <- (seq_len(nSpectra) - 1L) %/% 400L + 1L
  }
  if ("sample" %in% columns) {
    spectra$sample <- rep(c("a.mzML", "b.mzML"), length.out = nSpectra)
  }
  traces <- structure(list(
    intensity = values, mz = mz,
    targets = data.frame(label = labels, mz = targetMz,
                         mzLower = targetMz - 0.01, mzUpper = targetMz + 0.01,
                         rtLower = -Inf, rtUpper = Inf),
    spectra = spectra, method = "nearest", missing = 0),
    class = "quelvarineTraces")
  if (!measure) {
    return(as.data.frame(traces))
  }
  heap <- function(column) sum(gc()[, column] * c(Ncells = 56, Vcells = 8))
  invisible(gc(reset = TRUE))
  before <- heap("used")
  start <- proc.time()[["elapsed"]]
  long <- as.data.frame(traces)
  elapsed <- proc.time()[["elapsed"]] - start
  peak <- heap("max used") - before
  # The floor: columns of the same types and lengths, each filled with its
  # first value, which writes as much memory as the table.
  start <- proc.time()[["elapsed"]]
  filled <- lapply(long, function(column) rep.int(column[1], length(column)))
  fillTime <- proc.time()[["elapsed"]] - start
  list(time = elapsed, peak = peak, fill = fillTime)
}

allColumns <- c("id", "xy", "sample")
small <- lapply(libraries, function(lib) {
  callr::r(child, list(2000L, 10L, allColumns, FALSE), libpath = lib)
})
stopifnot(identical(small$before, small$after))
cat("Small table with every kind of column: identical before and after.\n\n")

workloads <- list(
  "spectrum, rt (lists of spectra)" = character(),
  "spectrum, id, rt, x, y, sample" = allColumns
)
formatTime <- function(s) {
  if (s < 1) sprintf("%.0f ms", 1e3 * s) else sprintf("%.2f s", s)
}
formatBytes <- function(b) sprintf("%.2f GB", b / 1024^3)

cat(sprintf("as.data.frame() of %s spectra x %d targets (%s rows); median of %d rounds\n\n",
            format(nSpectra, big.mark = ","), nTargets,
            format(nSpectra * nTargets, big.mark = ","), times))
cat(sprintf("%-34s %-7s %10s %10s %9s\n", "spectra table", "version",
            "time", "peak mem", "speed-up"))
for (name in names(workloads)) {
  results <- list(before = list(), after = list())
  for (round in seq_len(times)) {
    for (version in names(libraries)) {
      results[[version]][[round]] <- callr::r(
        child, list(nSpectra, nTargets, workloads[[name]], TRUE),
        libpath = libraries[[version]])
    }
  }
  time <- vapply(results, function(r) {
    stats::median(vapply(r, `[[`, 0, "time"))
  }, 0)
  peak <- vapply(results, function(r) max(vapply(r, `[[`, 0, "peak")), 0)
  fill <- stats::median(vapply(results$after, `[[`, 0, "fill"))
  for (version in names(libraries)) {
    cat(sprintf("%-34s %-7s %10s %10s %9s\n", name, version,
                formatTime(time[[version]]), formatBytes(peak[[version]]),
                if (version == "after") {
                  sprintf("%.0fx", time[["before"]] / time[["after"]])
                } else {
                  ""
                }))
  }
  cat(sprintf("%-34s %-7s %10s\n", name, "floor", formatTime(fill)))
}
cat("\nfloor: the same columns filled with one value each, in the same process\n")

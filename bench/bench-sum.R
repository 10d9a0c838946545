# "sum" and "max" before and after, in one run: two builds side by side,
# each workload in a fresh R process per build and round (rounds
# interleaved), timed by its elapsed seconds and its peak resident memory
# above that of the process before the call.
#
# * overlap: 1,000 spectra x 500 sorted peaks (m/z 99.5 to 105.5), 500
#   targets 0.01 apart from 100, da = 0.5: each peak lies in about 80
#   windows. "nearest" for scale.
# * in memory: 2,000 sorted spectra x 2,000 peaks (those of bench/sweep.R),
#   windows of +-0.01, "sum" and "max" at T = 100 and 1,000 targets, half
#   of them compounds of every spectrum.
#
# Run from the repository root:   Rscript bench/bench-sum.R
# QUELVARINE_LIB names the library of the build measured (default: the
# default library path); QUELVARINE_BASELINE_LIB that of the other build.
# Without it, the commit BASELINE_COMMIT (default 5b09084, the last with
# "sum" and "max" reduced in R) is installed into
# a temporary library first. BENCH_ROUNDS (default 3) sets the rounds.

rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "3"))
options(width = 200)
source(file.path("bench", "baseline.R"))
baseline <- baselineLibrary("5b09084")
libraries <- c(before = baseline, after = Sys.getenv("QUELVARINE_LIB", ""))

overlap <- paste(
  "set.seed(1)",
  "spectra <- replicate(1000, cbind(sort(runif(500, 99.5, 105.5)), rlnorm(500, 8, 1.5)), simplify = FALSE)",
  "targets <- 100 + 0.01 * (0:499)",
  "work <- function() extractTraces(spectra, targets, da = 0.5, method = METHOD)",
  sep = "\n")
switching <- paste(
  "set.seed(20261222)",
  "compounds <- sort(runif(500, 100, 2000))",
  "spectra <- replicate(2000, {",
  "  mz <- sort(c(compounds + rnorm(500, 0, 0.002), runif(1500, 100, 2000)))",
  "  cbind(mz = mz, intensity = rlnorm(2000, 8, 1.5))",
  "}, simplify = FALSE)",
  "all <- c(sample(compounds, 1000, replace = TRUE), runif(1000, 100, 2000))[sample.int(2000)]",
  "targets <- all[seq_len(TARGETS)]",
  "work <- function() extractTraces(spectra, targets, da = 0.01, method = METHOD)",
  sep = "\n")
workloads <- list()
for (m in c("sum", "max", "nearest")) {
  workloads[[sprintf("overlap, %s", m)]] <- sub("METHOD", deparse(m), overlap)
}
for (m in c("sum", "max")) {
  for (tt in c(100, 1000)) {
    workloads[[sprintf("in memory, %s, T = %d", m, tt)]] <-
      sub("METHOD", deparse(m), sub("TARGETS", tt, switching))
  }
}

# Elapsed seconds of one call and the growth of the peak resident set
# (VmHWM) during it, in MB, in a fresh R process; the call is made once
# first when it is short, so that the time is not a first call's.
measure <- function(lib, code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    if (nzchar(lib)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(Quelvarine))",
    code,
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    "invisible(gc())",
    "start <- hwm()",
    "seconds <- system.time(result <- work())[['elapsed']]",
    "peak <- hwm() - start",
    "if (seconds < 1) seconds <- median(replicate(5, system.time(work())[['elapsed']]))",
    "cat(seconds, peak)"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE)
  as.numeric(strsplit(out[length(out)], " ")[[1]])
}

results <- list()
for (round in seq_len(rounds)) {
  message(sprintf("round %d of %d", round, rounds))
  for (name in names(workloads)) {
    for (build in sample(names(libraries))) {
      m <- measure(libraries[[build]], workloads[[name]])
      results[[length(results) + 1L]] <- data.frame(
        workload = name, build = build, round = round, seconds = m[1],
        peak_mb = m[2])
    }
  }
}
results <- do.call(rbind, results)
summary <- aggregate(cbind(seconds, peak_mb) ~ workload + build, results, median)
wide <- reshape(summary, idvar = "workload", timevar = "build",
                direction = "wide")
wide <- wide[match(names(workloads), wide$workload), ]
wide$speedup <- round(wide$seconds.before / wide$seconds.after, 1)
for (column in grep("^seconds", names(wide))) {
  wide[[column]] <- signif(wide[[column]], 3)
}
for (column in grep("^peak", names(wide))) {
  wide[[column]] <- round(wide[[column]])
}
cat(sprintf("%s | %s | median of %d rounds, a fresh process per call\n",
            R.version.string,
            trimws(sub(".*:", "", grep("^model name", readLines("/proc/cpuinfo"),
                                       value = TRUE)[1])), rounds))
print(wide[, c("workload", "seconds.before", "seconds.after", "speedup",
               "peak_mb.before", "peak_mb.after")], row.names = FALSE)

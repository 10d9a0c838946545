# What the spectra table's details cost in memory: extractTraces() on large
# inputs in memory before and after each spectrum's tic and base peak (and
# its level, polarity, ... as NA) were added to the spectra table, two
# builds side by side in one run, each workload in a fresh R process per
# build and round (rounds interleaved), timed by the median of five calls.
#
# * lcms: 2,000 sorted spectra x 2,000 peaks, 100 targets, da = 0.01,
#   "nearest" (the fastest extraction, where the details weigh most) and
#   "sum".
# * imaging: 40,000 spectra x 500 peaks, 100 targets, "sum".
# * RaMS table: the same LC-MS run as an MS1 table of RaMS (8 million
#   rows), "sum".
#
# Run from the repository root:   Rscript bench/bench-spectra.R
# QUELVARINE_LIB names the library of the build measured (default: the
# default library path); QUELVARINE_BASELINE_LIB that of the build before.
# Without it, the commit BASELINE_COMMIT (default a0267b1, the last without
# the details) is installed into a temporary library first. BENCH_ROUNDS
# (default 3) sets the rounds.

rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "3"))
options(width = 200)
source(file.path("bench", "baseline.R"))
baseline <- baselineLibrary("a0267b1")
libraries <- c(before = baseline, after = Sys.getenv("QUELVARINE_LIB", ""))

lcms <- paste(
  "set.seed(20261225)",
  "compounds <- sort(runif(500, 100, 2000))",
  "spectra <- replicate(2000, {",
  "  mz <- sort(c(compounds + rnorm(500, 0, 0.002), runif(1500, 100, 2000)))",
  "  cbind(mz = mz, intensity = rlnorm(2000, 8, 1.5))",
  "}, simplify = FALSE)",
  "targets <- c(sample(compounds, 50), runif(50, 100, 2000))",
  sep = "\n")
workloads <- list(
  "lcms 2000 x 2000, nearest" = paste(lcms,
    "work <- function() extractTraces(spectra, targets, da = 0.01, method = \"nearest\")", sep = "\n"),
  "lcms 2000 x 2000, sum" = paste(lcms,
    "work <- function() extractTraces(spectra, targets, da = 0.01, method = \"sum\")",
    sep = "\n"),
  "imaging 40000 x 500, sum" = paste(
    "set.seed(20261226)",
    "spectra <- replicate(40000, cbind(sort(runif(500, 100, 1000)), rlnorm(500, 8, 1.5)), simplify = FALSE)",
    "targets <- runif(100, 100, 1000)",
    "work <- function() extractTraces(spectra, targets, da = 0.01, method = \"sum\")",
    sep = "\n"),
  "RaMS table 2000 x 2000, sum" = paste(lcms,
    "table <- data.frame(rt = rep(seq_len(2000) / 60, each = 2000),",
    "                    mz = unlist(lapply(spectra, `[`, , 1)),",
    "                    int = unlist(lapply(spectra, `[`, , 2)))",
    "work <- function() extractTraces(table, targets, da = 0.01, method = \"sum\")",
    sep = "\n"))

# The median elapsed seconds of five calls in a fresh R process, after one
# call that is not counted.
measure <- function(lib, code) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    if (nzchar(lib)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(Quelvarine))",
    code,
    "invisible(work())",
    "cat(median(replicate(5, system.time(work())[['elapsed']])))"), script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), script,
                     stdout = TRUE))
}

times <- array(NA_real_, c(length(workloads), 2L, rounds),
               list(names(workloads), names(libraries), NULL))
for (round in seq_len(rounds)) {
  for (w in names(workloads)) {
    for (build in names(libraries)) {
      times[w, build, round] <- measure(libraries[[build]], workloads[[w]])
    }
  }
}
median_times <- apply(times, c(1, 2), median)
ms <- function(x) sprintf("%.1f ms", 1000 * x)
cat(sprintf("Machine: %s | %s | %d rounds, medians\n\n",
            trimws(sub(".*:", "", grep("^model name", readLines("/proc/cpuinfo"),
                                       value = TRUE)[1])),
            R.version.string, rounds))
cat("| workload | before | after | extra | extra / before |\n|---|---|---|---|---|\n")
for (w in rownames(median_times)) {
  before <- median_times[w, "before"]
  after <- median_times[w, "after"]
  cat(sprintf("| %s | %s | %s | %s | %.0f%% |\n", w, ms(before), ms(after),
              ms(after - before), 100 * (after - before) / before))
}

# Inputs that once cost a scan per target, against ordinary inputs of the
# same size, and the time an interrupt takes to be answered on each.
#
# Run from the repository root:   Rscript bench/pathological.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path. With QUELVARINE_BASELINE_LIB set to a
# library holding another build, that build is measured in the same run.

libraries <- c(current = Sys.getenv("QUELVARINE_LIB", ""),
               baseline = Sys.getenv("QUELVARINE_BASELINE_LIB", ""))
libraries <- libraries[names(libraries) == "current" | nzchar(libraries)]

# Median elapsed seconds of `times` runs, each in a fresh R process, so that
# two builds of the package can be measured side by side.
time_in_child <- function(lib, code, times = 5) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    if (nzchar(lib)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(Quelvarine))",
    "set.seed(1)", code,
    sprintf("cat(median(replicate(%d, system.time(work())[['elapsed']])))", times)
  ), script)
  as.numeric(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                     stdout = TRUE))
}

# Seconds from SIGINT to the caller's interrupt handler, in a fresh R
# process, during one search of several seconds: `copies` repeats of the
# workload's spectra.
interrupt_latency <- function(lib, code, copies) {
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  on.exit(unlink(c(script, started)))
  writeLines(c(
    if (nzchar(lib)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(Quelvarine))",
    "set.seed(1)", code,
    sprintf("spectra <- rep(spectra, %d)", copies),
    sprintf("invisible(file.create(%s))", deparse(started)),
    "tryCatch(work(), interrupt = function(i) cat(format(Sys.time(), '%OS6')))"
  ), script)
  process <- processx::process$new(file.path(R.home("bin"), "Rscript"),
                                   c("--vanilla", script), stdout = "|")
  on.exit(process$kill(), add = TRUE)
  while (!file.exists(started)) Sys.sleep(0.01)
  Sys.sleep(1)
  sent <- Sys.time()
  process$interrupt()
  process$wait(120000)
  answered <- as.numeric(process$read_all_output())
  sent <- as.numeric(format(sent, "%OS6"))
  (answered - sent) %% 60
}

workloads <- c(
  "run of 1e6 equal m/z, 20,000 targets beside it" = paste(
    "mz <- c(rep(5, 1e6 - 1), 1); spectra <- list(cbind(mz, seq_along(mz)))",
    "targets <- seq(5.0001, 6, length.out = 20000)",
    "work <- function() searchSpectra(spectra, cbind(targets - 1, targets + 1), targets)",
    sep = "\n"),
  "the same rows sorted" = paste(
    "mz <- sort(c(rep(5, 1e6 - 1), 1)); spectra <- list(cbind(mz, seq_along(mz)))",
    "targets <- seq(5.0001, 6, length.out = 20000)",
    "work <- function() searchSpectra(spectra, cbind(targets - 1, targets + 1), targets)",
    sep = "\n"),
  "1,000 non-finite targets over 1e6 rows" = paste(
    "spectra <- list(cbind(sort(runif(1e6, 100, 1000)), 1))",
    "targets <- rep(c(NaN, NA, Inf, -Inf), 250)",
    "work <- function() searchSpectra(spectra, cbind(rep(-Inf, 1000), Inf), targets)",
    sep = "\n"),
  "1,000 finite targets over the same rows" = paste(
    "spectra <- list(cbind(sort(runif(1e6, 100, 1000)), 1))",
    "targets <- sort(runif(1000, 100, 1000))",
    "work <- function() searchSpectra(spectra, cbind(rep(-Inf, 1000), Inf), targets)",
    sep = "\n")
)

# The search that is interrupted lasts about this long, so that the
# interrupt, sent after one second, lands inside it.
interrupted_seconds <- 5

rows <- list()
for (build in names(libraries)) {
  for (name in names(workloads)) {
    seconds <- time_in_child(libraries[[build]], workloads[[name]])
    copies <- ceiling(interrupted_seconds / max(seconds, 1e-4))
    rows[[length(rows) + 1L]] <- data.frame(
      build = build, workload = name, seconds = seconds,
      interrupt_answered_after = if (requireNamespace("processx", quietly = TRUE)) {
        interrupt_latency(libraries[[build]], workloads[[name]], copies)
      } else NA_real_)
  }
}
results <- do.call(rbind, rows)
results$seconds <- signif(results$seconds, 3)
results$interrupt_answered_after <- signif(results$interrupt_answered_after, 2)
cat(sprintf("%s | %s\n", R.version.string,
            trimws(sub(".*:", "", grep("^model name", readLines("/proc/cpuinfo"),
                                       value = TRUE)[1]))))
print(results, row.names = FALSE)

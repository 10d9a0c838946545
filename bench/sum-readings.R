# The two readings of "sum" and "max" (readBlock()) against each other: the
# search of the window bounds in each spectrum and the reading peak by peak,
# forced through `searchRows` (0 searches every block, Inf reads every block
# peak by peak), on sorted spectra of N rows (about 1e6 rows per call) and
# T targets, in interleaved rounds. For each T it prints the time of both
# readings over N and the number of rows per spectrum at which they cost
# the same, and the time of the default choice (searchFrom()) against the
# cheaper of the two.
#
# Run from the repository root:   Rscript bench/sum-readings.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path. READINGS_ROUNDS (default 5) sets the
# rounds; READINGS_METHOD (default "sum") the method; READINGS_WORKLOAD
# "compounds" (default), "sparse" or "windows" the spectra: those of
# bench/sweep.R, peaks and targets spread evenly, so that the windows hold
# almost no peak, or spectra of N rows that all lie in the windows of the
# targets, a window's peaks close together, as the file reader hands on the
# spectra of files for "sum" and "max".
# READINGS_N and READINGS_T (comma-separated) replace the grid.

bench_dir <- dirname(normalizePath(sub("^--file=", "", grep(
  "^--file=", c(commandArgs(FALSE), "--file=bench/."), value = TRUE)[1])))
source(file.path(bench_dir, "setup.R"))
rounds <- as.integer(Sys.getenv("READINGS_ROUNDS", "5"))
method <- Sys.getenv("READINGS_METHOD", "sum")
windowValues <- get("windowValues", asNamespace("Quelvarine"))

# The spectra of bench/sweep.R: a quarter compounds seen in every spectrum,
# the rest noise, m/z 100 to 2000; targets half compounds, windows of
# +-0.01.
tolerance <- 0.01
workload <- Sys.getenv("READINGS_WORKLOAD", "compounds")
make_spectra <- function(n, count) {
  if (workload == "sparse") {
    return(list(spectra = replicate(count, cbind(mz = sort(runif(n, 100, 2000)),
                                                 intensity = rlnorm(n, 8, 1.5)),
                                    simplify = FALSE),
                compounds = NULL))
  }
  compound_spectra(n, count)
}
make_targets <- function(count, compounds) {
  if (is.null(compounds)) return(runif(count, 100, 2000))
  compound_targets(count, compounds)
}

set.seed(20261225)
grid <- function(name, default) {
  given <- Sys.getenv(name, "")
  if (nzchar(given)) as.numeric(strsplit(given, ",")[[1]]) else default
}
n_values <- grid("READINGS_N", c(100, 200, 300, 400, 500, 700, 1000, 1500, 2000, 4000, 16000))
t_values <- grid("READINGS_T", c(1, 5, 20, 50, 100, 150, 200, 300, 400, 1000))
total_rows <- 1e6
data <- lapply(n_values, function(n) make_spectra(n, round(total_rows / n)))
points <- expand.grid(n = seq_along(n_values), t = seq_along(t_values),
                      reading = c("search", "peak by peak", "default"),
                      stringsAsFactors = FALSE)
targets <- lapply(seq_along(n_values), function(i) {
  lapply(t_values, function(tt) make_targets(tt, data[[i]]$compounds))
})
# Spectra of n rows inside the windows of the targets: each row in the
# window of a target drawn at random, within a tenth of the tolerance of it.
window_spectra <- function(n, count, mz) {
  replicate(count, {
    at <- mz[sample.int(length(mz), n, replace = TRUE)] +
      runif(n, -tolerance, tolerance) / 10
    cbind(mz = sort(at), intensity = rlnorm(n, 8, 1.5))
  }, simplify = FALSE)
}
if (workload == "windows") {
  data <- lapply(seq_along(n_values), function(i) {
    lapply(seq_along(t_values), function(j) {
      window_spectra(n_values[i], round(total_rows / n_values[i]),
                     targets[[i]][[j]])
    })
  })
}

run <- function(p) {
  mz <- targets[[p$n]][[p$t]]
  spectra <- if (workload == "windows") {
    data[[p$n]][[p$t]]
  } else {
    data[[p$n]]$spectra
  }
  windowValues(spectra, mz - tolerance, mz + tolerance, method, mz, 0, NULL,
               searchRows = switch(p$reading, search = 0, `peak by peak` = Inf,
                                   default = NULL))
}
# Both readings give the same values.
for (i in seq_len(nrow(points))) {
  if (points$reading[i] != "search") next
  p <- points[i, ]
  q <- p
  q$reading <- "peak by peak"
  if (!identical(run(p), run(q))) {
    stop(sprintf("the readings differ at N = %d, T = %d", n_values[p$n],
                 t_values[p$t]))
  }
}
seconds <- matrix(NA_real_, nrow(points), rounds)
for (round in seq_len(rounds)) {
  message(sprintf("round %d of %d", round, rounds))
  for (i in sample.int(nrow(points))) {
    p <- points[i, ]
    # Short calls are repeated to last about 0.1 s.
    repeats <- 1L
    repeat {
      elapsed <- system.time(for (k in seq_len(repeats)) run(p))[["elapsed"]]
      if (elapsed >= 0.1 || repeats >= 64L) break
      repeats <- repeats * 4L
    }
    seconds[i, round] <- elapsed / repeats
  }
}
points$seconds <- apply(seconds, 1, median)
points$N <- n_values[points$n]
points$T <- t_values[points$t]

cat(sprintf("\n%s, %s, Quelvarine %s: \"%s\", sorted %s spectra, about %g rows per call; median of %d rounds\n",
            cpu_model, R.version.string, packageVersion("Quelvarine"), method,
            workload, total_rows, rounds))
breaks <- numeric(length(t_values))
for (j in seq_along(t_values)) {
  search <- points$seconds[points$t == j & points$reading == "search"]
  scan <- points$seconds[points$t == j & points$reading == "peak by peak"]
  chosen <- points$seconds[points$t == j & points$reading == "default"]
  ratio <- search / scan
  # The rows at which the ratio crosses 1, interpolated in log N.
  cross <- which(ratio[-1] <= 1 & ratio[-length(ratio)] > 1)
  breaks[j] <- if (all(ratio <= 1)) {
    -Inf
  } else if (length(cross) == 0L) {
    Inf
  } else {
    k <- cross[1]
    exp(log(n_values[k]) + (log(n_values[k + 1]) - log(n_values[k])) *
          log(ratio[k]) / (log(ratio[k]) - log(ratio[k + 1])))
  }
  cat(sprintf("\nT = %d (%d bounds at most): break-even at %s rows\n", t_values[j],
              2L * t_values[j], format(round(breaks[j]))))
  print(data.frame(N = n_values, search_ms = round(search * 1000, 1),
                   peak_by_peak_ms = round(scan * 1000, 1),
                   ratio = round(ratio, 2), default_ms = round(chosen * 1000, 1),
                   default_over_best = round(chosen / pmin(search, scan), 2)),
        row.names = FALSE)
}
over <- points$seconds[points$reading == "default"] /
  pmin(points$seconds[points$reading == "search"],
       points$seconds[points$reading == "peak by peak"])
cat(sprintf("\nDefault against the cheaper reading: median %.2f, worst %.2f\n",
            median(over), max(over)))
cat("\nBreak-even rows per spectrum by number of targets\n")
print(data.frame(T = t_values, rows = round(breaks)), row.names = FALSE)

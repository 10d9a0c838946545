# Sweeps of searchSpectra() over the number of targets T (1 to 5,000) and
# the number of rows per spectrum N (100 to 32,000), on sorted, shuffled and
# "few rows out of place" spectra, with the floor passes and the peers in the
# same run, and of extractTraces(method = "sum") on sorted and shuffled
# spectra. Every result of searchSpectra() is checked identical() to the
# plain linear rule.
# Checks for cliffs at each path switch, prints a table and writes
# bench/sweep.csv, which bench/plot-sweep.R draws.
#
# Run from the repository root:   Rscript bench/sweep.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path. SWEEP_ROUNDS (default 3) sets how many
# times the whole sweep is timed; each point reports the median over rounds
# of bench::mark() medians, which keeps a shared machine's noise out.
# SWEEP_OUTPUT names another file for the results than bench/sweep.csv, for
# instance to measure another build without touching the picture's data.

started <- Sys.time()

# This script's directory, found through --file so that the script runs
# from any working directory.
bench_dir <- dirname(normalizePath(sub("^--file=", "", grep(
  "^--file=", c(commandArgs(FALSE), "--file=bench/."), value = TRUE)[1])))
source(file.path(bench_dir, "setup.R"))
suppressPackageStartupMessages(library(bench))
have_maldiquant <- requireNamespace("MALDIquant", quietly = TRUE)
have_data_table <- requireNamespace("data.table", quietly = TRUE)
rounds <- as.integer(Sys.getenv("SWEEP_ROUNDS", "3"))

Rcpp::sourceCpp(file.path(bench_dir, "linear.cpp"))
Rcpp::sourceCpp(file.path(bench_dir, "floor.cpp"))

machine <- sprintf("%s, %s, Quelvarine %s", cpu_model, R.version.string,
                   packageVersion("Quelvarine"))

# ---------------------------------------------------------------------------
# Path switches: switches(n), from bench/switches.R.
source(file.path(bench_dir, "switches.R"))
# The order whose path each switch changes.
switch_order <- c(sorted_walk = "sorted", few_strays = "few",
                  shuffled_gaps = "shuffled", shuffled_select = "shuffled")

# ---------------------------------------------------------------------------
# Workloads (fixed seed). Spectra of n rows: a quarter of them compounds
# seen in every spectrum with a little m/z jitter, the rest noise peaks.
# Targets: half compounds, half arbitrary m/z; windows of +-0.01.

tolerance <- 0.01
make_spectra <- function(n, count) {
  drawn <- compound_spectra(n, count)
  spectra <- drawn$spectra
  list(sorted = spectra,
       shuffled = lapply(spectra, function(p) p[sample.int(n), , drop = FALSE]),
       # Four rows moved to each other's places.
       few = lapply(spectra, function(p) {
         i <- sample.int(n, 4)
         p[i, ] <- p[rev(i), ]
         p
       }),
       compounds = drawn$compounds)
}
make_targets <- compound_targets

set.seed(20261222)
t_rows <- 2000
t_spectra <- 500
t_data <- make_spectra(t_rows, t_spectra)
all_targets <- make_targets(5000, t_data$compounds)
# "sum" has one reading since it is computed in the reader's library: no
# switch (NA), which the picture's data keep as a row.
sum_at <- NA_integer_
t_values <- sort(unique(c(1, 2, 3, 4, 5, 6, 8, 10, 12, 16, 20, 32, 50, 100, 200,
                          300, 500, 1000, 2000, 5000,
                          switches(t_rows), switches(t_rows) - 1,
                          if (!is.na(sum_at)) c(sum_at - 1, sum_at))))

n_values <- sort(unique(c(100, 200, 400, 1000, 2000, 4000, 8000, 16000, 32000)))
n_targets <- c(20, 100)
# Rows that move a switch of n_targets targets across: the switch pairs of
# the N sweep.
for (tt in n_targets) {
  per_target <- unname(switch_rows(tt, path_costs))
  n_values <- c(n_values, per_target, per_target + 1)
  cross <- scans_cross(tt, gap_cost, path_costs)
  if (!is.null(cross)) n_values <- c(n_values, floor(cross), ceiling(cross))
}
n_total_rows <- 1e6
n_values <- sort(unique(n_values[n_values >= 100 & n_values <= 32000]))

# ---------------------------------------------------------------------------
# Peers, in the package's shape.

source(file.path(bench_dir, "peers.R"))

# A rolling join to the nearest peak per spectrum and target, keying
# (sorting) the peaks included.
rolling_join <- function(spectra, targetMz, tolerance) {
  rows <- vapply(spectra, nrow, integer(1))
  peaks <- data.table::data.table(
    spectrum = rep(seq_along(spectra), rows),
    at = unlist(lapply(spectra, function(p) p[, 1]), use.names = FALSE),
    intensity = unlist(lapply(spectra, function(p) p[, 2]), use.names = FALSE))
  peaks[["mz"]] <- peaks[["at"]]
  data.table::setkeyv(peaks, c("spectrum", "at"))
  query <- data.table::data.table(spectrum = rep(seq_along(spectra), each = length(targetMz)),
                                  at = rep(targetMz, length(spectra)))
  hit <- peaks[query, on = c("spectrum", "at"), roll = "nearest"]
  ok <- abs(hit[["mz"]] - hit[["at"]]) <= tolerance
  mzOut <- matrix(ifelse(ok, hit[["mz"]], hit[["at"]]), length(targetMz))
  intensityOut <- matrix(ifelse(ok, hit[["intensity"]], 0), length(targetMz))
  lapply(seq_along(targetMz), function(q) list(mz = mzOut[q, ], intensity = intensityOut[q, ]))
}

# ---------------------------------------------------------------------------
# Measurement

median_time <- function(call, env, min_time = 0.2) {
  invisible(gc())
  timing <- bench::mark(exprs = list(call), env = env, min_time = min_time,
                        min_iterations = 5, max_iterations = 200, check = FALSE,
                        memory = FALSE, filter_gc = FALSE)
  as.numeric(timing$median)
}

# The points of the sweep: one per (sweep, order, rows, targets).
points <- list()
add_point <- function(sweep, order, rows, targets, spectra, target_mz,
                      method = "nearest") {
  points[[length(points) + 1]] <<- list(sweep = sweep, order = order, rows = rows,
                                        targets = targets, spectra = spectra,
                                        target_mz = target_mz, method = method)
}
# The series of extractTraces(method = "sum") are named "sum, <order>".
sum_orders <- c("sorted", "shuffled")
for (order in c("sorted", "shuffled", "few")) {
  for (tt in t_values) {
    add_point("T", order, t_rows, tt, t_data[[order]], all_targets[seq_len(tt)])
    if (order %in% sum_orders) {
      add_point("T", paste("sum,", order), t_rows, tt, t_data[[order]],
                all_targets[seq_len(tt)], "sum")
    }
  }
}
n_data <- list()
for (n in n_values) {
  n_data[[as.character(n)]] <- make_spectra(n, max(8, round(n_total_rows / n)))
}
for (order in c("sorted", "shuffled", "few")) {
  for (n in n_values) {
    data <- n_data[[as.character(n)]]
    for (tt in n_targets) {
      target_mz <- make_targets(tt, data$compounds)
      add_point(paste0("N, T=", tt), order, n, tt, data[[order]], target_mz)
      if (order %in% sum_orders) {
        add_point(paste0("N, T=", tt), paste("sum,", order), n, tt, data[[order]],
                  target_mz, "sum")
      }
    }
  }
}

# Identity first, once per point: the package against the linear rule.
message(sprintf("checking %d points against the linear rule", length(points)))
for (p in points) {
  range <- cbind(p$target_mz - tolerance, p$target_mz + tolerance)
  if (p$method == "sum") {
    next
  }
  if (!identical(searchSpectra(p$spectra, range, p$target_mz),
                 linearSearch(p$spectra, range, p$target_mz))) {
    stop(sprintf("searchSpectra() and the linear rule differ: %s sweep, %s, N = %d, T = %d",
                 p$sweep, p$order, p$rows, p$targets))
  }
}

# Timing: every point in every round, so that a slow spell of the machine
# touches one round of many points rather than all rounds of one.
times <- matrix(NA_real_, length(points), rounds)
for (round in seq_len(rounds)) {
  message(sprintf("timing round %d of %d", round, rounds))
  for (i in seq_along(points)) {
    p <- points[[i]]
    env <- list2env(list(spectra = p$spectra, targets = p$target_mz,
                         range = cbind(p$target_mz - tolerance, p$target_mz + tolerance),
                         tolerance = tolerance))
    times[i, round] <- median_time(if (p$method == "sum") {
      quote(extractTraces(spectra, targets, da = tolerance, method = "sum"))
    } else {
      quote(searchSpectra(spectra, range, targets))
    }, env)
  }
}

results <- do.call(rbind, lapply(seq_along(points), function(i) {
  p <- points[[i]]
  data.frame(sweep = p$sweep, series = p$order, rows = p$rows, targets = p$targets,
             spectra = length(p$spectra), seconds = median(times[i, ]),
             stringsAsFactors = FALSE)
}))

# Floors and peers on the T sweep, sorted spectra (the floors read and write
# the same whatever the order), in the same run.
message("timing floors and peers")
extra <- list()
peer_targets <- c(1, 10, 100, 1000, 5000)
for (tt in t_values) {
  env <- list2env(list(spectra = t_data$sorted, targets = all_targets[seq_len(tt)]))
  extra[[length(extra) + 1]] <- data.frame(
    sweep = "T", series = c("floor: read once", "floor: read and write"),
    rows = t_rows, targets = tt, spectra = t_spectra,
    seconds = c(median(replicate(rounds, median_time(quote(floorRead(spectra)), env))),
                median(replicate(rounds, median_time(quote(floorReadWrite(spectra, targets)), env)))),
    stringsAsFactors = FALSE)
}
for (order in c("sorted", "shuffled")) {
  for (tt in peer_targets) {
    env <- list2env(list(spectra = t_data[[order]], targets = all_targets[seq_len(tt)],
                         tolerance = tolerance))
    if (have_maldiquant) {
      extra[[length(extra) + 1]] <- data.frame(
        sweep = "T", series = paste("match.closest loop,", order), rows = t_rows,
        targets = tt, spectra = t_spectra,
        seconds = median_time(quote(match_closest_loop(spectra, targets, tolerance)), env),
        stringsAsFactors = FALSE)
    }
    if (have_data_table) {
      extra[[length(extra) + 1]] <- data.frame(
        sweep = "T", series = paste("data.table rolling join,", order), rows = t_rows,
        targets = tt, spectra = t_spectra,
        seconds = median_time(quote(rolling_join(spectra, targets, tolerance)), env, 0),
        stringsAsFactors = FALSE)
    }
  }
}
results <- rbind(results, do.call(rbind, extra))
# The switch of "sum" on the T sweep, for the picture.
results <- rbind(results, data.frame(sweep = "switch", series = "sum", rows = t_rows,
                                     targets = sum_at, spectra = t_spectra,
                                     seconds = NA_real_, stringsAsFactors = FALSE))
results$machine <- machine
utils::write.csv(results, Sys.getenv("SWEEP_OUTPUT", file.path(bench_dir, "sweep.csv")),
                 row.names = FALSE)

# ---------------------------------------------------------------------------
# Report

seconds_of <- function(sweep, series, rows, targets) {
  hit <- results$sweep == sweep & results$series == series &
    results$rows == rows & results$targets == targets
  if (any(hit)) results$seconds[hit][1] else NA_real_
}
fmt <- function(x) if (is.na(x)) "-" else format(bench::as_bench_time(x))

cat("\n", machine, "\n", sep = "")
cat(sprintf("Median over %d rounds of bench::mark medians; every result identical() to the linear rule.\n\n",
            rounds))
cat(sprintf("T sweep: %d spectra x %d rows\n", t_spectra, t_rows))
t_table <- data.frame(
  T = t_values,
  sorted = sapply(t_values, function(tt) fmt(seconds_of("T", "sorted", t_rows, tt))),
  few = sapply(t_values, function(tt) fmt(seconds_of("T", "few", t_rows, tt))),
  shuffled = sapply(t_values, function(tt) fmt(seconds_of("T", "shuffled", t_rows, tt))),
  `sum sorted` = sapply(t_values, function(tt) fmt(seconds_of("T", "sum, sorted", t_rows, tt))),
  `sum shuffled` = sapply(t_values, function(tt) fmt(seconds_of("T", "sum, shuffled", t_rows, tt))),
  `floor r+w` = sapply(t_values, function(tt) fmt(seconds_of("T", "floor: read and write", t_rows, tt))),
  `floor read` = sapply(t_values, function(tt) fmt(seconds_of("T", "floor: read once", t_rows, tt))),
  `shuffled/sorted` = sapply(t_values, function(tt) {
    sprintf("%.2f", seconds_of("T", "shuffled", t_rows, tt) / seconds_of("T", "sorted", t_rows, tt))
  }),
  `few/sorted` = sapply(t_values, function(tt) {
    sprintf("%.2f", seconds_of("T", "few", t_rows, tt) / seconds_of("T", "sorted", t_rows, tt))
  }),
  `sorted/floor` = sapply(t_values, function(tt) {
    sprintf("%.2f", seconds_of("T", "sorted", t_rows, tt) /
              seconds_of("T", "floor: read and write", t_rows, tt))
  }),
  check.names = FALSE, stringsAsFactors = FALSE)
print(t_table, row.names = FALSE, right = TRUE)

cat("\nPeers (T sweep)\n")
peer_series <- unique(results$series[grepl("loop|join", results$series)])
if (length(peer_series)) {
  peer_table <- data.frame(T = peer_targets, stringsAsFactors = FALSE)
  for (s in peer_series) {
    order <- sub(".*, ", "", s)
    peer_table[[s]] <- sapply(peer_targets, function(tt) {
      x <- seconds_of("T", s, t_rows, tt)
      sprintf("%s (%.1fx)", fmt(x), x / seconds_of("T", order, t_rows, tt))
    })
  }
  print(peer_table, row.names = FALSE, right = TRUE)
}

for (tt in n_targets) {
  sweep <- paste0("N, T=", tt)
  cat(sprintf("\nN sweep, T = %d (about %g rows per call)\n", tt, n_total_rows))
  n_table <- data.frame(
    N = n_values,
    spectra = sapply(n_values, function(n) length(n_data[[as.character(n)]]$sorted)),
    sorted = sapply(n_values, function(n) fmt(seconds_of(sweep, "sorted", n, tt))),
    few = sapply(n_values, function(n) fmt(seconds_of(sweep, "few", n, tt))),
    shuffled = sapply(n_values, function(n) fmt(seconds_of(sweep, "shuffled", n, tt))),
    `sum sorted` = sapply(n_values, function(n) fmt(seconds_of(sweep, "sum, sorted", n, tt))),
    `sum shuffled` = sapply(n_values, function(n) fmt(seconds_of(sweep, "sum, shuffled", n, tt))),
    check.names = FALSE, stringsAsFactors = FALSE)
  print(n_table, row.names = FALSE, right = TRUE)
}

# Cliffs: across each path switch, between the last point before it and the
# first after, the work grows (one more target, or one more row per
# spectrum) and the time must neither fall by more than 10% nor grow more
# than 1.3 times.
cliffs <- list()
cliff <- function(sweep, order, name, before, after, rows_before, rows_after,
                  targets_before, targets_after) {
  a <- seconds_of(sweep, order, rows_before, targets_before)
  b <- seconds_of(sweep, order, rows_after, targets_after)
  if (is.na(a) || is.na(b)) return(invisible())
  ratio <- b / a
  cliffs[[length(cliffs) + 1]] <<- data.frame(
    sweep = sweep, order = order, switch = name, from = before, to = after,
    before = fmt(a), after = fmt(b), ratio = sprintf("%.2f", ratio),
    verdict = if (ratio >= 0.9 && ratio <= 1.3) "PASS" else "FAIL",
    stringsAsFactors = FALSE)
}
for (name in names(switches(t_rows))) {
  at <- switches(t_rows)[[name]]
  cliff("T", switch_order[[name]], name, sprintf("T=%d", at - 1), sprintf("T=%d", at),
        t_rows, t_rows, at - 1, at)
}
for (tt in n_targets) {
  sweep <- paste0("N, T=", tt)
  for (i in seq_len(length(n_values) - 1)) {
    n0 <- n_values[i]
    n1 <- n_values[i + 1]
    changed <- switches(n0) != switches(n1)
    for (name in names(changed)[changed]) {
      # A switch moves across tt when tt lies between its two thresholds.
      if ((switches(n0)[[name]] > tt) != (switches(n1)[[name]] > tt)) {
        cliff(sweep, switch_order[[name]], name, sprintf("N=%d", n0), sprintf("N=%d", n1),
              n0, n1, tt, tt)
      }
    }
  }
}
cat("\nCliffs across path switches (time after / before; PASS when 0.9 to 1.3)\n")
if (length(cliffs)) print(do.call(rbind, cliffs), row.names = FALSE, right = FALSE)

ratio_of <- function(a, b, tt) seconds_of("T", a, t_rows, tt) / seconds_of("T", b, t_rows, tt)
goals <- data.frame(
  goal = c("shuffled <= 2.5x sorted at T = 100", "shuffled <= 2x sorted at T = 1000",
           "few rows out of place ~ sorted at T = 100", "few rows out of place ~ sorted at T = 1000",
           "sorted <= 3.5x floor (read and write) at T = 1000"),
  measured = sprintf("%.2fx", c(ratio_of("shuffled", "sorted", 100),
                                ratio_of("shuffled", "sorted", 1000),
                                ratio_of("few", "sorted", 100),
                                ratio_of("few", "sorted", 1000),
                                ratio_of("sorted", "floor: read and write", 1000))),
  stringsAsFactors = FALSE)
goals$verdict <- c(
  if (ratio_of("shuffled", "sorted", 100) <= 2.5) "PASS" else "FAIL",
  if (ratio_of("shuffled", "sorted", 1000) <= 2) "PASS" else "FAIL",
  "-", "-",
  if (ratio_of("sorted", "floor: read and write", 1000) <= 3.5) "PASS" else "FAIL")
cat("\nGoals\n")
print(goals, row.names = FALSE, right = FALSE)
cat(sprintf("\nTotal run time: %.0f s\n", as.numeric(difftime(Sys.time(), started, units = "secs"))))

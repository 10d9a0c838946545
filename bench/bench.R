# Benchmark of searchSpectra() against the naive compiled search, a
# MALDIquant::match.closest loop and plain R, on synthetic and real spectra.
#
# Run from the repository root:   Rscript bench/bench.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path, e.g. QUELVARINE_LIB=/tmp/lib-bench.

started <- Sys.time()

# This script's directory, found through --file so that the script runs
# from any working directory.
bench_dir <- dirname(normalizePath(sub("^--file=", "", grep(
  "^--file=", c(commandArgs(FALSE), "--file=bench/."), value = TRUE)[1])))
source(file.path(bench_dir, "setup.R"))
suppressPackageStartupMessages(library(bench))
have_maldiquant <- requireNamespace("MALDIquant", quietly = TRUE)

Rcpp::sourceCpp(file.path(bench_dir, "linear.cpp"))

# ---------------------------------------------------------------------------
# Machine

machine <- sprintf(
  "Machine: CPU %s | cores: %d logical (parallel::detectCores) | %s | Quelvarine %s, Rcpp %s, bench %s%s",
  cpu_model, parallel::detectCores(), R.version.string,
  packageVersion("Quelvarine"), packageVersion("Rcpp"), packageVersion("bench"),
  if (have_maldiquant) paste0(", MALDIquant ", packageVersion("MALDIquant")) else "")

# ---------------------------------------------------------------------------
# Competitors. All return the package's shape: one list(mz, intensity) per
# target, one value per spectrum.

# The way a user would write it in R: for each target, which.min over each
# spectrum. which.min skips NaN where the package keeps a NaN in row 0, so the
# two agree only on spectra without NaN m/z (all workloads here).
plain_r <- function(spectra, mzRange, targetMz) {
  lapply(seq_along(targetMz), function(q) {
    target <- targetMz[q]
    lower <- mzRange[q, 1]
    upper <- mzRange[q, 2]
    picks <- vapply(spectra, function(peaks) {
      row <- which.min(abs(peaks[, 1] - target))
      found <- peaks[row, 1]
      if (lower <= found && found <= upper) c(found, peaks[row, 2]) else c(target, 0)
    }, numeric(2))
    list(mz = picks[1, ], intensity = picks[2, ])
  })
}

source(file.path(bench_dir, "peers.R"))

# ---------------------------------------------------------------------------
# Measurement

# Bytes allocated by one evaluation, counted as bench::bench_memory() counts
# them (Rprofmem, threshold 1). The lines are summed directly because
# profmem's parser needs minutes for the millions of allocations of the
# plain-R competitor; on small cases the two sums are equal.
allocated <- function(expr) {
  file <- tempfile()
  on.exit(unlink(file))
  utils::Rprofmem(file, threshold = 1)
  value <- force(expr)
  utils::Rprofmem(NULL)
  lines <- readLines(file)
  bytes <- suppressWarnings(as.numeric(sub(" ?:.*", "", lines)))
  list(value = value, bytes = sum(bytes, na.rm = TRUE))
}

# One profiled call (its value is kept for the checks), then timing without
# profiling. `cap` bounds the iterations of the slow competitors; filter_gc
# is off so a one-iteration median is never dropped for having triggered a
# collection.
measure <- function(call, cap) {
  env <- parent.frame()
  invisible(gc())
  profiled <- eval(bquote(allocated(.(call))), env)
  invisible(gc())
  timing <- bench::mark(exprs = list(call), env = env, min_time = cap$min_time,
                        min_iterations = cap$min, max_iterations = cap$max,
                        check = FALSE, memory = FALSE, filter_gc = FALSE)
  list(value = profiled$value, bytes = profiled$bytes,
       median = as.numeric(timing$median), n = timing$n_itr)
}

# Fraction of (target, spectrum) cells where both m/z and intensity agree.
cell_agreement <- function(a, b) {
  same <- mapply(function(x, y) {
    sum(x$mz == y$mz & x$intensity == y$intensity)
  }, a, b)
  sum(same) / (length(a) * length(a[[1]]$mz))
}

# ---------------------------------------------------------------------------
# Workloads (fixed seed)

set.seed(20240611)
n_spectra <- 2000
n_peaks <- 2000
tolerance_da <- 0.01  # about 10 ppm at m/z 1000

# LC-MS-like scans: a set of compounds seen in every scan with a little m/z
# jitter, plus noise peaks that differ from scan to scan.
compounds <- sort(runif(500, 100, 2000))
make_sorted_spectrum <- function() {
  mz <- sort(c(compounds + rnorm(length(compounds), 0, 0.002),
               runif(n_peaks - length(compounds), 100, 2000)))
  cbind(mz = mz, intensity = rlnorm(n_peaks, 8, 1.5))
}
sorted_spectra <- replicate(n_spectra, make_sorted_spectrum(), simplify = FALSE)
shuffled_spectra <- lapply(sorted_spectra, function(peaks) {
  peaks[sample.int(nrow(peaks)), , drop = FALSE]
})

# Half the targets are compounds (mostly found), half arbitrary m/z (mostly
# outside their window), in random order.
make_targets <- function(n, known) {
  k <- n %/% 2
  targets <- c(sample(known, n - k, replace = length(known) < n - k),
               runif(k, min(known), max(known)))
  targets[sample.int(n)]
}
window <- function(targets, tol) cbind(targets - tol, targets + tol)

targets_1000 <- make_targets(1000, compounds)
synthetic_targets <- list(`1` = targets_1000[1], `10` = targets_1000[1:10],
                          `100` = targets_1000[1:100], `1000` = targets_1000)

# Integer spectra: integer m/z (unique, sorted) and integer intensity.
integer_spectra <- replicate(n_spectra, {
  mz <- sort(sample.int(20000L, n_peaks) + 99L)
  cbind(mz = mz, intensity = sample.int(100000L, n_peaks, replace = TRUE))
}, simplify = FALSE)
integer_tolerance <- 0.4
# Offsets keep targets off the half-integers, where two peaks would tie.
integer_targets <- c(sample(100:20099, 50) + 0.1, runif(50, 100, 20099))
integer_targets <- integer_targets[abs(integer_targets %% 1 - 0.5) > 0.01]
integer_targets <- integer_targets[1:min(100, length(integer_targets))]

workloads <- list()
add_workload <- function(name, spectra, targets, tol) {
  workloads[[length(workloads) + 1]] <<- list(
    name = name, spectra = spectra, targets = targets,
    range = window(targets, tol), tol = tol)
}
for (t in c("1", "10", "100", "1000")) {
  add_workload(sprintf("sorted 2000x2000, T=%s", t), sorted_spectra,
               synthetic_targets[[t]], tolerance_da)
}
for (t in c("100", "1000")) {
  add_workload(sprintf("shuffled 2000x2000, T=%s", t), shuffled_spectra,
               synthetic_targets[[t]], tolerance_da)
}
add_workload("integer 2000x2000, T=100", integer_spectra, integer_targets,
             integer_tolerance)

if (have_maldiquant) {
  data(fiedler2009subset, package = "MALDIquant", envir = environment())
  fiedler <- lapply(fiedler2009subset, function(s) {
    cbind(mz = MALDIquant::mass(s), intensity = MALDIquant::intensity(s))
  })
  names(fiedler) <- NULL
  # Targets: half at the strongest points of the mean spectrum, half
  # arbitrary; window +-0.1 Da against a sampling step of 0.10-0.32 Da.
  mean_intensity <- Reduce(`+`, lapply(fiedler, function(p) p[, 2])) / length(fiedler)
  strongest <- fiedler[[1]][order(mean_intensity, decreasing = TRUE)[1:2000], 1]
  fiedler_targets <- c(sample(strongest, 50),
                       runif(50, min(fiedler[[1]][, 1]), max(fiedler[[1]][, 1])))
  fiedler_targets <- fiedler_targets[sample.int(100)]
  add_workload("fiedler2009subset 16x42388, T=100", fiedler, fiedler_targets, 0.1)
}

# ---------------------------------------------------------------------------
# Runs

# Iteration caps by expected cost (targets x rows scanned by a naive
# search): competitors whose single call takes seconds run once or a few
# times, the rest until min_time has passed.
caps <- function(n_targets, spectra) {
  cost <- as.numeric(n_targets) * sum(vapply(spectra, nrow, numeric(1)))
  cap <- function(min, max, min_time) list(min = min, max = max, min_time = min_time)
  list(package = cap(5, 1000, 0.5),
       linear = if (cost >= 1e8) cap(3, 3, 0) else cap(3, 50, 0.5),
       closest = cap(3, 50, 0.5),
       plain = if (cost >= 1e8) cap(1, 1, 0) else cap(1, 10, 0.3))
}

rows <- list()
for (w in workloads) {
  message("measuring: ", w$name)
  cap <- caps(length(w$targets), w$spectra)
  spectra <- w$spectra
  range <- w$range
  targets <- w$targets
  tol <- w$tol

  pkg <- measure(quote(searchSpectra(spectra, range, targets)), cap$package)
  lin <- measure(quote(linearSearch(spectra, range, targets)), cap$linear)
  if (!identical(pkg$value, lin$value)) {
    stop("package and linear rule differ on workload: ", w$name)
  }
  mc <- if (have_maldiquant) {
    measure(quote(match_closest_loop(spectra, targets, tol)), cap$closest)
  }
  pr <- measure(quote(plain_r(spectra, range, targets)), cap$plain)

  bound <- NA_real_
  if (grepl("^integer", w$name)) {
    # The package's allowance: its result plus one double copy of each
    # spectrum.
    copy_bytes <- sum(vapply(spectra, function(p) {
      storage.mode(p) <- "double"
      as.numeric(object.size(p))
    }, numeric(1)))
    bound <- as.numeric(object.size(pkg$value)) + copy_bytes
  }

  rows[[length(rows) + 1]] <- list(
    name = w$name, pkg = pkg, lin = lin, mc = mc, pr = pr, bound = bound,
    mc_agree = if (!is.null(mc)) cell_agreement(pkg$value, mc$value) else NA,
    pr_identical = identical(pkg$value, pr$value),
    pr_agree = cell_agreement(pkg$value, pr$value))
  rm(pkg, lin, mc, pr)
  invisible(gc())
}

# ---------------------------------------------------------------------------
# Report

fmt_time <- function(x) format(bench::as_bench_time(x))
fmt_bytes <- function(x) if (is.na(x)) "NA" else format(bench::as_bench_bytes(x))
fmt_ratio <- function(x) if (is.na(x)) "NA" else sprintf("%.1fx", x)
fmt_agree <- function(x) {
  if (is.na(x)) "NA" else if (x == 1) "100%" else sprintf("%.3f%%", 100 * x)
}

table <- do.call(rbind, lapply(rows, function(r) {
  mc_median <- if (is.null(r$mc)) NA_real_ else r$mc$median
  mc_bytes <- if (is.null(r$mc)) NA_real_ else r$mc$bytes
  data.frame(
    workload = r$name,
    package = fmt_time(r$pkg$median),
    linear = fmt_time(r$lin$median),
    match.closest = if (is.na(mc_median)) "NA" else fmt_time(mc_median),
    plain.R = fmt_time(r$pr$median),
    `lin/pkg` = fmt_ratio(r$lin$median / r$pkg$median),
    `mc/pkg` = fmt_ratio(mc_median / r$pkg$median),
    `R/pkg` = fmt_ratio(r$pr$median / r$pkg$median),
    mem.pkg = fmt_bytes(r$pkg$bytes),
    mem.lin = fmt_bytes(r$lin$bytes),
    mem.mc = fmt_bytes(mc_bytes),
    mem.R = fmt_bytes(r$pr$bytes),
    `n pkg/lin/mc/R` = sprintf("%d/%d/%s/%d", r$pkg$n, r$lin$n,
                               if (is.null(r$mc)) "-" else r$mc$n, r$pr$n),
    `mc agrees` = fmt_agree(r$mc_agree),
    `R agrees` = if (r$pr_identical) "identical" else fmt_agree(r$pr_agree),
    check.names = FALSE, stringsAsFactors = FALSE)
}))

cat("\n", machine, "\n\n", sep = "")
cat("Median wall time per call; mem = bytes allocated by one call (Rprofmem, as",
    "bench::bench_memory counts).\n")
cat("n = timed iterations: slow competitors are capped (1 = a single run).",
    "Package and linear rule are identical() on every workload (checked).\n")
cat("Agreement = share of (target, spectrum) cells with equal m/z and",
    "intensity to the package.\n\n")
print(table, row.names = FALSE, right = FALSE)

# ---------------------------------------------------------------------------
# Goals

by_name <- setNames(rows, vapply(rows, `[[`, "", "name"))
ratio <- function(name, competitor) {
  r <- by_name[[name]]
  if (is.null(r) || is.null(r[[competitor]])) return(NA_real_)
  r[[competitor]]$median / r$pkg$median
}
goal_lines <- list()
goal <- function(text, value, ok, shown) {
  verdict <- if (is.na(ok)) "N/A " else if (ok) "PASS" else "FAIL"
  goal_lines[[length(goal_lines) + 1]] <<- sprintf("%s  %-52s %s", verdict, text, shown)
}
speed_goal <- function(name, competitor, label, at_least) {
  x <- ratio(name, competitor)
  goal(sprintf("%s: >= %gx faster than %s", sub(" 2000x2000", "", name), at_least, label),
       x, x >= at_least, sprintf("(measured %.1fx)", x))
}
speed_goal("sorted 2000x2000, T=100", "lin", "linear", 40)
speed_goal("sorted 2000x2000, T=100", "mc", "match.closest", 5)
speed_goal("sorted 2000x2000, T=1000", "lin", "linear", 150)
speed_goal("sorted 2000x2000, T=1000", "mc", "match.closest", 5)
local({
  x <- ratio("sorted 2000x2000, T=1", "lin")
  goal("sorted, T=1: no slower than linear", x, x >= 1,
       sprintf("(linear/package %.2fx)", x))
})
speed_goal("shuffled 2000x2000, T=100", "lin", "linear", 5)
local({
  r <- by_name[["integer 2000x2000, T=100"]]
  goal("integer, T=100: memory <= result + one copy/spectrum", NA,
       r$pkg$bytes <= r$bound,
       sprintf("(allocated %s, allowance %s)", fmt_bytes(r$pkg$bytes), fmt_bytes(r$bound)))
})
cat("\nGoals\n")
cat(unlist(goal_lines), sep = "\n")

cat(sprintf("\nTotal run time: %.1f s\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))

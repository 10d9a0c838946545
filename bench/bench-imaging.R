# Benchmark of ion images: extractTraces() then ionImage() against
# MALDIquant::msiSlices(), on an imaging run of 100,000 pixels of 500
# centroided peaks each and 100 target m/z.
#
# Run from the repository root:   Rscript bench/bench-imaging.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path, e.g. QUELVARINE_LIB=/tmp/lib-bench.
# It needs MALDIquant and about 8 GB of memory.
#
# Two workloads share the raster and the targets:
# - binned: every pixel's peaks lie on one grid of 2,000 masses, as after
#   MALDIquant::binPeaks(), the form msiSlices() is made for;
# - unbinned: every peak has a mass of its own, as centroids come from the
#   instrument. msiSlices() builds an intensity matrix of every pixel by
#   every distinct mass in the targets' range, so here its demand is
#   computed from the data and checked against a small run, not allocated.
#
# QUELVARINE_BENCH_ROWS sets the rows of the raster (250 unless set; 400
# pixels each) for a quick trial on a smaller run.
# Times are the median wall time of `QUELVARINE_BENCH_TIMES` runs (3 unless
# set). Peak memory is the highest R heap use above the use before the call
# (gc()'s "max used" after gc(reset = TRUE)): what the call needs on top of
# its input, its result included.

started <- Sys.time()

# This script's directory, found through --file so that the script runs
# from any working directory.
bench_dir <- dirname(normalizePath(sub("^--file=", "", grep(
  "^--file=", c(commandArgs(FALSE), "--file=bench/."), value = TRUE)[1])))
source(file.path(bench_dir, "setup.R"))
if (!requireNamespace("MALDIquant", quietly = TRUE)) {
  stop("bench-imaging.R needs MALDIquant: install.packages(\"MALDIquant\").")
}
times <- as.integer(Sys.getenv("QUELVARINE_BENCH_TIMES", "3"))

cat(sprintf("Machine: CPU %s | %d logical cores | %s | Quelvarine %s, MALDIquant %s\n\n",
            cpu_model, parallel::detectCores(), R.version.string,
            packageVersion("Quelvarine"), packageVersion("MALDIquant")))

# ---------------------------------------------------------------------------
# Measuring

heapBytes <- function(column) {
  usage <- gc()
  sum(usage[, column] * c(Ncells = 56, Vcells = 8))
}

# Median time of `times` evaluations of `expr` in the caller's frame, and
# the peak heap use of the first above the use before it.
measure <- function(expr, times) {
  expr <- substitute(expr)
  env <- parent.frame()
  elapsed <- numeric(times)
  for (i in seq_len(times)) {
    invisible(gc(reset = TRUE))
    before <- heapBytes("used")
    start <- proc.time()[["elapsed"]]
    value <- eval(expr, env)
    elapsed[i] <- proc.time()[["elapsed"]] - start
    if (i == 1L) {
      peak <- heapBytes("max used") - before
      result <- value
    }
    rm(value)
  }
  list(time = stats::median(elapsed), peak = peak, value = result)
}

formatTime <- function(seconds) {
  if (is.na(seconds)) "-" else if (seconds < 1) sprintf("%.0f ms", 1e3 * seconds) else sprintf("%.2f s", seconds)
}
formatBytes <- function(bytes) {
  units <- c("B", "KB", "MB", "GB", "TB")
  # Up a unit from 1000 on, so that no figure needs four digits.
  power <- max(0, min(length(units) - 1, floor(log(bytes / 1000, 1024)) + 1))
  sprintf("%.3g %s", bytes / 1024^power, units[power + 1])
}

# ---------------------------------------------------------------------------
# Workloads

set.seed(20240705)
nx <- 400L
ny <- as.integer(Sys.getenv("QUELVARINE_BENCH_ROWS", "250"))
nPixels <- nx * ny
nPeaks <- 500L
nTargets <- 100L
tolerance <- 0.005
coordinates <- data.frame(x = rep(seq_len(nx), ny), y = rep(seq_len(ny), each = nx))

# Grid masses 0.3 to 0.7 Da apart, so that each window holds at most one.
grid <- round(seq(200, 1200, length.out = 2000L) + runif(2000L, -0.1, 0.1), 4)
# Targets on the mass grid, spread over the whole range, so that msiSlices()
# cannot trim its matrix to a small part of it.
targets <- grid[round(seq(1, length(grid), length.out = nTargets))]

binnedSpectra <- lapply(seq_len(nPixels), function(pixel) {
  cbind(mz = sort(sample(grid, nPeaks)), intensity = rlnorm(nPeaks, 8, 1))
})
unbinnedSpectra <- lapply(seq_len(nPixels), function(pixel) {
  cbind(mz = sort(runif(nPeaks, 200, 1200)), intensity = rlnorm(nPeaks, 8, 1))
})
asMassPeaks <- function(spectra) {
  lapply(seq_along(spectra), function(pixel) {
    MALDIquant::createMassPeaks(
      mass = spectra[[pixel]][, "mz"], intensity = spectra[[pixel]][, "intensity"],
      metaData = list(imaging = list(pos = c(x = coordinates$x[pixel],
                                             y = coordinates$y[pixel]))))
  })
}

imageOf <- function(spectra, method) {
  traces <- extractTraces(spectra, mz = targets, da = tolerance, method = method)
  if (!all(c("x", "y") %in% names(traces$spectra))) {
    traces <- setCoordinates(traces, coordinates)
  }
  ionImage(traces)
}

# The plain way of the sum: per pixel, the window bounds by findInterval()
# and a difference of running sums.
findIntervalSum <- function(spectra) {
  image <- array(0, c(nx, ny, nTargets))
  lower <- targets - tolerance
  upper <- targets + tolerance
  cells <- coordinates$x + (coordinates$y - 1L) * nx
  offsets <- (seq_len(nTargets) - 1L) * nPixels
  for (pixel in seq_along(spectra)) {
    peaks <- spectra[[pixel]]
    running <- c(0, cumsum(peaks[, 2]))
    first <- findInterval(lower, peaks[, 1], left.open = TRUE)
    last <- findInterval(upper, peaks[, 1])
    image[cells[pixel] + offsets] <- running[last + 1L] - running[first + 1L]
  }
  image
}

rows <- list()
addRow <- function(workload, method, r, note = "") {
  rows[[length(rows) + 1L]] <<- data.frame(
    workload = workload, method = method, time = formatTime(r$time),
    seconds = r$time, peak = if (is.na(r$peak)) "-" else formatBytes(r$peak),
    note = note, stringsAsFactors = FALSE)
}

inputBytes <- function(x) as.numeric(utils::object.size(x))
resultBytes <- 8 * nPixels * nTargets
cat(sprintf("Raster %d x %d = %d pixels, %d peaks each, %d targets, windows +/- %g Da\n",
            nx, ny, nPixels, nPeaks, nTargets, tolerance))
cat(sprintf("Result (one image per target): %s\n", formatBytes(resultBytes)))
cat(sprintf("Input as peak matrices: %s\n\n", formatBytes(inputBytes(binnedSpectra))))

# ---------------------------------------------------------------------------
# Binned peaks

binnedPeaks <- asMassPeaks(binnedSpectra)
cat(sprintf("Input as MALDIquant MassPeaks: %s\n", formatBytes(inputBytes(binnedPeaks))))

slices <- measure(MALDIquant::msiSlices(binnedPeaks, center = targets,
                                        tolerance = tolerance, method = "sum"),
                  times)
addRow("binned", "msiSlices(), sum", slices)
reference <- array(as.vector(slices$value), unname(dim(slices$value)))
slices$value <- NULL

for (method in c("nearest", "sum")) {
  r <- measure(imageOf(binnedSpectra, method), times)
  stopifnot(isTRUE(all.equal(unname(r$value), reference, tolerance = 1e-12)))
  addRow("binned", sprintf("extractTraces(%s) + ionImage(), peak matrices", method), r,
         sprintf("%.1fx faster than msiSlices()", slices$time / r$time))
}
r <- measure(imageOf(binnedPeaks, "sum"), times)
stopifnot(isTRUE(all.equal(unname(r$value), reference, tolerance = 1e-12)))
addRow("binned", "extractTraces(sum) + ionImage(), MassPeaks", r,
       sprintf("%.1fx faster than msiSlices()", slices$time / r$time))
traces <- setCoordinates(extractTraces(binnedSpectra, mz = targets,
                                       da = tolerance, method = "sum"),
                         coordinates)
addRow("binned", "ionImage() alone", measure(ionImage(traces), times),
       "the placing on the grid, part of the rows above")
rm(traces)
r <- measure(findIntervalSum(binnedSpectra), 1L)
stopifnot(isTRUE(all.equal(r$value, reference, tolerance = 1e-9)))
addRow("binned", "per-pixel findInterval() sum", r, "one run")
rm(binnedPeaks, reference, r)

# ---------------------------------------------------------------------------
# Unbinned peaks

results <- list()
for (method in c("nearest", "sum")) {
  r <- measure(imageOf(unbinnedSpectra, method), times)
  results[[method]] <- r$value
  r$value <- NULL
  addRow("unbinned", sprintf("extractTraces(%s) + ionImage(), peak matrices", method), r)
}
r <- measure(findIntervalSum(unbinnedSpectra), 1L)
stopifnot(isTRUE(all.equal(r$value, unname(results$sum), tolerance = 1e-9)))
addRow("unbinned", "per-pixel findInterval() sum", r, "one run")
rm(r, results)

# msiSlices() first trims every spectrum to the targets' range and then
# allocates a double matrix of pixels by the distinct masses left. Its size
# follows from the data; a run on a few pixels checks that this is what it
# allocates.
distinctMasses <- function(spectra) {
  range <- range(targets) + c(-tolerance, tolerance)
  mz <- unlist(lapply(spectra, function(peaks) peaks[, 1]), use.names = FALSE)
  length(unique(mz[mz >= range[1] & mz <= range[2]]))
}
small <- 400L
smallPeaks <- asMassPeaks(unbinnedSpectra[seq_len(small)])
smallRun <- measure(MALDIquant::msiSlices(smallPeaks, center = targets,
                                          tolerance = tolerance, method = "sum"), 1L)
smallMatrix <- 8 * small * distinctMasses(unbinnedSpectra[seq_len(small)])
addRow(sprintf("unbinned, %d pixels", small), "msiSlices(), sum", smallRun,
       sprintf("its intensity matrix: %s", formatBytes(smallMatrix)))
rm(smallPeaks, smallRun)
nDistinct <- distinctMasses(unbinnedSpectra)
demand <- 8 * nPixels * nDistinct
cat(sprintf("Distinct masses in the targets' range, unbinned: %d; msiSlices() would need a %d x %d matrix\n",
            nDistinct, nPixels, nDistinct))
rows[[length(rows) + 1L]] <- data.frame(
  workload = "unbinned", method = "msiSlices(), sum", time = "cannot run",
  seconds = NA_real_, peak = sprintf("> %s", formatBytes(demand)),
  note = "its intensity matrix alone, computed, not allocated",
  stringsAsFactors = FALSE)

# ---------------------------------------------------------------------------
# Report

table <- do.call(rbind, rows)
cat("\n")
print(table[, c("workload", "method", "time", "peak", "note")], right = FALSE,
      row.names = FALSE)
cat("\nMarkdown\n\n")
cat("| workload | method | time | peak memory | note |\n|---|---|---|---|---|\n")
cat(sprintf("| %s | %s | %s | %s | %s |\n", table$workload, table$method,
            table$time, table$peak, table$note), sep = "")
cat(sprintf("\nTotal run time: %.1f s\n",
            as.numeric(difftime(Sys.time(), started, units = "secs"))))

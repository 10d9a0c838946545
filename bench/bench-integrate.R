# integratePeaks() against the extraction of the traces it reads, in one
# run: 1,000 targets x 100 samples x 2,000 scans (200,000 spectra), the
# traces extracted by extractTraces() and then integrated, round after
# round, each call timed by its elapsed seconds; the medians are compared.
#
# Two workloads of the same spectra, 300 noise peaks per scan (m/z 100 to
# 1000) and 500 compounds eluting as Gaussian peaks (sigma 3 to 8 s) in
# every sample, half of the 1,000 targets on them and half anywhere:
# * centroided: a target's window holds a peak only where a compound
#   elutes or a noise peak happens to fall, so most of a trace is 0;
# * dense: every window also holds a background peak in every scan, so no
#   value of a trace is 0 and the noise of every trace is measured in
#   full.
#
# Run from the repository root:   Rscript bench/bench-integrate.R
# QUELVARINE_LIB names the library of the build measured (default: the
# default library path). BENCH_ROUNDS (default 3) sets the rounds. It needs
# about 6 GB of memory.

source(file.path("bench", "setup.R"))
rounds <- as.integer(Sys.getenv("BENCH_ROUNDS", "3"))
nScans <- 2000L
nSamples <- 100L
nTargets <- 1000L
nNoise <- 300L
nCompounds <- 500L
scanTime <- 2

set.seed(20261225)
compoundMz <- runif(nCompounds, 100, 1000)
compoundRt <- runif(nCompounds, 100, nScans * scanTime - 100)
compoundSigma <- runif(nCompounds, 3, 8)
targets <- c(compoundMz[seq_len(nTargets / 2)], runif(nTargets / 2, 100, 1000))
rt <- seq(0, by = scanTime, length.out = nScans)

# The spectra of one sample: every scan's noise peaks, the compounds above
# a detection limit of 100 counts, and, when `dense`, a background peak
# within 2 ppm of every target.
sampleSpectra <- function(dense) {
  height <- rlnorm(nCompounds, log(1e5), 1)
  elution <- outer(rt, compoundRt, "-")
  signal <- sweep(exp(-0.5 * sweep(elution, 2, compoundSigma, "/")^2), 2,
                  height, "*")
  lapply(seq_len(nScans), function(scan) {
    seen <- signal[scan, ] > 100
    mz <- c(runif(nNoise, 100, 1000),
            compoundMz[seen] * (1 + rnorm(sum(seen), 0, 2e-6)),
            if (dense) targets * (1 + rnorm(nTargets, 0, 1e-6)))
    intensity <- c(rlnorm(nNoise, 6, 1), signal[scan, seen],
                   if (dense) rlnorm(nTargets, 5, 0.5))
    order <- order(mz)
    cbind(mz = mz[order], intensity = intensity[order])
  })
}

timed <- function(expr) {
  gc()
  start <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

results <- list()
for (workload in c("centroided", "dense")) {
  spectra <- do.call(c, lapply(seq_len(nSamples), function(s) {
    sampleSpectra(workload == "dense")
  }))
  # The sample of each spectrum, as files read from paths would name it.
  sampleNames <- rep(sprintf("run%03d", seq_len(nSamples)), each = nScans)
  times <- matrix(NA_real_, rounds, 2,
                  dimnames = list(NULL, c("extractTraces", "integratePeaks")))
  for (round in seq_len(rounds)) {
    extraction <- timed(extractTraces(spectra, targets, ppm = 10,
                                      rt = rep(rt, nSamples),
                                      method = "sum"))
    traces <- extraction$value
    extraction$value <- NULL
    traces$spectra$sample <- sampleNames
    integration <- timed(integratePeaks(traces))
    times[round, ] <- c(extraction$seconds, integration$seconds)
    found <- integration$value
    stopifnot(nrow(found) == nTargets * nSamples)
    rm(traces, extraction, integration)
    cat(sprintf("%s, round %d: extraction %.2f s, integration %.2f s\n",
                workload, round, times[round, 1], times[round, 2]))
  }
  # The compounds' apexes are found within a scan of where they elute.
  onCompound <- found$target %in% compoundMz
  apexError <- abs(found$rt[onCompound] -
                     rep(compoundRt[seq_len(nTargets / 2)], each = nSamples))
  results[[workload]] <- data.frame(
    workload = workload,
    extraction = median(times[, 1]), integration = median(times[, 2]),
    ratio = median(times[, 2]) / median(times[, 1]),
    apexWithinScan = mean(apexError <= scanTime, na.rm = TRUE))
  rm(spectra, found)
}

cat(sprintf("\n%s, R %s, %d rounds; median seconds per call\n", cpu_model,
            getRversion(), rounds))
print(do.call(rbind, results), row.names = FALSE, digits = 3)

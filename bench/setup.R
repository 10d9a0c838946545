# The start shared by the benchmark scripts, which source this file from
# their directory.

# Quelvarine from the library named by QUELVARINE_LIB when it is set (one
# holding the installed package), otherwise from the default library path.
quelvarine_lib <- Sys.getenv("QUELVARINE_LIB", "")
if (nzchar(quelvarine_lib)) {
  library(Quelvarine, lib.loc = quelvarine_lib)
} else {
  library(Quelvarine)
}

# The CPU model, for the machine line of a report.
cpu_model <- local({
  lines <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  if (length(lines)) trimws(sub(".*:", "", lines[1])) else "unknown"
})

# The workload of the sweep and of the comparison of the readings of "sum":
# `count` sorted spectra of `n` rows, m/z 100 to 2000, a quarter of them
# compounds seen in every spectrum with a little m/z jitter, the rest noise
# peaks; and the compounds' m/z, from which targets are drawn.
compound_spectra <- function(n, count) {
  compounds <- sort(runif(max(1, n %/% 4), 100, 2000))
  spectra <- replicate(count, {
    mz <- sort(c(compounds + rnorm(length(compounds), 0, 0.002),
                 runif(n - length(compounds), 100, 2000)))
    cbind(mz = mz, intensity = rlnorm(n, 8, 1.5))
  }, simplify = FALSE)
  list(spectra = spectra, compounds = compounds)
}

# `count` targets, half of them drawn from `compounds`, half anywhere from
# m/z 100 to 2000, in random order.
compound_targets <- function(count, compounds) {
  k <- count %/% 2
  targets <- c(sample(compounds, count - k, replace = TRUE), runif(k, 100, 2000))
  targets[sample.int(count)]
}

#!/usr/bin/env Rscript
# Long fuzz run of searchSpectra() with the generators of the test suite.
#
#   Rscript tools/fuzz-long.R [count] [seconds] [first-seed]
#
# Stops after `count` cases or `seconds`, whichever comes first, prints how
# many inputs were tried and every failing seed (rebuild one with
# qv_case(seed) after sourcing the helpers), and exits 1 on any failure.
# Uses the Quelvarine found on .libPaths(), so a sanitized library put first
# on R_LIBS is the one exercised.

args <- commandArgs(trailingOnly = TRUE)
count <- if (length(args) >= 1) as.integer(args[1]) else 100000L
seconds <- if (length(args) >= 2) as.numeric(args[2]) else 300
first <- if (length(args) >= 3) as.integer(args[3]) else 1L

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(file.path(dirname(script), ".."))
library(Quelvarine)
helpers <- file.path(root, "tests", "testthat", c("helper-oracle.R", "helper-fuzz.R"))
# As the test suite has them: apart from the global environment, where the
# fuzz defines functions that mask base ones.
fuzz <- new.env(parent = asNamespace("Quelvarine"))
for (helper in helpers) sys.source(helper, envir = fuzz)

started <- Sys.time()
run <- fuzz$qv_fuzz(first = first, count = count, seconds = seconds)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
cat(sprintf("fuzz: %d inputs tried (seeds %d to %d) in %.0f s, %d failed\n",
            run$tried, first, first + run$tried - 1L, elapsed, length(run$failed)))
outcomes <- sort(run$outcomes, decreasing = TRUE)
cat(sprintf("  %6d  %s\n", as.integer(outcomes), names(outcomes)), sep = "")
if (length(run$failed)) {
  descriptions <- vapply(run$failed, fuzz$qv_describe_failure, "")
  kinds <- sub("; expected .*", "", sub("^seed [0-9]+: ", "", descriptions))
  for (kind in unique(kinds)) {
    seeds <- run$failed[kinds == kind]
    cat(sprintf("  %d x %s\n     seeds: %s\n", length(seeds), kind,
                paste(head(seeds, 10), collapse = " ")))
  }
  quit(status = 1)
}

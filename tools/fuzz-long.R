#!/usr/bin/env Rscript
# Long fuzz runs with the generators of the test suite: of searchSpectra()'s
# arguments, then of corrupt mzML, mzXML, .mzML.gz and imzML files read by
# extractTraces() (cut at every element, bits flipped in base64, zlib, gzip
# and .ibd bytes, lying lengths and offsets, DTDs that declare attributes,
# elements nested inside their like).
#
#   Rscript tools/fuzz-long.R [count] [seconds] [first-seed] [file-seconds]
#
# The first stops after `count` cases or `seconds`, whichever comes first,
# the second after `count` cases or `file-seconds` (default 90: about
# 13,000 cases, every cut of every fixture among them, on one core of a
# plain build). Prints how many inputs were tried and every failing seed
# (rebuild one with qv_case(seed), or qv_file_case(seed,
# qv_file_fixtures()), after sourcing the helpers), and exits 1 on any
# failure. Uses the Quelvarine found on .libPaths(), so a sanitized library
# put first on R_LIBS is the one exercised.

args <- commandArgs(trailingOnly = TRUE)
count <- if (length(args) >= 1) as.integer(args[1]) else 100000L
seconds <- if (length(args) >= 2) as.numeric(args[2]) else 300
first <- if (length(args) >= 3) as.integer(args[3]) else 1L
fileSeconds <- if (length(args) >= 4) as.numeric(args[4]) else 90

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
root <- normalizePath(file.path(dirname(script), ".."))
library(Quelvarine)
helpers <- file.path(root, "tests", "testthat", c(
  "helper-oracle.R", "helper-fuzz.R", "helper-msfiles.R", "helper-mzml-writer.R",
  "helper-imzml-writer.R", "helper-filefuzz.R"))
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
failed <- length(run$failed) > 0L
if (failed) {
  descriptions <- vapply(run$failed, fuzz$qv_describe_failure, "")
  kinds <- sub("; expected .*", "", sub("^seed [0-9]+: ", "", descriptions))
  for (kind in unique(kinds)) {
    seeds <- run$failed[kinds == kind]
    cat(sprintf("  %d x %s\n     seeds: %s\n", length(seeds), kind,
                paste(head(seeds, 10), collapse = " ")))
  }
}

# Corrupt files, read under the sequential plan.
if (requireNamespace("future", quietly = TRUE)) future::plan(future::sequential)
started <- Sys.time()
files <- fuzz$qv_file_fuzz(first = first, count = count, seconds = fileSeconds)
elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
cat(sprintf("file fuzz: %d corrupt files read (seeds %d to %d) in %.0f s, %d failed\n",
            files$tried, first, first + files$tried - 1L, elapsed, length(files$failed)))
cat(sprintf("  cuts made: %s\n", paste(sprintf("%s %d of %d", colnames(files$cuts),
                                                files$cuts["made", ], files$cuts["of", ]),
                                        collapse = ", ")))
outcomes <- sort(files$outcomes, decreasing = TRUE)
cat(sprintf("  %6d  %s\n", as.integer(outcomes), names(outcomes)), sep = "")
if (length(files$failed)) {
  cat(sprintf("  %s\n", head(files$failed, 20)), sep = "")
  failed <- TRUE
}
if (failed) {
  quit(status = 1)
}

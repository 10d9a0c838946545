# Runs the test suite, or the test files matching a filter, against the
# package installed in a given library, and prints a tally:
#
#   Rscript tools/run-tests.R <library> [filter]
#
# Exits with status 1 when a test fails or errors. When QUELVARINE_SENTINEL
# names a file, it is written on success, for runs (such as under valgrind)
# whose exit status belongs to another tool.
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
library(testthat)
filter <- if (length(args) >= 2L) args[2] else NULL
result <- test_dir("tests/testthat", filter = filter, package = "Quelvarine",
                   load_package = "installed", reporter = "summary",
                   stop_on_failure = FALSE)
frame <- as.data.frame(result)
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(frame$passed), sum(frame$failed), sum(frame$skipped)))
if (sum(frame$failed) > 0 || any(frame$error)) {
  quit(status = 1)
}
sentinel <- Sys.getenv("QUELVARINE_SENTINEL")
if (nzchar(sentinel)) {
  writeLines("passed", sentinel)
}

qv_env_count <- function(name, default) {
  value <- suppressWarnings(as.integer(Sys.getenv(name, "")))
  if (is.na(value)) default else value
}

test_that("random arguments give the reference traces or one of the package's errors", {
  count <- qv_env_count("QUELVARINE_FUZZ_CASES", 1500L)
  seconds <- qv_env_count("QUELVARINE_FUZZ_SECONDS", 20L)
  run <- qv_fuzz(first = 20240601L, count = count, seconds = seconds)
  expect_gt(run$tried, 0L)
  failures <- vapply(head(run$failed, 5), qv_describe_failure, "")
  expect(length(run$failed) == 0L, paste0(
    length(run$failed), " of ", run$tried, " cases failed:\n",
    paste(failures, collapse = "\n")))
})

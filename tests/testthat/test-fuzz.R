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

test_that("random arguments under a rain of interrupts give their outcome or an interrupt", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  on.exit(unlink(c(script, started)), add = TRUE)
  helpers <- normalizePath(test_path(c("helper-oracle.R", "helper-fuzz.R")))
  writeLines(c(
    "invisible(compiler::enableJIT(0))",
    "suppressPackageStartupMessages(library(Quelvarine))",
    "fuzz <- new.env(parent = asNamespace('Quelvarine'))",
    sprintf("for (helper in %s) sys.source(helper, envir = fuzz)",
            paste(deparse(helpers), collapse = "")),
    "withCallingHandlers({",
    sprintf("  invisible(file.create(%s))", deparse(started)),
    "  run <- fuzz$qv_fuzz(first = sample.int(1e6, 1), count = 1e6, seconds = 3,",
    "                      interrupts = TRUE)",
    "  if (length(run$failed)) cat('wrong outcomes:', run$seen, sep = '\\n')",
    "  cat('alive\\n')",
    "}, interrupt = function(i) invokeRestart('resume'))"
  ), script)
  qv_expect_survives_rain(script, started, "alive\n")
})

test_that("corrupt mzML, mzXML, .mzML.gz and imzML files read, or fail as errors that name the file", {
  skip_if_not_installed("base64enc")
  skip_if_not_installed("future")
  count <- qv_env_count("QUELVARINE_FILE_FUZZ_CASES", 600L)
  seconds <- qv_env_count("QUELVARINE_FILE_FUZZ_SECONDS", 20L)
  run <- qv_file_fuzz(first = 1L, count = count, seconds = seconds)
  expect_gt(run$tried, 0L)
  expect(length(run$failed) == 0L, paste0(
    length(run$failed), " of ", run$tried, " corrupt files failed:\n",
    paste(head(run$failed, 5), collapse = "\n")))
  kinds <- sub("^[^,]*, ([^:]*): .*$", "\\1", names(run$outcomes))
  read <- grepl(": read$", names(run$outcomes))
  expect_false(any(c("dtd attributes", "nest") %in% kinds[read]))
  # Every kind of damage gave errors and reads both, over the fixtures, in
  # a run of all its cases (one under valgrind stops at its time limit).
  if (run$tried >= count) {
    expect_setequal(kinds, c("truncate", "flip base64", "flip zlib", "lie", "truncate ibd",
                             "flip ibd", "flip gzip", "pad zlib", "bomb text", "group refs",
                             "dtd attributes", "nest"))
    expect_true(all(c("flip base64", "lie", "pad zlib", "bomb text", "group refs") %in%
                      kinds[read]))
    expect_true(all(c("truncate", "flip zlib", "lie", "truncate ibd", "pad zlib", "bomb text",
                      "group refs") %in% kinds[!read]))
  }
})

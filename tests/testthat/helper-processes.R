# Child R processes for the tests of what could abort R: a crash must end
# the child, never the test run.

# A fresh Rscript running `script`, with the libraries of this test run.
qv_start_rscript <- function(script) {
  processx::process$new(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
    stdout = "|", stderr = "|",
    env = c("current", R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep)))
}

# Runs `code` in a fresh Rscript with the libraries of this test run. With
# `signal`, SIGINT is sent every `every` seconds from the time the script
# creates the file named by `started` until the script ends.
qv_run_script <- function(code, signal = FALSE, every = 0.3) {
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  on.exit(unlink(c(script, started)), add = TRUE)
  writeLines(c(sprintf("started <- %s", deparse(started)),
               "suppressPackageStartupMessages(library(Quelvarine))", code),
             script)
  process <- qv_start_rscript(script)
  on.exit(process$kill(), add = TRUE)
  deadline <- Sys.time() + 120
  if (signal) {
    while (!file.exists(started) && process$is_alive() && Sys.time() < deadline) {
      Sys.sleep(0.05)
    }
    Sys.sleep(every)
    while (process$is_alive() && Sys.time() < deadline) {
      process$interrupt()
      Sys.sleep(every)
    }
  }
  process$wait(max(1, as.numeric(deadline - Sys.time(), units = "secs")) * 1000)
  list(status = process$get_exit_status(),
       stdout = process$read_all_output(), stderr = process$read_all_error())
}

# Runs `script` in a fresh Rscript and sends it SIGINT every millisecond
# from the time it creates the file `started` until it ends.
qv_rain <- function(script, started) {
  unlink(started)
  process <- qv_start_rscript(script)
  on.exit(process$kill())
  deadline <- Sys.time() + 120
  while (!file.exists(started) && process$is_alive() && Sys.time() < deadline) {
    Sys.sleep(0.01)
  }
  signals <- 0
  while (process$is_alive() && Sys.time() < deadline) {
    process$interrupt()
    signals <- signals + 1
    Sys.sleep(0.001)
  }
  process$wait(10000)
  list(status = process$get_exit_status(), alive = process$is_alive(),
       output = process$read_all_output(), errors = process$read_all_error(),
       signals = signals)
}

# The script resumes the interrupts that land outside its own handlers and
# writes "wrong" for any outcome it did not expect. One interrupt that lands
# while R runs the resuming handler itself has no handler left and ends the
# script at top level, as it would end any R code: that is not a fault, an
# abort is. So the script runs again after such an ending, until it has met
# enough interrupts; it must end with `output` or at top level, never abort.
# An interrupt that lands while R forces a promise inside that handler
# leaves the promise marked as under evaluation, and the next use of it
# ends the script with R's "promise already under evaluation" error: the
# same ending at top level, reached one step later.
# Now and then processx loses the exit status of a child that has ended
# (NA, with the child's whole output read): such a run tells nothing of how
# the child ended, so it is run again, and at least one run must be judged.
qv_expect_survives_rain <- function(script, started, output) {
  signals <- 0
  judged <- 0
  for (run in 1:5) {
    outcome <- qv_rain(script, started)
    signals <- signals + outcome$signals
    expect_false(grepl("wrong", outcome$output), label = outcome$output)
    if (is.na(outcome$status) && !outcome$alive) {
      next
    }
    judged <- judged + 1
    if (identical(outcome$status, 0L)) {
      expect_identical(outcome$output, output)
      expect_identical(outcome$errors, "")
      break
    }
    expect_identical(outcome$status, 1L)
    expect_match(outcome$errors, paste0(
      "^\\s*(Error[^\n]*\n?[^\n]*promise already under evaluation[^\n]*\n",
      "([^\n]*\n)*?)?Execution halted\\s*$"))
  }
  expect_gt(judged, 0)
  expect_gt(signals, 300)
}

# Runs `code` in a fresh Rscript as qv_run_script() does and gives it
# `deadline` seconds to end, counted from the time it creates the file named
# by `started` or, with `interruptAfter`, from the one SIGINT sent that many
# seconds after it. `ended` is FALSE when the script was still running at
# the deadline; it is killed then. `output` is the file named by the
# script's `saved`, which it may write with saveRDS().
qv_answer <- function(code, deadline = 1, interruptAfter = NULL) {
  script <- tempfile(fileext = ".R")
  started <- tempfile()
  saved <- tempfile(fileext = ".rds")
  on.exit(unlink(c(script, started, saved)), add = TRUE)
  writeLines(c(sprintf("started <- %s", deparse(started)),
               sprintf("saved <- %s", deparse(saved)),
               "suppressPackageStartupMessages(library(Quelvarine))", code),
             script)
  process <- qv_start_rscript(script)
  on.exit(process$kill(), add = TRUE)
  setup <- Sys.time() + 120
  while (!file.exists(started) && process$is_alive() && Sys.time() < setup) {
    Sys.sleep(0.01)
  }
  if (!is.null(interruptAfter)) {
    Sys.sleep(interruptAfter)
    process$interrupt()
  }
  process$wait(deadline * 1000)
  if (process$is_alive()) {
    return(list(ended = FALSE))
  }
  list(ended = TRUE, status = process$get_exit_status(),
       stdout = process$read_all_output(), stderr = process$read_all_error(),
       output = if (file.exists(saved)) readRDS(saved))
}

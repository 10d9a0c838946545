# Only regular files are read: a path that is something else, or that
# cannot be reached, fails as an unreadable file, at once, saying what it
# is, under every reader and for an imzML file's .ibd. A FIFO would block
# the reader for ever, so the cases run in a child process with a deadline.

# The cases: a function that makes the path in `dir` (and returns it), the
# readers to read it with, and the reason expected.
qv_irregular_cases <- function() {
  fifo <- function(name) function(dir) makeFifo(file.path(dir, name))
  imaging <- function(name, ibd) function(dir) {
    path <- writeVariantImzML(file.path(dir, name), list(cbind(c(100, 200), 1)),
                              data.frame(x = 1L, y = 1L))
    unlink(ibdPath(path))
    ibd(ibdPath(path))
    path
  }
  cases <- list(
    list(name = "a FIFO", make = fifo("fifo.mzML"),
         readers = c("auto", "RaMS", "MALDIquantForeign"),
         reason = "^is a FIFO, not a regular file; only regular files are read$"),
    list(name = "a FIFO of another format", make = fifo("fifo.csv"), readers = "auto",
         reason = "^is a FIFO, not a regular file"),
    list(name = "a character device", make = function(dir) "/dev/zero", readers = "auto",
         reason = "^is a character device, not a regular file"),
    list(name = "a loop of links", make = function(dir) {
      file.symlink(file.path(dir, "one.mzML"), file.path(dir, "two.mzML"))
      file.symlink(file.path(dir, "two.mzML"), file.path(dir, "one.mzML"))
      file.path(dir, "one.mzML")
    }, readers = c("auto", "RaMS"),
    reason = "^cannot be reached: too many levels of symbolic links"),
    list(name = "an .ibd that is a directory", make = imaging("folder.imzML", dir.create),
         readers = "auto",
         reason = "^its \\.ibd file, .*folder\\.ibd, is a directory, not a regular file"),
    list(name = "an .ibd that is a FIFO", make = imaging("pipe.imzML", makeFifo), readers = "auto",
         reason = "^its \\.ibd file, .*pipe\\.ibd, is a FIFO, not a regular file")
  )
  # Root may search any directory.
  if (!identical(Sys.info()[["effective_user"]], "root")) {
    cases[[length(cases) + 1L]] <- list(
      name = "a file in a directory that may not be searched", make = function(dir) {
        closed <- file.path(dir, "closed")
        dir.create(closed)
        path <- writeVariantMzML(file.path(closed, "run.mzML"),
                                 list(variantSpectrum(cbind(100, 1), rt = 1)))
        Sys.chmod(closed, "0600")
        path
      }, readers = "auto",
      reason = "^cannot be reached: permission denied on a directory of its path$")
  }
  cases
}

test_that("a path that is no regular file, or cannot be reached, fails at once saying why, beside the files read", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  skip_if_not_installed("future")
  skip_if_not_installed("RaMS")
  skip_if_not_installed("MALDIquantForeign")
  skip_if_not(nzchar(Sys.which("mkfifo")) && file.exists("/dev/zero"))
  dir <- tempfile("qv-irregular-")
  dir.create(dir)
  on.exit({
    Sys.chmod(file.path(dir, "closed"), "0700")
    unlink(dir, recursive = TRUE)
  })
  # Without a chromatogram, of which MALDIquantForeign warns.
  good <- writeVariantMzML(file.path(dir, "good.mzML"),
                           list(variantSpectrum(cbind(c(100, 200), c(1, 2)), rt = 1)),
                           chromatogram = FALSE)
  cases <- qv_irregular_cases()
  runs <- do.call(rbind, lapply(cases, function(case) {
    data.frame(name = case$name, path = case$make(dir), reader = case$readers,
               reason = case$reason, stringsAsFactors = FALSE)
  }))
  fifo <- runs$path[runs$name == "a FIFO"][1]
  outcome <- qv_answer(c(
    sprintf("runs <- %s", paste(deparse(runs[c("path", "reader")]), collapse = "")),
    sprintf("good <- %s", deparse(good)),
    sprintf("fifo <- %s", deparse(fifo)),
    "invisible(loadNamespace('RaMS')); invisible(loadNamespace('MALDIquantForeign'))",
    "invisible(file.create(started))",
    "outcomes <- lapply(seq_len(nrow(runs)), function(i) {",
    "  read <- function(onError) extractTraces(c(runs$path[i], good), 100, da = 0.5,",
    "                                          onError = onError, reader = runs$reader[i])",
    "  kept <- withCallingHandlers(read('continue'), warning = function(w) invokeRestart('muffleWarning'))",
    "  stopped <- tryCatch(read('stop'), error = identity)",
    "  list(failures = attr(kept, 'failures'), samples = unique(kept$spectra$sample),",
    "       stopped = stopped)",
    "})",
    "direct <- tryCatch(Quelvarine:::readSpectraFile(fifo,",
    "  Quelvarine:::checkReadOptions(list(reader = 'MALDIquantForeign'), NULL)),",
    "  error = conditionMessage)",
    "saveRDS(list(outcomes = outcomes, direct = direct), saved)"),
    deadline = nrow(runs))
  expect_true(outcome$ended)
  if (!outcome$ended) {
    return()
  }
  expect_identical(outcome$stderr, "")
  outcomes <- outcome$output$outcomes
  for (i in seq_len(nrow(runs))) {
    label <- sprintf("%s, reader %s", runs$name[i], runs$reader[i])
    seen <- outcomes[[i]]
    expect_identical(seen$failures$file, runs$path[i], label = label)
    expect_match(seen$failures$message, runs$reason[i], label = label)
    expect_identical(seen$samples, "good.mzML", label = label)
    expect_s3_class(seen$stopped, "quelvarineFileError")
    expect_match(conditionMessage(seen$stopped), runs$path[i], fixed = TRUE, label = label)
    expect_identical(seen$stopped$failures, seen$failures, label = label)
  }
  # The reader of the other packages is never handed what is no file.
  expect_match(outcome$output$direct, "^is a FIFO, not a regular file")
})

test_that("a path with nothing there still stops the call before any file is read", {
  good <- writeVariantMzML(tempfile(fileext = ".mzML"),
                           list(variantSpectrum(cbind(c(100, 200), c(1, 2)), rt = 1)))
  gone <- file.path(tempfile(), "gone.mzML")
  expect_error(extractTraces(c(gone, good), 100, da = 0.5),
               "names 1 file that does not exist: \"[^\"]*gone\\.mzML\"")
  kept <- suppressWarnings(extractTraces(c(gone, good), 100, da = 0.5, onError = "continue"))
  expect_identical(attr(kept, "failures")$message, "the file does not exist")
})

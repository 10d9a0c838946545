# Traces from mass spectrometry files, and from large lists of spectra in
# chunks, run as futures under whatever plan the user has set.
#
# The work of one file (read it, extract its traces) and of one chunk of an
# in-memory list is a function of this namespace that is handed its own path or
# chunk as its only data: a function of a namespace travels to a worker as a
# reference to the namespace, so nothing of the caller's frame, and in
# particular not the whole input, goes with it. Each file and chunk is one
# future; the results are joined in input order, so every plan, worker count
# and chunk size gives the same object.

# The file reading options that extractTraces() passes on through `...`.
readOptionNames <- c("centroided", "massRange", "minIntensity", "reader",
                     "importArgs")

# The size of file after which a full garbage collection runs; see
# fileTask().
collectAfterBytes <- 32 * 2^20

# Small files are read several to a future, up to this many bytes of them:
# a future costs tens of milliseconds however little it does, more than
# reading a small file.
groupBytes <- 2^20

#' Reading mass spectrometry files
#'
#' How [extractTraces()] reads the files it is given as a character vector of
#' paths, and the options that control the reading. Each file is read, its
#' traces extracted and its spectra dropped before the next file is taken,
#' so memory holds one file's spectra plus the traces of the files done.
#'
#' @section Readers:
#' - mzML (`.mzML`): `RaMS::grabMSdata()`, the MS1 spectra with their scan
#'   start times. A file whose spectra carry no scan start time (RaMS then
#'   cannot pair peaks with spectra) is read with MALDIquantForeign instead,
#'   its retention times `NA`.
#' - mzXML, imzML and every other format that `MALDIquantForeign::import()`
#'   reads (tab, csv, Bruker fid, Ciphergen XML, Analyze 7.5, netCDF, msd,
#'   compressed archives of these): `MALDIquantForeign::import()`. mzXML and
#'   netCDF keep their retention times, imzML its pixel coordinates.
#'
#' mzXML goes to MALDIquantForeign because it reads the retention times in
#' seconds exactly as written and reads files whose spectra all have the same
#' number of peaks, which RaMS 1.4 cannot.
#'
#' Retention times are in seconds whatever the reader: RaMS's minutes are
#' multiplied by 60. An mzML file that stores its scan start times in
#' minutes, as converters commonly write them, gives exactly the file's
#' value times 60; one that stores seconds passes through RaMS's minutes and
#' may differ from the file's value in the last binary digit.
#'
#' RaMS reads MS1 spectra only, takes a spectrum to be the peaks of one scan
#' start time, and leaves out spectra without peaks. It takes the binary
#' encoding (precision, compression) of the first spectrum for all of them.
#'
#' The readers are suggested packages, needed only for the formats they
#' read; the error names the one that is missing.
#'
#' @section Options:
#' These are given to [extractTraces()] by name, after its own arguments:
#' - `centroided` `logical(1)`: whether the spectra are centroided (peaks)
#'   or profile data, passed to `MALDIquantForeign::import()`. The default
#'   `NA` takes the file's word for it without MALDIquantForeign's warning.
#'   Either way every data point is kept, so the traces are the same; what
#'   differs is whether a profile spectrum's points are read as peaks.
#' - `massRange` `numeric(2)`: only points with m/z inside this inclusive
#'   range are read (default `c(0, Inf)`).
#' - `minIntensity` `numeric(1)`: only points with at least this intensity
#'   are read (default `0`, which drops negative intensities).
#' - `reader` `character(1)`: `"auto"` (the readers above), `"RaMS"` (mzML
#'   files only, without falling back) or `"MALDIquantForeign"` (every
#'   format, mzML without retention times).
#' - `importArgs` `list`: further named arguments passed to the reader as
#'   they are: to `MALDIquantForeign::import()`, for example `coordinates`
#'   (the imzML pixels to read) or `excludePattern`; to `RaMS::grabMSdata()`,
#'   for example `rtrange` (in minutes, RaMS's unit) or `prefilter`.
#'   MALDIquantForeign keeps empty spectra unless `importArgs` says
#'   `removeEmptySpectra = TRUE`. The names are checked against the
#'   reader's arguments before any file is read (where the reader's
#'   importer passes on further arguments of its own, those are not known
#'   and go unchecked).
#'
#' @section Several files:
#' The result is one traces object for all files: the rows of its matrices
#' are the spectra of the first file, then of the second, and so on, and its
#' spectra table has a `sample` column with the file's name: a path's name
#' in the vector when it has one (`c(ctrl = a, b)` names the first "ctrl");
#' for the unnamed paths their file names, or the paths as given when file
#' names would repeat. `spectrum` is the position of the
#' spectrum within its file. One object keeps the targets once, subsets by
#' sample with `[` (`x[x$spectra$sample == "a.mzML", ]`), and gives one long
#' data frame with `as.data.frame()`; `plot()` draws each target in a panel
#' of its own with one trace per sample.
#'
#' @section Failures:
#' A path that does not exist stops the call before any file is read, and so
#' does a directory, whatever `onError` says: give the files in it, for
#' example `list.files("runs", "\\.mzML$", full.names = TRUE)`. So do names
#' in `importArgs` that the reader of a file does not take. A file that
#' cannot be read does not stop the others: with `onError = "stop"` (the
#' default) the call ends, after the other files are done, with an error of
#' class `quelvarineFileError` that names the files (the first few, with
#' their reasons, and a count of the rest), lists them all in its `failures`
#' element (a data frame of `file` and `message`) and holds the traces of
#' every file that was read in its `traces` element, so nothing extracted is
#' lost. With `onError = "continue"` the result holds the files that were
#' read, a warning names those that were not, and the attribute `"failures"`
#' of the result lists them. Missing paths are then reported with the other
#' failures.
#'
#' A worker that dies while it reads a file (it crashed, ran out of memory or
#' was killed) fails that file in the same way, with a message that says so;
#' the other files are kept (small files that shared its future are read
#' again, each in a future of its own). The plan's workers are then
#' started anew, by setting the same plan again, and the remaining files are
#' read on them, so that later calls under the plan work too.
#'
#' @section Parallel runs and progress:
#' Files, and chunks of a list of spectra (see `chunkSize`), are one future
#' each (small files, below 1 MB, several to a future up to that size, as
#' long as each worker gets four futures or more), no more at a time than
#' the plan has workers, under the plan the user
#' has set with `future::plan()`; the package never sets one of its own (it
#' only sets the same plan again after a worker died). Each worker receives
#' only its own path or chunk and the targets. The result is `identical()`
#' for every plan, number of workers and chunk size. Workers need Quelvarine
#' and the readers installed.
#'
#' Progress is reported through progressr, one step per file or chunk; it is
#' silent unless a handler is enabled, for example with
#' `progressr::handlers(global = TRUE)` or around one call with
#' `progressr::with_progress()`.
#'
#' @name readingFiles
#' @return No value: this page documents the reading done by
#'   [extractTraces()].
#' @seealso [extractTraces()]
#' @examplesIf requireNamespace("MALDIquantForeign", quietly = TRUE) && requireNamespace("future", quietly = TRUE)
#' files <- system.file("exampledata", c("tiny_continuous.imzML", "csv1.csv"),
#'                      package = "MALDIquantForeign")
#' traces <- extractTraces(files, mz = c(2, 4), da = 0.1)
#' head(as.data.frame(traces))
#' \dontrun{
#' # Several files in parallel, with a progress bar:
#' future::plan(future::multisession, workers = 4)
#' progressr::with_progress(
#'   traces <- extractTraces(list.files("runs", "\\.mzML$", full.names = TRUE),
#'                           mz = c(caffeine = 195.0877), ppm = 10)
#' )
#' plot(traces)
#' }
NULL

#' @rdname extractTraces
#' @param chunkSize `NULL` or `numeric(1)`, a whole number: for a list of
#'   spectra in memory, the number of spectra per chunk, each chunk a future
#'   under the plan set with `future::plan()`. `NULL` shares the spectra
#'   evenly among the plan's workers, which under the default sequential
#'   plan (and under a plan without a limit on its workers, such as a
#'   batch scheduler's) is one call as without chunks. Files are shared out
#'   among the futures by their sizes, so it is not given with them. The result is `identical()`
#'   whatever the chunk size, plan and number of workers (see
#'   [readingFiles]).
#' @param onError `character(1)`, for files only: `"stop"` ends the call
#'   with an error naming the files that could not be read, after the others
#'   are done, and the error holds their traces; `"continue"` returns the
#'   traces of the files that were read and warns about the others (see
#'   [readingFiles]). It is refused with spectra in memory.
#' @param ... For files, the reading options `centroided`, `massRange`,
#'   `minIntensity`, `reader` and `importArgs`, by name (see
#'   [readingFiles]).
#' @name extractTraces
NULL

# Extracts the traces of every file in `paths`. `targets` holds the
# arguments of extractTraces() that describe the targets (mz, ppm, da,
# mzRange, rtRange, method, missing), checked by the caller; `read` the
# reading options given in its `...`.
extractFromFiles <- function(paths, targets, rt = NULL, chunkSize = NULL,
                             onError = c("stop", "continue"), read = list(),
                             call = sys.call(-1L)) {
  if (!is.null(rt)) {
    abortArgument(
      "`rt` must not be given with file paths: retention times are read from the files.",
      call)
  }
  if (!is.null(chunkSize)) {
    abortArgument(
      "`chunkSize` splits a list of spectra in memory; files are shared out among the futures by their sizes, so leave it out.",
      call)
  }
  onError <- matchChoice(onError, "onError", c("stop", "continue"), call)
  samples <- checkPaths(paths, call)
  read <- checkReadOptions(read, call)
  checkImportArgs(paths, read, call)
  needPackage("future", "to read files", call)

  missingFile <- !file.exists(paths)
  if (any(missingFile) && onError == "stop") {
    gone <- paths[missingFile]
    abortArgument(sprintf(
      "`spectra` names %s that do%s not exist: %s. Check the path%s, or give `onError = \"continue\"` to read the other files.",
      plural(length(gone), "file"), if (length(gone) == 1L) "es" else "",
      quoteList(gone), if (length(gone) == 1L) "" else "s"), call)
  }

  todo <- which(!missingFile)
  files <- lapply(todo, function(i) c(path = paths[[i]], sample = samples[[i]]))
  results <- runTasks(files, fileGroups(file.size(paths[todo])), fileTask,
                      list(targets = targets, read = read))
  lost <- attr(results, "failed")
  reasons <- vapply(seq_along(results), function(k) {
    if (lost[k]) {
      futureFailure(results[[k]])
    } else if (is.null(results[[k]]$error)) {
      NA_character_
    } else {
      results[[k]]$error
    }
  }, "")
  failed <- !is.na(reasons)
  failures <- data.frame(
    file = c(paths[missingFile], paths[todo][failed]),
    message = c(rep("the file does not exist", sum(missingFile)),
                reasons[failed]),
    stringsAsFactors = FALSE
  )
  order <- order(match(failures$file, paths))
  failures <- failures[order, , drop = FALSE]
  rownames(failures) <- NULL

  done <- lapply(results[!failed], `[[`, "traces")
  traces <- if (length(done) > 0L) combineSamples(done) else NULL
  if (nrow(failures) == 0L) {
    return(traces)
  }
  summary <- failureSummary(failures, length(paths))
  if (is.null(traces) || onError == "stop") {
    kept <- if (is.null(traces)) {
      "No file was read"
    } else {
      sprintf("The traces of the %s that %s read are in the error's `traces` element",
              plural(length(done), "file"),
              if (length(done) == 1L) "was" else "were")
    }
    listed <- if (nrow(failures) > summary$shown) {
      "; the error's `failures` element lists every file that could not be read, with the reason."
    } else {
      "."
    }
    stop(structure(class = c("quelvarineFileError", "error", "condition"),
                   list(message = paste0(summary$text, ". ", kept, listed),
                        call = call, failures = failures, traces = traces)))
  }
  attr(traces, "failures") <- failures
  listed <- if (nrow(failures) > summary$shown) {
    "; the `failures` attribute of the result lists every one, with the reason."
  } else {
    "."
  }
  warning(structure(class = c("quelvarineFileWarning", "warning", "condition"),
                    list(message = paste0(summary$text, ". They are left out",
                                          listed),
                         call = call, failures = failures)))
  traces
}

# The start of a failure message: the count, and the first few files with
# their reasons, each reason cut short, so that the message keeps well within
# the 1000 characters that R prints of it (the default `warning.length`) and
# its closing note, which says where the rest are, is never cut off.
failureSummary <- function(failures, nFiles, most = 3L, width = 200L,
                           budget = 600L) {
  reasons <- failures$message
  long <- nchar(reasons) > width
  reasons[long] <- paste0(substr(reasons[long], 1L, width - 3L), "...")
  items <- paste0(failures$file, " (", reasons, ")")
  shown <- max(1L, min(most, sum(cumsum(nchar(items) + 2L) <= budget)))
  text <- sprintf("%s of %d could not be read: %s",
                  plural(nrow(failures), "file"), nFiles,
                  paste(items[seq_len(shown)], collapse = "; "))
  if (nrow(failures) > shown) {
    text <- sprintf("%s; and %d more", text, nrow(failures) - shown)
  }
  list(text = text, shown = shown)
}

# Extracts the traces of a normalised input (spectraInput()'s list of peak
# matrices and spectra table) in chunks of `chunkSize` spectra, each chunk a
# future. With no chunk size, the spectra are shared out evenly among the
# plan's workers.
extractInChunks <- function(input, targets, chunkSize = NULL,
                            call = sys.call(-1L)) {
  n <- length(input$peaks)
  chunkSize <- resolveChunkSize(chunkSize, n, call)
  needPackage("future", "to extract in chunks", call)
  starts <- seq.int(1L, max(n, 1L), by = chunkSize)
  # Retention times matter only to rtRange, which has made sure that every
  # spectrum has one; the spectra table of the result is the input's own.
  rt <- input$spectra$rt
  if (anyNA(rt)) {
    rt <- NULL
  }
  tasks <- lapply(starts, function(start) {
    rows <- seq.int(start, min(n, start + chunkSize - 1L))
    list(peaks = input$peaks[rows], rt = rt[rows])
  })
  parts <- runTasks(tasks, as.list(seq_along(tasks)), chunkTask,
                    list(targets = targets))
  lost <- which(attr(parts, "failed"))
  if (length(lost) > 0L) {
    k <- lost[1]
    if (!inherits(parts[[k]], "FutureError")) {
      stop(parts[[k]])
    }
    # A chunk in memory has no file to be reported against: the run ends,
    # in words of our own. runTasks() has started the plan's workers anew.
    abortArgument(sprintf(
      "`spectra` could not be extracted in chunks: the worker extracting spectra %d to %d (chunk %d of %d) died or stopped answering before it was done (%s). The plan's workers have been started anew: run the call again, with a smaller `chunkSize` if the worker ran out of memory.",
      starts[k], min(n, starts[k] + chunkSize - 1L), k, length(starts),
      futureFirstSentence(parts[[k]])), call)
  }
  traces <- parts[[1]]
  traces$intensity <- do.call(rbind, lapply(parts, `[[`, "intensity"))
  traces$mz <- do.call(rbind, lapply(parts, `[[`, "mz"))
  traces$spectra <- input$spectra
  traces
}

# The chunk size: a whole number of spectra; by default the spectra shared
# evenly among the workers of the current plan (all of them in one chunk
# under the sequential plan, or when future is not loaded). A plan without a
# limit on its workers (a batch scheduler) gets no chunks unless asked.
resolveChunkSize <- function(chunkSize, n, call) {
  if (is.null(chunkSize)) {
    workers <- if (isNamespaceLoaded("future")) future::nbrOfWorkers() else 1L
    if (!is.finite(workers)) {
      workers <- 1L
    }
    return(max(1L, as.integer(ceiling(n / max(1, workers)))))
  }
  checkChunkSize(chunkSize, call)
  as.integer(min(chunkSize, max(n, 1L)))
}

checkChunkSize <- function(chunkSize, call) {
  if (!isPlainNumeric(chunkSize) || length(chunkSize) != 1L ||
      is.na(chunkSize) || chunkSize < 1 || chunkSize != round(chunkSize)) {
    abortArgument(sprintf(
      "`chunkSize` must be one whole number of spectra, at least 1, not %s.",
      describeScalar(chunkSize)), call)
  }
  invisible(chunkSize)
}

# Whether a list of `n` spectra is split into chunks: when a chunk size
# smaller than `n` is given, or the plan has more than one worker.
useChunks <- function(chunkSize, n, call) {
  resolveChunkSize(chunkSize, n, call) < n
}

# Consecutive files, as index vectors, a future each: a file of at least
# groupBytes alone, smaller ones together up to that size, and no more files
# to a group than keeps four groups per worker, so that the work is still
# shared out evenly. (A size that is not known counts as large.)
fileGroups <- function(sizes) {
  n <- length(sizes)
  workers <- future::nbrOfWorkers()
  most <- if (is.finite(workers)) max(1L, ceiling(n / (4 * workers))) else 1L
  sizes[is.na(sizes)] <- groupBytes
  groups <- list()
  start <- 1L
  while (start <= n) {
    end <- start
    total <- sizes[start]
    while (end < n && end - start + 1L < most &&
           total + sizes[end + 1L] <= groupBytes) {
      end <- end + 1L
      total <- total + sizes[end]
    }
    groups[[length(groups) + 1L]] <- seq.int(start, end)
    start <- end + 1L
  }
  groups
}

# One future per group of items under the user's plan, no more at a time
# than the plan has workers, so that launching one never waits on the
# others. `task(items, shared, progress)` gives a list with one result per
# item; each is put in its item's place, so the order in which the futures
# resolve does not matter. `shared` holds the arguments that every future
# gets; they are small (targets and options). Progress is one step per item.
# No random numbers are drawn, but the native routine brackets each call in
# R's random-number scope, which creates .Random.seed in a fresh worker;
# seed = NULL leaves that unchecked.
#
# A future that fails (its worker died, or could not be reached) does not
# take the others' values with it: its items get the condition in place of a
# result, and the attribute "failed" of the result marks them. After a
# worker has died no future is launched until the running ones are
# collected, as the dead worker would take the next; then the plan's workers
# are started anew and the remaining groups run on them, the items of a
# group that died each in a future of its own, so that only the item that
# was being worked on is lost. An item whose launch fails on the fresh
# workers too is failed, so that a plan that cannot be mended ends the call
# rather than loop; the plan is left with workers that are all alive.
runTasks <- function(items, groups, task, shared) {
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(items))
  }
  results <- vector("list", length(items))
  failed <- logical(length(items))
  fail <- function(group, condition) {
    results[group] <<- list(condition)
    failed[group] <<- TRUE
    # The dead worker never reported these steps.
    if (!is.null(progress) && any(!quiet[group])) {
      progress(amount = sum(!quiet[group]))
    }
  }
  # An item read again after its future died reports no progress: it did
  # before.
  launch <- function(group, quiet) {
    future::future(
      task(items, shared, progress),
      globals = list(task = task, items = items[group], shared = shared,
                     progress = if (!quiet) progress),
      packages = "Quelvarine", seed = NULL,
      label = sprintf("quelvarine-%d", group[1]))
  }
  workers <- future::nbrOfWorkers()
  limit <- max(1L, if (is.finite(workers)) workers else length(groups))
  queue <- groups
  quiet <- logical(length(items))
  tried <- logical(length(items))
  running <- list()
  at <- list()
  reported <- integer()
  broken <- FALSE
  # The steps a future has reported, which its worker sends as it goes.
  counting <- function(k, expr) {
    withCallingHandlers(expr, progression = function(p) {
      if (identical(p$type, "update")) {
        reported[k] <<- reported[k] + p$amount
      }
    })
  }
  while (length(queue) > 0L || length(running) > 0L) {
    while (!broken && length(queue) > 0L && length(running) < limit) {
      group <- queue[[1L]]
      queue <- queue[-1L]
      launched <- tryCatch(launch(group, all(quiet[group])),
                           FutureError = identity)
      if (inherits(launched, "FutureError")) {
        broken <- TRUE
        if (all(tried[group])) {
          fail(group, launched)
        } else {
          tried[group] <- TRUE
          queue <- c(list(group), queue)
        }
        break
      }
      tried[group] <- TRUE
      running[[length(running) + 1L]] <- launched
      at[[length(at) + 1L]] <- group
      reported[length(reported) + 1L] <- 0L
    }
    if (length(running) == 0L) {
      if (broken && length(queue) > 0L) {
        restarted <- restartWorkers()
        broken <- FALSE
        if (!is.null(restarted)) {
          for (group in queue) fail(group, restarted)
          queue <- list()
        }
      }
      next
    }
    ready <- vapply(seq_along(running), function(k) {
      isTRUE(tryCatch(counting(k, future::resolved(running[[k]])),
                      FutureError = function(e) TRUE))
    }, logical(1))
    for (k in which(ready)) {
      group <- at[[k]]
      value <- tryCatch(counting(k, future::value(running[[k]])),
                        error = identity)
      if (inherits(value, "FutureError")) {
        broken <- TRUE
        if (length(group) > 1L) {
          # Items are worked on in order: those that reported are done, and
          # one of the others was being worked on when the worker died.
          # Each is read again on its own; the one that kills its worker
          # again is then failed alone.
          done <- group[seq_len(if (quiet[group[1]]) 0L else
                                  min(reported[k], length(group)))]
          quiet[done] <- TRUE
          queue <- c(queue, as.list(group))
        } else {
          fail(group, value)
        }
      } else if (inherits(value, "error")) {
        fail(group, value)
      } else {
        results[group] <- value
      }
    }
    running <- running[!ready]
    at <- at[!ready]
    reported <- reported[!ready]
    if (!any(ready)) {
      # resolved() does not wait: without a pause the loop would take a
      # core from the workers while they read.
      Sys.sleep(pollSeconds)
    }
  }
  if (broken) {
    restartWorkers()
  }
  attr(results, "failed") <- failed
  results
}

# How long runTasks() waits before it asks the running futures again: short
# beside the reading of a file, long beside the asking.
pollSeconds <- 0.01

# Sets the current plan again, which stops its workers and starts new ones.
# A plan whose workers cannot be started gives the error, as the reason of
# the files left to read.
restartWorkers <- function() {
  stack <- future::plan("list")
  tryCatch({
    future::plan(stack)
    NULL
  }, error = function(e) {
    simpleError(paste(
      "the plan's workers could not be started again after one died:",
      conditionMessage(e)))
  })
}

# What a failed future is reported as: a worker lost, or the future's own
# error. The first sentence of future's message names the worker and its
# process id; the rest is its diagnosis of the future's globals.
futureFailure <- function(condition) {
  message <- conditionMessage(condition)
  if (!inherits(condition, "FutureError")) {
    return(message)
  }
  sprintf("the worker reading it died or stopped answering before it was done (%s)",
          futureFirstSentence(condition))
}

futureFirstSentence <- function(condition) {
  sub("^(.*?[^.]{2})\\. .*$", "\\1", conditionMessage(condition),
      perl = TRUE)
}

# Reads each file of a group and extracts its traces; a failure is
# returned, not raised, so that one bad file does not take the others'
# results with it. Memory holds one file at a time: after a large file, its
# spectra and what the reader made of it (libxml's documents among them,
# which R's heap does not count) are collected before the next file is read.
# After a small one R collects when it needs to: a full collection costs
# more than reading it.
fileTask <- function(files, shared, progress) {
  lapply(files, function(file) {
    result <- tryCatch(
      list(traces = fileTraces(file, shared), error = NULL),
      error = function(e) list(traces = NULL, error = conditionMessage(e))
    )
    if (isTRUE(file.size(file[["path"]]) >= collectAfterBytes)) {
      invisible(gc(verbose = FALSE))
    }
    if (!is.null(progress)) {
      progress(message = file[["sample"]])
    }
    result
  })
}

fileTraces <- function(task, shared) {
  input <- readSpectraFile(task[["path"]], shared$read)
  traces <- extractInput(input$peaks, input$spectra$rt, shared$targets)
  spectra <- input$spectra
  spectra$sample <- rep.int(task[["sample"]], nrow(spectra))
  traces$spectra <- spectra
  traces
}

chunkTask <- function(chunks, shared, progress) {
  lapply(chunks, function(chunk) {
    traces <- extractInput(chunk$peaks, chunk$rt, shared$targets)
    if (!is.null(progress)) {
      progress()
    }
    traces
  })
}

# extractTraces() on peak matrices, as one chunk. A file's spectra without a
# retention time are an error only when rtRange needs them.
extractInput <- function(peaks, rt, targets) {
  if (anyNA(rt)) {
    unknown <- which(is.na(rt))
    if (!is.null(targets$rtRange)) {
      stop(sprintf(
        "`rtRange` needs the retention time of every spectrum, but %s",
        if (length(unknown) == length(rt)) "the file has none"
        else sprintf("spectrum %d of the file has none", unknown[1])),
        call. = FALSE)
    }
    rt <- NULL
  }
  extractTraces(peaks, mz = targets$mz, ppm = targets$ppm, da = targets$da,
                mzRange = targets$mzRange, rt = rt, rtRange = targets$rtRange,
                method = targets$method, missing = targets$missing,
                chunkSize = max(1L, length(peaks)))
}

# Joins the traces of several files: the targets are the same for all, the
# spectra follow one another. Spectra-table columns that only some files have
# (pixel coordinates) are NA for the others.
combineSamples <- function(parts) {
  traces <- parts[[1]]
  traces$intensity <- do.call(rbind, lapply(parts, `[[`, "intensity"))
  traces$mz <- do.call(rbind, lapply(parts, `[[`, "mz"))
  tables <- lapply(parts, `[[`, "spectra")
  columns <- unique(unlist(lapply(tables, names)))
  columns <- c(setdiff(columns, "sample"), "sample")
  tables <- lapply(tables, function(table) {
    for (column in setdiff(columns, names(table))) {
      table[[column]] <- if (column %in% c("x", "y")) NA_integer_ else NA
    }
    table[columns]
  })
  spectra <- do.call(rbind, tables)
  rownames(spectra) <- NULL
  traces$spectra <- spectra
  traces
}

# Sample names: a path's name when it has one; for the unnamed paths the file
# names, or (when these would repeat) the paths as given; they must be
# unique. A directory is refused: the readers would take every file in it as
# one sample.
checkPaths <- function(paths, call) {
  if (length(paths) == 0L) {
    abortArgument("`spectra` must name at least one file, not none.", call)
  }
  bad <- which(is.na(paths) | !nzchar(paths))
  if (length(bad) > 0L) {
    abortArgument(sprintf(
      "`spectra` must hold file paths, but element %d is %s.", bad[1],
      if (is.na(paths[bad[1]])) "NA" else "empty"), call)
  }
  directories <- paths[dir.exists(paths)]
  if (length(directories) > 0L) {
    abortArgument(sprintf(
      "`spectra` must name files, but %s %s a directory. Give the files in it, for example %s.",
      quoteList(directories), if (length(directories) == 1L) "is" else "are",
      listFilesCall(directories[1])), call)
  }
  samples <- names(paths)
  if (is.null(samples)) {
    samples <- character(length(paths))
  }
  unnamed <- is.na(samples) | !nzchar(samples)
  samples[unnamed] <- basename(paths[unnamed])
  if (anyDuplicated(samples)) {
    samples[unnamed] <- paths[unnamed]
  }
  repeated <- samples[duplicated(samples)]
  if (length(repeated) > 0L) {
    abortArgument(sprintf(
      "`spectra` must name each file once, but %s is given more than once.",
      quoteList(unique(repeated))), call)
  }
  # The same file under two spellings (a "./" in one, a link) would be
  # read twice, as two samples.
  existing <- which(file.exists(paths))
  real <- normalizePath(paths[existing], mustWork = FALSE)
  twice <- anyDuplicated(real)
  if (twice > 0L) {
    abortArgument(sprintf(
      "`spectra` must name each file once, but %s and %s are the same file; give it once.",
      encodeString(paths[existing[match(real[twice], real)]], quote = "\""),
      encodeString(paths[existing[twice]], quote = "\"")), call)
  }
  unname(samples)
}

# The list.files() call that gives the files of `directory` with the
# extension most of them have (mzML when none has one).
listFilesCall <- function(directory) {
  files <- list.files(directory)
  files <- files[!dir.exists(file.path(directory, files))]
  extensions <- sub("^.*\\.", "", files[grepl(".\\.[[:alnum:]]+$", files)])
  extension <- if (length(extensions) > 0L) {
    names(which.max(table(extensions)))
  } else {
    "mzML"
  }
  sprintf("list.files(%s, \"\\\\.%s$\", full.names = TRUE)",
          deparse(directory), extension)
}

checkReadOptions <- function(read, call) {
  unknown <- setdiff(names(read), readOptionNames)
  if (length(read) > 0L && (is.null(names(read)) || any(!nzchar(names(read))))) {
    abortArgument(sprintf(
      "Arguments after the targets must be named file reading options (%s); an unnamed one was given.",
      paste0("`", readOptionNames, "`", collapse = ", ")), call)
  }
  if (length(unknown) > 0L) {
    abortArgument(sprintf(
      "%s is not an argument of extractTraces() nor a file reading option; the options are %s.",
      paste0("`", unknown[1], "`"),
      paste0("`", readOptionNames, "`", collapse = ", ")), call)
  }
  options <- list(centroided = NA, massRange = c(0, Inf), minIntensity = 0,
                  reader = "auto", importArgs = list())
  options[names(read)] <- read

  centroided <- options$centroided
  if (!is.logical(centroided) || length(centroided) != 1L) {
    abortArgument(sprintf(
      "`centroided` must be TRUE (peaks), FALSE (profile) or NA (as the file says), not %s.",
      describeScalar(centroided)), call)
  }
  massRange <- options$massRange
  if (!isPlainNumeric(massRange) || length(massRange) != 2L ||
      anyNA(massRange) || massRange[1] > massRange[2]) {
    abortArgument(sprintf(
      "`massRange` must be two numbers, lower then upper m/z, not %s.",
      describeScalar(massRange)), call)
  }
  minIntensity <- options$minIntensity
  if (!isPlainNumeric(minIntensity) || length(minIntensity) != 1L ||
      is.na(minIntensity)) {
    abortArgument(sprintf("`minIntensity` must be one number, not %s.",
                          describeScalar(minIntensity)), call)
  }
  options$reader <- matchChoice(options$reader, "reader",
                                c("auto", "RaMS", "MALDIquantForeign"), call)
  importArgs <- options$importArgs
  if (!is.list(importArgs) || is.object(importArgs) ||
      (length(importArgs) > 0L &&
       (is.null(names(importArgs)) || any(!nzchar(names(importArgs)))))) {
    abortArgument(sprintf(
      "`importArgs` must be a list of named arguments for the reader, not %s.",
      describeValue(importArgs)), call)
  }
  options
}

# The names in `importArgs` must be arguments of the reader of every file,
# or each file would fail alike ("unused argument"). A reader is known from
# the file's name: RaMS::grabMSdata() for mzML (unless MALDIquantForeign is
# asked for), else MALDIquantForeign::import() with the importer of the
# file's type. An importer that passes on `...`, a file whose type shows only
# once it is unpacked, and a reader that is not installed here are left to
# the reading.
checkImportArgs <- function(paths, read, call) {
  given <- names(read$importArgs)
  if (length(given) == 0L) {
    return(invisible())
  }
  readers <- vapply(paths, readerOf, "", read = read, USE.NAMES = FALSE)
  for (reader in unique(readers[!is.na(readers)])) {
    accepted <- readerArguments(reader)
    unknown <- setdiff(given, accepted)
    if (!is.null(accepted) && length(unknown) > 0L) {
      file <- paths[match(reader, readers)]
      abortArgument(sprintf(
        "`importArgs` holds %s, which %s does not take, the reader of \"%s\"; it takes %s.",
        paste0("`", unknown, "`", collapse = ", "), readerCaption(reader),
        file, paste0("`", accepted, "`", collapse = ", ")), call)
    }
  }
  invisible()
}

# "RaMS", or "MALDIquantForeign:" and the file type MALDIquantForeign reads
# the file as, or NA when that is not known from its name.
readerOf <- function(path, read) {
  if (grepl("\\.mzML$", path, ignore.case = TRUE) &&
      read$reader != "MALDIquantForeign") {
    return("RaMS")
  }
  formats <- tryCatch(
    utils::getFromNamespace("importFormats", "MALDIquantForeign"),
    error = function(e) NULL)
  if (is.null(formats)) {
    return(NA_character_)
  }
  type <- read$importArgs$type
  index <- if (is.character(type) && length(type) == 1L && type != "auto") {
    pmatch(tolower(type), formats$type)
  } else {
    which(vapply(formats$pattern, grepl, NA, x = basename(path),
                 ignore.case = TRUE))[1]
  }
  if (is.na(index)) NA_character_ else paste0("MALDIquantForeign:", formats$type[index])
}

# The arguments `importArgs` may give to a reader, or NULL when any may go.
readerArguments <- function(reader) {
  if (reader == "RaMS") {
    if (!requireNamespace("RaMS", quietly = TRUE)) {
      return(NULL)
    }
    return(setdiff(names(formals(RaMS::grabMSdata)), c("files", "grab_what")))
  }
  if (!requireNamespace("MALDIquantForeign", quietly = TRUE)) {
    return(NULL)
  }
  formats <- utils::getFromNamespace("importFormats", "MALDIquantForeign")
  type <- sub("^MALDIquantForeign:", "", reader)
  importer <- tryCatch(
    utils::getFromNamespace(formats$handler[formats$type == type][1],
                            "MALDIquantForeign"),
    error = function(e) NULL)
  if (!is.function(importer)) {
    return(NULL)
  }
  accepted <- names(formals(importer))
  if ("..." %in% accepted) {
    # The text importers pass the rest on to read.table(), all but the
    # arguments they set themselves.
    if (!type %in% c("txt", "tab", "csv")) {
      return(NULL)
    }
    accepted <- c(accepted, setdiff(names(formals(utils::read.table)),
                                    c("text", "stringsAsFactors")))
  }
  setdiff(unique(c(names(formals(MALDIquantForeign::import)), accepted)),
          c("path", "file", "..."))
}

readerCaption <- function(reader) {
  if (reader == "RaMS") {
    return("RaMS::grabMSdata()")
  }
  sprintf("MALDIquantForeign::import() for type \"%s\"",
          sub("^MALDIquantForeign:", "", reader))
}

# Reading options, and `onError` (whether `onError` was given), belong to
# files; given with spectra in memory they would be ignored, so they are
# refused.
checkNoReadOptions <- function(read, call, onError = FALSE) {
  if (onError) {
    abortArgument(
      "`onError` says what to do with files that cannot be read; it applies only when `spectra` holds file paths, so leave it out for spectra in memory.",
      call)
  }
  if (length(read) == 0L) {
    return(invisible())
  }
  given <- names(read)
  if (is.null(given) || !nzchar(given[1])) {
    abortArgument(
      "extractTraces() takes no unnamed arguments after `onError`.", call)
  }
  if (given[1] %in% readOptionNames) {
    abortArgument(sprintf(
      "`%s` is a file reading option; it applies only when `spectra` holds file paths.",
      given[1]), call)
  }
  abortArgument(sprintf("`%s` is not an argument of extractTraces().",
                        given[1]), call)
}

# A value in a message: short vectors as they print, the rest described.
describeScalar <- function(x) {
  if ((is.atomic(x) && !is.object(x)) && length(x) >= 1L && length(x) <= 3L) {
    return(paste(deparse(x, width.cutoff = 60L), collapse = ""))
  }
  describeValue(x)
}

plural <- function(n, word) {
  sprintf("%d %s%s", n, word, if (n == 1L) "" else "s")
}

quoteList <- function(x, most = 5L) {
  shown <- paste0("\"", x[seq_len(min(most, length(x)))], "\"", collapse = ", ")
  if (length(x) > most) {
    shown <- sprintf("%s and %d more", shown, length(x) - most)
  }
  shown
}

needPackage <- function(package, purpose, call) {
  if (!requireNamespace(package, quietly = TRUE)) {
    stop(simpleError(sprintf(
      "The package %s is needed %s but is not installed; install it with install.packages(\"%s\").",
      package, purpose, package), call))
  }
}

# One file into the shape of spectraInput(): a list of peak matrices (m/z,
# intensity) and a spectra table with `spectrum`, `rt` (seconds, NA when the
# file has none) and, for imaging files, the pixel coordinates `x` and `y`.
readSpectraFile <- function(path, options) {
  mzML <- grepl("\\.mzML$", path, ignore.case = TRUE)
  if (options$reader == "RaMS" && !mzML) {
    stop("the reader RaMS reads mzML files only; give reader = \"auto\" for this file",
         call. = FALSE)
  }
  if (mzML && options$reader != "MALDIquantForeign") {
    input <- readWithRaMS(path, options)
    if (!is.null(input)) {
      return(input)
    }
    if (options$reader == "RaMS") {
      stop("RaMS found no scan start times to pair the peaks with their spectra",
           call. = FALSE)
    }
  }
  readWithMALDIquantForeign(path, options)
}

# mzML through RaMS. Returns NULL when RaMS cannot pair the peaks with
# retention times: it then warns about recycled columns or gives NA times,
# and its peaks cannot be trusted.
readWithRaMS <- function(path, options) {
  needPackage("RaMS", "to read mzML files", NULL)
  arguments <- list(files = path, grab_what = "MS1", verbosity = 0)
  arguments[names(options$importArgs)] <- options$importArgs
  unpaired <- FALSE
  table <- withCallingHandlers(
    do.call(RaMS::grabMSdata, arguments)$MS1,
    warning = function(w) {
      unpaired <<- TRUE
      invokeRestart("muffleWarning")
    }
  )
  rt <- table$rt
  # Without scan start times RaMS warns, gives NA times or, with newer
  # data.table, an empty table; none of these can be told from the others
  # by what it returns, so an empty table is read again by the other reader.
  if (unpaired || anyNA(rt) || length(rt) == 0L) {
    return(NULL)
  }
  # Rows come spectrum after spectrum; a spectrum is a run of one time. The
  # filter runs once over the whole table, then each spectrum is a slice.
  n <- length(rt)
  first <- if (n > 0L) c(TRUE, rt[-1L] != rt[-n]) else logical()
  id <- cumsum(first)
  nSpectra <- sum(first)
  mz <- table$mz
  intensity <- as.double(table$int)
  keep <- options$massRange[1] <= mz & mz <= options$massRange[2] &
    intensity >= options$minIntensity
  keep <- keep & !is.na(keep)
  if (!all(keep)) {
    mz <- mz[keep]
    intensity <- intensity[keep]
    id <- id[keep]
  }
  counts <- tabulate(id, nSpectra)
  starts <- cumsum(counts) - counts
  peaks <- lapply(seq_len(nSpectra), function(i) {
    rows <- starts[i] + seq_len(counts[i])
    cbind(mz = mz[rows], intensity = intensity[rows])
  })
  list(peaks = peaks,
       spectra = data.frame(spectrum = seq_len(nSpectra),
                            rt = rt[first] * 60))
}

readWithMALDIquantForeign <- function(path, options) {
  needPackage("MALDIquantForeign", "to read this file format", NULL)
  arguments <- list(path = path, verbose = FALSE,
                    centroided = isTRUE(options$centroided),
                    massRange = options$massRange,
                    minIntensity = options$minIntensity,
                    removeEmptySpectra = FALSE)
  arguments[names(options$importArgs)] <- options$importArgs
  asRecorded <- is.na(options$centroided)
  spectra <- withCallingHandlers(
    do.call(MALDIquantForeign::import, arguments),
    warning = function(w) {
      # With centroided = NA the file decides; the warning that its metadata
      # disagree with the default is moot, as every point is kept either way.
      if (asRecorded && grepl("^According to the metadata information",
                              conditionMessage(w))) {
        invokeRestart("muffleWarning")
      }
    }
  )
  peaks <- lapply(spectra, function(s) {
    cbind(mz = MALDIquant::mass(s), intensity = MALDIquant::intensity(s))
  })
  meta <- lapply(spectra, MALDIquant::metaData)
  rt <- vapply(meta, function(m) {
    value <- m$retentionTime
    if (is.numeric(value) && length(value) == 1L) as.double(value) else NA_real_
  }, double(1))
  table <- data.frame(spectrum = seq_along(peaks), rt = rt)
  positions <- lapply(meta, function(m) m$imaging$pos)
  if (length(positions) > 0L && !all(vapply(positions, is.null, logical(1)))) {
    coordinate <- function(axis) {
      vapply(positions, function(p) {
        if (is.null(p) || is.na(p[axis])) NA_integer_ else as.integer(p[[axis]])
      }, integer(1))
    }
    table$x <- coordinate("x")
    table$y <- coordinate("y")
  }
  list(peaks = peaks, spectra = table)
}

# Traces from mass spectrometry files, and from large lists of spectra in
# chunks, run as futures under whatever plan the user has set.
#
# The work of one file (read it, extract its traces) and of one chunk of an
# in-memory list is a function of this namespace that is handed its own path or
# chunk as its only data, with the checked request of extractTraces()
# (traceRequest(): a few values per target, none of the spectra) for the
# core, computeTraces(). A function of a namespace travels to a worker as a
# reference to the namespace, so nothing of the caller's frame, and in
# particular not the whole input, goes with it. Each group of files and each
# chunk is one future; the results are joined in input order, so every plan,
# worker count and chunk size gives the same object. Under the sequential
# plan the same work runs in this session, without future.

# The size of file after which a full garbage collection runs; see
# fileTask().
collectAfterBytes <- 32 * 2^20

# The least work a future carries, so that what a future costs beside its
# work stays small whatever number of workers the plan reports (a batch
# scheduler's plan reports 100, or no limit). On workers that stay up
# (multisession, cluster, multicore, mirai), a future costs about 30 ms
# here (multisession, 2 warm workers, 40 empty futures: 29 ms each;
# bench/bench-runs.R): 16 MB of file is about 65 ms of reading at the native
# reader's 250 MB/s, and 4 million peaks in memory about 130 ms of "sum" over
# 100 targets (31 ms a million). Any other plan (a batch scheduler, where a
# job costs about a second to submit and start, or callr, a fresh R each
# future) gets a gigabyte of file, about 4 s of reading, or 128 million
# peaks, so that it never gets a job per handful of spectra.
futureWork <- list(
  local = list(bytes = 16 * 2^20, peaks = 2^22),
  batch = list(bytes = 2^30, peaks = 2^27)
)

# Whether the workers of `plan` (parallelPlan()) stay up between futures.
# future.batchtools' plans are of class "multiprocess" too, as are
# future.callr's, which start an R for each future.
workersStayUp <- function(plan) {
  inherits(plan, c("multisession", "multicore", "cluster",
                   "mirai_multisession", "mirai_cluster")) &&
    !inherits(plan, "batchtools")
}

# The least work of a future under `plan`, a plan of parallelPlan().
leastWork <- function(plan) {
  if (workersStayUp(plan)) futureWork$local else futureWork$batch
}

# The user's plan when it runs futures outside this session, or NULL under
# the sequential plan. Only future sets a plan, so while its namespace is not
# loaded none can have been set, and asking would load it (40 to 50 ms) for
# nothing; a plan named in the option or the environment variable that
# future reads at its loading is asked of it.
parallelPlan <- function() {
  if (!isNamespaceLoaded("future") &&
      is.null(getOption("future.plan")) &&
      !nzchar(Sys.getenv("R_FUTURE_PLAN"))) {
    return(NULL)
  }
  if (!requireNamespace("future", quietly = TRUE)) {
    return(NULL)
  }
  plan <- future::plan()
  if (inherits(plan, "uniprocess")) NULL else plan
}

# The number of workers of the current plan, as a count or Inf.
planWorkers <- function() {
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  if (length(workers) != 1L || is.na(workers) || workers < 1) 1 else workers
}

# Extracts the traces of every file in `paths` for `request`, the checked
# request of extractTraces() (traceRequest()); `read` holds the reading
# options given in its `...`.
extractFromFiles <- function(paths, request, rt = NULL, chunkSize = NULL,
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

  # A name that a loop of links or a closed directory keeps from being
  # reached, and anything but a regular file, fails as an unreadable file;
  # a name with nothing there stops the call, as a mistyped path.
  checked <- pathProblems(paths)
  missingFile <- checked$missing
  if (any(missingFile) && onError == "stop") {
    gone <- paths[missingFile]
    abortArgument(sprintf(
      "`spectra` names %s that do%s not exist: %s. Check the path%s, or give `onError = \"continue\"` to read the other files.",
      plural(length(gone), "file"), if (length(gone) == 1L) "es" else "",
      quoteList(gone), if (length(gone) == 1L) "" else "s"), call)
  }

  unreadable <- !missingFile & !is.na(checked$problem)
  todo <- which(!missingFile & !unreadable)
  # Workers that stay up keep the working directory they started in, and a
  # worker elsewhere has its own: each is handed the file's absolute path.
  absolute <- normalizePath(paths[todo], mustWork = FALSE)
  files <- lapply(seq_along(todo), function(k) {
    c(path = absolute[[k]], sample = samples[[todo[k]]])
  })
  plan <- parallelPlan()
  results <- runTasks(files, fileGroups(file.size(absolute), plan), fileTask,
                      list(request = request, read = read,
                           here = sessionPlace()),
                      plan)
  lost <- attr(results, "failed")
  reasons <- vapply(seq_along(results), function(k) {
    if (lost[k]) {
      futureFailure(results[[k]], "reading it")
    } else if (is.null(results[[k]]$error)) {
      NA_character_
    } else {
      results[[k]]$error
    }
  }, "")
  failed <- !is.na(reasons)
  failures <- data.frame(
    file = c(paths[missingFile], paths[unreadable], paths[todo][failed]),
    message = c(rep("the file does not exist", sum(missingFile)),
                checked$problem[unreadable], reasons[failed]),
    stringsAsFactors = FALSE
  )
  order <- order(match(failures$file, paths))
  failures <- failures[order, , drop = FALSE]
  rownames(failures) <- NULL

  done <- lapply(results[!failed], `[[`, "traces")
  spans <- vapply(done, function(traces) attr(traces, "rtSpan"), numeric(2))
  contents <- lapply(done, attr, "contents")
  done <- lapply(done, function(traces) {
    attr(traces, "rtSpan") <- NULL
    attr(traces, "contents") <- NULL
    traces
  })
  traces <- if (length(done) > 0L) checkPixelSizes(combineSamples(done), call)
  rtWarned <- !is.null(traces) &&
    warnRtOutside(traces$spectra$rt, request, call,
                  span = rtSpan(as.vector(spans)))
  # When the windows miss the times of every spectrum, the files they leave
  # empty have been named with the times they hold.
  unexplained <- !rtWarned | is.na(spans[1, ])
  warnEmptyFiles(paths[todo][!failed][unexplained], done[unexplained],
                 contents[unexplained], spans[, unexplained, drop = FALSE],
                 read, request, call)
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

# A file read without error but with no spectrum that the reading options
# keep (none of the levels asked for, as a run of MS2 scans only) gives
# empty traces; the warning says which, as an empty result looks like a
# file that holds nothing, and for each (the first few) what it holds and
# what to give instead. `contents` and `spans`: each file's contents
# (fileContents()) and the retention times of its spectra of the levels and
# polarity asked for (a column each).
warnEmptyFiles <- function(files, done, contents, spans, read, request, call,
                           most = 3L) {
  empty <- which(vapply(done, function(traces) nrow(traces$intensity) == 0L,
                        NA))
  if (length(empty) == 0L) {
    return(invisible())
  }
  levels <- read$msLevel
  asked <- paste0("`msLevel` = ", if (is.null(levels)) {
    "NULL"
  } else if (length(levels) == 1L) {
    levels
  } else {
    sprintf("c(%s)", paste(levels, collapse = ", "))
  })
  if (!is.null(read$polarity)) {
    asked <- paste0(asked, ", `polarity` = \"", read$polarity, "\"")
  }
  if (!is.null(read$precursorMz)) {
    asked <- paste0(asked, ", `precursorMz`")
  }
  if (request$rtWindowed) {
    asked <- paste0(asked, ", `rtRange`")
  }
  shown <- utils::head(empty, most)
  reasons <- vapply(shown, function(k) {
    name <- if (length(empty) == 1L) "It" else encodeString(files[k], quote = "\"")
    if (is.null(contents[[k]])) {
      return(paste(name, "holds none of the spectra asked for."))
    }
    emptyFileReason(name, contents[[k]], read, request, spans[, k])
  }, "")
  if (length(empty) > most) {
    reasons <- c(reasons, sprintf("And %d more.", length(empty) - most))
  }
  warning(simpleWarning(sprintf(
    "%s %s no spectrum that the reading options keep (%s): %s; %s empty. %s",
    plural(length(empty), "file"), if (length(empty) == 1L) "has" else "have",
    asked, quoteList(files[empty]),
    if (length(empty) == 1L) "its traces are" else "their traces are",
    paste(reasons, collapse = " ")),
    call))
}

# The start of a failure message: the count, and the first few files with
# their reasons, each reason cut short, so that the message keeps well within
# the 1000 characters that R prints of it (the default `warning.length`) and
# its closing note, which says where the rest are, is never cut off.
failureSummary <- function(failures, nFiles, most = 3L, width = 200L,
                           budget = 600L) {
  reasons <- gsub("\\s+", " ", trimws(failures$message))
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
# matrices and spectra table) for `request` in chunks of `chunkSize`
# spectra, each chunk a future. With no chunk size, the spectra are shared
# out by their peaks (chunkLength()).
extractInChunks <- function(input, request, chunkSize = NULL,
                            call = sys.call(-1L)) {
  n <- length(input$peaks)
  plan <- parallelPlan()
  chunkSize <- resolveChunkSize(chunkSize, input$peaks, plan, call)
  starts <- seq.int(1L, max(n, 1L), by = chunkSize)
  # Each chunk takes its own rows of the spectra table, for the retention
  # times that rtRange reads; the spectra table of the result is the input's
  # own.
  tasks <- lapply(starts, function(start) {
    rows <- seq.int(start, min(n, start + chunkSize - 1L))
    list(peaks = input$peaks[rows],
         spectra = input$spectra[rows, , drop = FALSE])
  })
  parts <- runTasks(tasks, as.list(seq_along(tasks)), chunkTask,
                    list(request = request), plan)
  lost <- which(attr(parts, "failed"))
  if (length(lost) > 0L) {
    k <- lost[1]
    kind <- failureKind(parts[[k]])
    if (kind == "error") {
      stop(parts[[k]])
    }
    # A chunk in memory has no file to be reported against: the run ends,
    # in words of our own.
    what <- sprintf("spectra %d to %d (chunk %d of %d)", starts[k],
                    min(n, starts[k] + chunkSize - 1L), k, length(starts))
    abortArgument(paste(
      "`spectra` could not be extracted in chunks:",
      switch(kind,
        died = sprintf(
          "the worker extracting %s died or stopped answering before it was done (%s). The plan's workers have been started anew: run the call again, with a smaller `chunkSize` if the worker ran out of memory.",
          what, causeText(parts[[k]])),
        package = sprintf("%s (%s).", packageAdvice(),
                          causeText(parts[[k]])),
        launch = sprintf("the plan could not start the future of %s (%s).",
                         what, causeText(parts[[k]])),
        ended = sprintf(
          "the scheduler ended or cancelled the job extracting %s before it was done (%s).",
          what, causeText(parts[[k]])))), call)
  }
  traces <- parts[[1]]
  traces$intensity <- do.call(rbind, lapply(parts, `[[`, "intensity"))
  traces$mz <- do.call(rbind, lapply(parts, `[[`, "mz"))
  traces$spectra <- input$spectra
  traces
}

# The chunk size: a whole number of spectra, or by default chunkLength()'s.
resolveChunkSize <- function(chunkSize, peaks, plan, call) {
  n <- length(peaks)
  if (is.null(chunkSize)) {
    return(chunkLength(peaks, plan))
  }
  checkChunkSize(chunkSize, call)
  as.integer(min(chunkSize, max(n, 1L)))
}

# The default chunk size of a list of spectra under `plan` (parallelPlan()):
# all of them in one chunk under the sequential plan; otherwise one chunk per
# worker, but no more chunks than give each the least work of a future under
# the plan (leastWork()), counted in peaks, whatever number of workers the
# plan reports.
chunkLength <- function(peaks, plan) {
  n <- length(peaks)
  if (is.null(plan) || n == 0L) {
    return(max(n, 1L))
  }
  total <- sum(as.numeric(lengths(peaks, use.names = FALSE))) / 2
  chunks <- min(planWorkers(), floor(total / leastWork(plan)$peaks), n)
  as.integer(ceiling(n / max(1, chunks)))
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

# Whether a list of spectra is split into chunks: when a chunk size smaller
# than its length is given, or the plan's workers get work enough to share.
useChunks <- function(chunkSize, peaks, call) {
  if (is.null(chunkSize) && is.null(parallelPlan())) {
    return(FALSE)
  }
  resolveChunkSize(chunkSize, peaks, parallelPlan(), call) < length(peaks)
}

# Consecutive files, as index vectors, a future each, under `plan`
# (parallelPlan()): a file of at least the target size alone, smaller ones
# together up to it. The target is the least work of a future under the plan
# (leastWork()), or a quarter of each worker's share of the bytes where that
# is more, so that the work is still shared out evenly. (A size that is not
# known counts as large.) The largest groups come first, so that the
# workers do not wait at the end on a large file started last; groups of
# one size keep their order. Under the sequential plan all the files are
# one group, read in this session in their order.
fileGroups <- function(sizes, plan) {
  n <- length(sizes)
  if (n == 0L) {
    return(list())
  }
  if (is.null(plan)) {
    return(list(seq_len(n)))
  }
  least <- leastWork(plan)$bytes
  known <- sizes
  known[is.na(known)] <- least
  target <- max(least, sum(known) / (4 * min(planWorkers(), n)))
  sizes[is.na(sizes)] <- Inf
  groups <- list()
  start <- 1L
  while (start <= n) {
    end <- start
    total <- sizes[start]
    while (end < n && total + sizes[end + 1L] <= target) {
      end <- end + 1L
      total <- total + sizes[end]
    }
    groups[[length(groups) + 1L]] <- seq.int(start, end)
    start <- end + 1L
  }
  groupSizes <- vapply(groups, function(group) sum(sizes[group]), 0)
  groups[order(groupSizes, decreasing = TRUE)]
}

# One future per group of items under `plan` (parallelPlan(); under the
# sequential plan, NULL, the groups run here, in order, without future).
# `task(items, shared, progress)` gives a list with one result per item;
# each is put in its item's place, so the order in which the futures
# resolve does not matter. `shared` holds the arguments that every future
# gets; they are small (the request and the reading options). Progress is
# one step per item. No random numbers are drawn, but the native routine
# brackets each call in R's random-number scope, which creates .Random.seed
# in a fresh worker; seed = NULL leaves that unchecked.
#
# A future's items are its one global; the task, the shared arguments and
# the progressor travel serialized, as a constant of its expression. The
# main process waits on a cluster worker for each global it sends, and one
# that refers to a namespace (the task, progressr's progressor) makes a
# fresh worker load it before it answers, so that the launches would take
# turns at loading the packages; while the expression goes out without a
# wait, and its bytes are unpacked once the future runs, where the workers
# load the packages side by side. The main process's end of a multisession
# worker's socket also holds back each message of 4 kB or more for some
# 40 ms on Linux (unless options(socketOptions = "no-delay") was set before
# the workers started), which a launch then does not wait for: the request
# of a hundred targets is more than 4 kB, a few paths are not. The items
# (paths, or a chunk of spectra, which a copy would double) are plain data
# and go as they are. Eight files of 11 MB on 4 warm workers took 0.95 s
# with four globals a future, 0.65 s with all in one, 0.37 s with none and
# 0.42 s with the items alone (bench/bench-files.R, BENCH_RUN_SIZES=300).
#
# Launching and collecting interleave: one future is launched at a time, as
# long as fewer than the plan's workers are running (on a batch scheduler's
# plan, at most maxInFlight), and the running ones are asked whether they
# are done between launches, so that results and progress come as futures
# end even where a launch takes a second. Asking costs little on workers of
# this machine, and a call to the scheduler on a batch plan: the pause
# between two rounds of asking doubles while none is done, up to twenty
# times what the last round took, and at most maxPollSeconds.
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
# Workers that cannot load the package fail every future alike, so the
# items not yet launched fail with the first such failure, and a job that
# the scheduler ended fails its own items, without a restart.
runTasks <- function(items, groups, task, shared, plan = parallelPlan()) {
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(items))
  }
  if (is.null(plan)) {
    return(runHere(items, groups, task, shared, progress))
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
    job <- serialize(list(task = task, shared = shared,
                          progress = if (!quiet) progress), NULL)
    # The task's own error comes back as its value, told apart from an
    # error of future or the scheduler, which value() raises.
    future::future(
      bquote(local({
        job <- unserialize(.(job))
        tryCatch(job$task(items, job$shared, job$progress),
                 error = function(e) list(quelvarineTaskError = e))
      })),
      substitute = FALSE, globals = list(items = items[group]),
      packages = "Quelvarine", seed = NULL,
      label = sprintf("quelvarine-%d", group[1]))
  }
  workers <- planWorkers()
  if (!workersStayUp(plan)) {
    workers <- min(workers, maxInFlight)
  }
  limit <- as.integer(max(1, min(workers, length(groups))))
  queue <- groups
  quiet <- logical(length(items))
  tried <- logical(length(items))
  running <- list()
  at <- list()
  reported <- integer()
  broken <- FALSE
  hopeless <- FALSE
  wait <- pollSeconds
  nextPoll <- 0
  clock <- function() proc.time()[["elapsed"]]
  canLaunch <- function() {
    !broken && length(queue) > 0L && length(running) < limit
  }
  # The steps a future has reported, which its worker sends as it goes.
  counting <- function(k, expr) {
    withCallingHandlers(expr, progression = function(p) {
      if (identical(p$type, "update")) {
        reported[k] <<- reported[k] + p$amount
      }
    })
  }
  while (length(queue) > 0L || length(running) > 0L) {
    if (canLaunch()) {
      group <- queue[[1L]]
      queue <- queue[-1L]
      launched <- tryCatch(launch(group, all(quiet[group])),
                           error = function(e) {
                             if (isTimeLimit(e)) stop(e)
                             launchError(e)
                           })
      if (inherits(launched, "quelvarineLaunchError")) {
        broken <- TRUE
        if (all(tried[group])) {
          fail(group, launched)
        } else {
          tried[group] <- TRUE
          queue <- c(list(group), queue)
        }
      } else {
        tried[group] <- TRUE
        running[[length(running) + 1L]] <- launched
        at[[length(at) + 1L]] <- group
        reported[length(reported) + 1L] <- 0L
        if (canLaunch() && clock() < nextPoll) {
          next
        }
      }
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
    asked <- clock()
    ready <- vapply(seq_along(running), function(k) {
      isTRUE(tryCatch(counting(k, future::resolved(running[[k]])),
                      FutureError = function(e) TRUE))
    }, logical(1))
    cost <- clock() - asked
    for (k in which(ready)) {
      group <- at[[k]]
      value <- tryCatch(counting(k, future::value(running[[k]])),
                        error = function(e) lostError(e, plan))
      if (is.list(value) && identical(names(value), "quelvarineTaskError")) {
        value <- value$quelvarineTaskError
      }
      kind <- failureKind(value)
      if (kind == "package" && !hopeless) {
        # No worker will load the package: the items still to go fail
        # with this reason.
        hopeless <- TRUE
        for (other in queue) fail(other, value)
        queue <- list()
      }
      if (kind == "died" && length(group) > 1L) {
        broken <- TRUE
        # Items are worked on in order: those that reported are done, and
        # one of the others was being worked on when the worker died. Each
        # is read again on its own; the one that kills its worker again is
        # then failed alone.
        done <- group[seq_len(if (quiet[group[1]]) 0L else
                                min(reported[k], length(group)))]
        quiet[done] <- TRUE
        queue <- c(queue, as.list(group))
      } else if (kind == "died") {
        broken <- TRUE
        fail(group, value)
      } else if (isTimeLimit(value)) {
        stop(value)
      } else if (inherits(value, "error")) {
        fail(group, value)
      } else {
        results[group] <- value
      }
    }
    running <- running[!ready]
    at <- at[!ready]
    reported <- reported[!ready]
    if (any(ready)) {
      wait <- pollSeconds
    } else if (!canLaunch()) {
      # resolved() does not wait: without a pause the loop would take a
      # core from the workers while they read, or flood a scheduler.
      Sys.sleep(wait)
      wait <- min(2 * wait, maxPollSeconds, max(pollSeconds, 20 * cost))
    }
    nextPoll <- clock() + wait
  }
  if (broken) {
    restartWorkers()
  }
  attr(results, "failed") <- failed
  results
}

# The groups of runTasks() run in this session, in order. The first error
# (an error of the task, never a file's, which fileTask() returns) fails the
# items not yet done with it, as the call ends on it.
runHere <- function(items, groups, task, shared, progress) {
  results <- vector("list", length(items))
  failed <- logical(length(items))
  for (k in seq_along(groups)) {
    group <- groups[[k]]
    value <- tryCatch(task(items[group], shared, progress), error = identity)
    if (isTimeLimit(value)) {
      stop(value)
    }
    if (inherits(value, "error")) {
      rest <- unlist(groups[k:length(groups)])
      results[rest] <- list(value)
      failed[rest] <- TRUE
      break
    }
    results[group] <- value
  }
  attr(results, "failed") <- failed
  results
}

# An error that value() raised rather than returned: one of future or the
# scheduler, never the task's. Under a batch scheduler's plan it is the
# job's ending without a result (future.batchtools 0.12 fails to open the
# log of a job cancelled before it started); elsewhere, the worker's.
lostError <- function(condition, plan) {
  if (inherits(condition, "FutureError") || isTimeLimit(condition)) {
    return(condition)
  }
  structure(class = c("quelvarineLostError", "error", "condition"),
            list(message = conditionMessage(condition), call = NULL,
                 kind = if (inherits(plan, "batchtools")) "ended" else "died",
                 cause = condition))
}

# The error of a future that could not be launched, as the reason of its
# items.
launchError <- function(condition) {
  structure(class = c("quelvarineLaunchError", "error", "condition"),
            list(message = conditionMessage(condition), call = NULL,
                 cause = condition))
}

# Whether `condition` is the error of a time limit that setTimeLimit() or
# setSessionTimeLimit() set. R raises it as a plain error, known only by its
# message, in the language of the session; it is compared with R's own
# messages, translated as R translates them and as written.
isTimeLimit <- function(condition) {
  limits <- c("reached elapsed time limit", "reached CPU time limit",
              "reached session elapsed time limit",
              "reached session CPU time limit")
  inherits(condition, "error") &&
    conditionMessage(condition) %in% c(limits, gettext(limits, domain = "R"))
}

# How long runTasks() waits before it asks the running futures again: short
# beside the reading of a file, long beside the asking; and the longest it
# waits on a plan where asking is costly.
pollSeconds <- 0.01
maxPollSeconds <- 1

# The most futures in flight at a time on a plan whose workers do not stay
# up (a batch scheduler's, which reports 100 workers or more): each holds
# its items in the scheduler's registry until it is collected.
maxInFlight <- 32L

# Stops the plan's workers, by setting the sequential plan, and starts new
# ones by setting the user's plan again: setting the same plan anew keeps
# its workers under recent future. A plan whose workers cannot be started
# gives the error, as the reason of the files left to read.
restartWorkers <- function() {
  stack <- future::plan("list")
  tryCatch({
    suppressWarnings(future::plan(future::sequential))
    future::plan(stack)
    NULL
  }, error = function(e) {
    simpleError(paste(
      "the plan's workers could not be started again after one died:",
      causeText(e)))
  })
}

# What a failed future's condition tells: "launch" (the future could not be
# launched: a scheduler that refused the job), "package" (the worker cannot
# load this package), "ended" (a batch job the scheduler ended or
# cancelled), "died" (the worker died or could not be reached), or "error"
# (the future's own error, as any call gives it).
failureKind <- function(condition) {
  if (!inherits(condition, "error")) {
    return("none")
  }
  message <- conditionMessage(condition)
  if (inherits(condition, "quelvarineLaunchError")) {
    "launch"
  } else if (grepl("Quelvarine", message, fixed = TRUE) &&
             grepl("there is no package called|(load|attach)[^:]*packages?",
                   message)) {
    "package"
  } else if (inherits(condition, "quelvarineLostError")) {
    condition$kind
  } else if (inherits(condition, "BatchtoolsFutureError") &&
             grepl("expired|not available|cancel", message,
                   ignore.case = TRUE)) {
    "ended"
  } else if (inherits(condition, "FutureError")) {
    "died"
  } else {
    "error"
  }
}

# What a failed future is reported as, in the failures table: a sentence of
# what failed, from the kind of the failure, then the whole of the message
# that future or the scheduler gave, its lines joined. `doing` is what the
# future did, as "reading it".
futureFailure <- function(condition, doing) {
  cause <- causeText(condition)
  switch(failureKind(condition),
    died = sprintf(
      "the worker %s died or stopped answering before it was done (%s)",
      doing, cause),
    package = sprintf("%s (%s)", packageAdvice(), cause),
    launch = sprintf("the plan could not start the future %s (%s)",
                     sub("^reading", "for reading", doing), cause),
    ended = sprintf(
      "the scheduler ended or cancelled the job %s before it was done (%s)",
      doing, cause),
    cause)
}

packageAdvice <- function() {
  "the workers cannot load the package Quelvarine: install it in a library they see, named by R_LIBS in their environment or by the plan's `rscript_libs` (as plan(multisession, rscript_libs = ...))"
}

# A condition's message on one line, as the summary of failures shows it.
causeText <- function(condition) {
  gsub("\\s+", " ", trimws(conditionMessage(condition)))
}

# Where the calling session runs, for the workers to compare with theirs.
sessionPlace <- function() {
  list(host = Sys.info()[["nodename"]], pid = Sys.getpid())
}

# A worker of another process that does not find a file the calling session
# found says so: the workers must see the files at the same path.
checkSeen <- function(path, here) {
  if (!is.null(here) && Sys.getpid() != here$pid && !file.exists(path)) {
    host <- Sys.info()[["nodename"]]
    stop(simpleError(sprintf(
      "the worker%s cannot see the file at %s, which the calling session%s sees: the workers must see the files at the same path, as on a file system they share",
      if (identical(host, here$host)) "" else paste(" on", host), path,
      if (identical(host, here$host)) "" else paste(" on", here$host))))
  }
}

# Reads each file of a group and extracts its traces; a failure is
# returned, not raised, so that one bad file does not take the others'
# results with it. Memory holds one file at a time: after a large file read
# by another package's reader, its spectra and what the reader made of it
# (libxml's documents among them, which R's heap does not count) are
# collected before the next file is read. After a small one R collects when
# it needs to: a full collection costs more than reading it. The package's
# own reader holds one chunk at a time, whatever the file's size, so its
# files need no collection of their own (one costs 0.08 s after a 54 MB
# file read in 0.5 s; bench/bench-reader.R).
fileTask <- function(files, shared, progress) {
  lapply(files, function(file) {
    result <- tryCatch(
      {
        checkSeen(file[["path"]], shared$here)
        list(traces = fileTraces(file, shared), error = NULL)
      },
      error = function(e) {
        # The caller's time limit ends the whole call, under every reader,
        # as it ends the search; an interrupt is no error and is not caught.
        if (isTimeLimit(e)) {
          stop(e)
        }
        list(traces = NULL, error = conditionMessage(e))
      }
    )
    if (!readsNatively(file[["path"]], shared$read) &&
        isTRUE(file.size(file[["path"]]) >= collectAfterBytes)) {
      invisible(gc(verbose = FALSE))
    }
    if (!is.null(progress)) {
      progress(message = file[["sample"]])
    }
    result
  })
}

# The traces of one file: its spectra are known only once it is read, so
# whether rtRange has the retention times it needs is checked here, on the
# spectra that the reading options keep; those outside every target's
# retention-time window are of no target and are left out.
fileTraces <- function(task, shared) {
  read <- shared$read
  request <- shared$request
  if (readsNatively(task[["path"]], read)) {
    return(streamFileTraces(task, shared, nativeReader))
  }
  input <- readSpectraFile(task[["path"]], read)
  everySpectrum <- input$spectra
  input <- keepInput(input, keptSpectra(everySpectrum, read, request))
  checkRtKnown(input$spectra$rt, request, NULL, file = TRUE)
  span <- rtSpan(input$spectra$rt)
  if (request$rtWindowed) {
    hull <- rtHull(request)
    rt <- input$spectra$rt
    input <- keepInput(input, rt >= hull[1] & rt <= hull[2])
  }
  spectra <- input$spectra
  spectra$sample <- rep.int(task[["sample"]], nrow(spectra))
  # A file of which nothing is kept is told with what it holds.
  contents <- if (nrow(spectra) == 0L) contentsOfSpectra(everySpectrum)
  structure(computeTraces(input$peaks, spectra, request), rtSpan = span,
            contents = contents)
}

# The traces of a file that a streaming reader gives chunk by chunk:
# `reader` holds its functions `open(path, options)`, `nextChunk(handle)`
# (NULL at the end), `rtSpan(handle)` (the earliest and latest retention
# time of the spectra it read, those outside the windows too), optionally
# `contents(handle)` (what the file holds, fileContents(), asked when
# nothing of it is kept) and `close(handle)`, as R/nativeReader.R wraps the
# package's own. Each chunk
# is extracted as it comes and dropped, so memory holds one chunk's peaks
# and the traces; the chunks' traces are joined once, in file order. The
# reader applies the levels, polarity and retention times itself; the
# precursors and the points of the reading options are applied here.
streamFileTraces <- function(task, shared, reader) {
  read <- shared$read
  request <- shared$request
  options <- streamOptions(read, request)
  handle <- reader$open(task[["path"]], options)
  on.exit(reader$close(handle))
  parts <- list()
  pixelSize <- NULL
  repeat {
    chunk <- reader$nextChunk(handle)
    if (is.null(chunk)) {
      break
    }
    input <- streamedInput(chunk, read)
    input <- keepInput(input, keptSpectra(input$spectra, read, request))
    spectra <- input$spectra
    checkRtKnown(spectra$rt, request, NULL, file = TRUE,
                 positions = spectra$spectrum)
    spectra$sample <- rep.int(task[["sample"]], nrow(spectra))
    parts[[length(parts) + 1L]] <- computeTraces(input$peaks, spectra,
                                                 request)
    pixelSize <- chunk$pixelSize
    # A full chunk's peaks are dropped and collected (a young-generation
    # collection, 1 to 2 ms) before the next chunk is decoded, so that R's
    # heap holds one chunk, not the few that it lets pile up between its
    # own collections: a third less memory on a 200 MB file.
    full <- sum(lengths(chunk$peaks, use.names = FALSE)) / 2 >= chunkPeaks ||
      length(chunk$peaks) >= chunkSpectra
    rm(chunk, input, spectra)
    if (full) {
      invisible(gc(verbose = FALSE, full = FALSE))
    }
  }
  rt <- unlist(lapply(parts, function(part) part$spectra$rt))
  span <- rtSpan(rt)
  if (request$rtWindowed && any(rtWindowsMissed(rt, request$rtWindows)) &&
      !identical(rtHull(request), c(-Inf, Inf))) {
    # The reader leaves out the spectra outside the windows, so a window
    # that holds none of the file's spectra is named with the times of all
    # those of the levels and polarity asked for, which it noted.
    span <- reader$rtSpan(handle)
  }
  # A file of which nothing is kept is told with what it holds, which the
  # reader noted while reading.
  kept <- sum(vapply(parts, function(part) nrow(part$spectra), 0L))
  contents <- if (kept == 0L && !is.null(reader$contents)) {
    reader$contents(handle)
  }
  if (length(parts) == 0L) {
    spectra <- withSpectrumDetails(
      plainTable(list(spectrum = integer(), id = character(), rt = numeric(),
                      sample = character())),
      listPeakSummaries(list()))
    return(structure(computeTraces(list(), spectra, request), rtSpan = span,
                     contents = contents))
  }
  traces <- combineSamples(parts)
  attr(traces, "rtSpan") <- span
  attr(traces, "contents") <- contents
  # An imaging file's pixel size, the same in every chunk, is kept once,
  # as the file gives it: checkPixelSizes() judges it where its warning
  # reaches the user.
  if (!is.null(pixelSize) && !all(is.na(pixelSize) & !is.nan(pixelSize))) {
    traces$pixelSize <- plainTable(list(sample = task[["sample"]],
                                        x = pixelSize[1], y = pixelSize[2]))
  }
  traces
}

# The pixel sizes of imaging files, as their readers give them: a size that
# is not finite and above 0 (a negative, zero, infinite or NaN value the
# file holds) measures nothing, and drawn as one it would put the image at
# no place on the axes. Such a size is dropped, with a warning naming the
# file, so that its images are drawn in pixels; a file that gives one axis
# only (NA for the other) has no size, as before.
checkPixelSizes <- function(traces, call) {
  sizes <- traces$pixelSize
  if (is.null(sizes)) {
    return(traces)
  }
  absent <- function(size) is.na(size) & !is.nan(size)
  valid <- function(size) is.finite(size) & size > 0
  bad <- (!absent(sizes$x) & !valid(sizes$x)) |
    (!absent(sizes$y) & !valid(sizes$y))
  if (any(bad)) {
    n <- sum(bad)
    given <- sprintf("%s x %s \u00b5m", format(sizes$x[bad]),
                     format(sizes$y[bad]))
    warning(simpleWarning(sprintf(
      "%s, not finite and above 0; %s left out, so %s drawn in pixels unless plotIonImages() is given `pixelSize`.",
      if (n == 1L) {
        sprintf("The imaging file \"%s\" gives a pixel size of %s",
                sizes$sample[bad], given)
      } else {
        sprintf("%d imaging files give pixel sizes (%s)", n,
                paste(sprintf("\"%s\": %s", sizes$sample[bad], given),
                      collapse = "; "))
      },
      if (n == 1L) "it is" else "they are",
      if (n == 1L) "its images are" else "their images are"), call))
  }
  keep <- valid(sizes$x) & valid(sizes$y)
  traces$pixelSize <- if (any(keep)) {
    sizes <- sizes[keep, , drop = FALSE]
    rownames(sizes) <- NULL
    sizes
  }
  traces
}

# Whether the reading options keep every point: their defaults, whose
# only effect on a file of mass spectra would be to drop negative m/z and
# intensities, which the files of instruments do not hold.
keepsEveryPoint <- function(read) {
  identical(read$massRange, c(0, Inf)) && identical(read$minIntensity, 0)
}

# A million peaks, 16 MB of doubles, to a chunk: little beside R's own
# memory and a file's size, and enough that what each chunk costs (a search
# call, its share of the join) is small beside decoding it.
chunkPeaks <- 2^20

# A chunk also closes after this many spectra, which cost memory without
# peaks too: about 500 bytes each in the reader and in R (a row of the
# spectra table, a matrix's header, an id), so that 32,768 of them weigh
# about what the million peaks of a full chunk do. Files of a few peaks a
# spectrum still read in chunks of tens of thousands of spectra, whose
# calls cost little beside their decoding.
chunkSpectra <- 2^15

# The options of a streaming reader: the levels and polarity asked for, the
# retention times within which some target has a window and, for "sum" and
# "max", which look at no peak outside the targets' windows, those windows:
# the reader hands on only the peaks inside them, having summarised every
# spectrum from all its peaks. "nearest" takes the peak nearest the target
# before its window is asked about, and with a `massRange` or
# `minIntensity` the summaries are taken again from the points kept, so
# there every peak is read.
streamOptions <- function(read, request) {
  hull <- rtHull(request)
  polarity <- if (is.null(read$polarity)) {
    NA_integer_
  } else if (read$polarity == "+") {
    1L
  } else {
    -1L
  }
  keepMz <- if (request$method != "nearest" && keepsEveryPoint(read)) {
    joinedWindows(request$windows)
  }
  list(msLevel = read$msLevel, polarity = polarity, rtLower = hull[1],
       rtUpper = hull[2], chunkPeaks = chunkPeaks, chunkSpectra = chunkSpectra,
       keepMz = keepMz)
}

# The m/z windows (a matrix of lower and upper bounds) joined where they
# overlap or touch, in increasing order, with their open sides at the
# largest finite double: the m/z that lie in some window, as disjoint
# windows.
joinedWindows <- function(windows) {
  windows <- finiteWindows(windows)
  windows <- windows[order(windows[, 1L], windows[, 2L]), , drop = FALSE]
  n <- nrow(windows)
  if (n == 0L) {
    return(matrix(numeric(), 0L, 2L))
  }
  # A window begins a new run unless it starts within those before it.
  reach <- cummax(windows[, 2L])
  first <- which(c(TRUE, windows[-1L, 1L] > reach[-n]))
  last <- c(first[-1L] - 1L, n)
  cbind(windows[first, 1L], reach[last])
}

# A chunk of a streaming reader as the input of computeTraces(): the
# reader's `index` (the place in the file) is `spectrum` and its native id
# `id`. With a `massRange` or `minIntensity` of the user's, points outside
# it are dropped, as the other readers drop them, and the tic and base
# peak then computed from the points kept; a chunk that loses none is
# passed on as read. With neither, every point is kept as the file stores
# it, without a pass over the chunk's peaks.
streamedInput <- function(chunk, read) {
  given <- chunk$spectra
  # An imaging file's pixels keep their x and y, and their z where the file
  # gives one (a chunk without any z has no z column; the join of the
  # chunks and files gives it NA there).
  position <- if (!is.null(given$x)) {
    c("x", "y", if (!all(is.na(given$z))) "z")
  }
  table <- plainTable(c(list(spectrum = given$index, id = given$id,
                             rt = given$rt),
                        given[position], given[spectrumDetailNames]))
  peaks <- chunk$peaks
  nSpectra <- length(peaks)
  if (nSpectra == 0L || keepsEveryPoint(read)) {
    return(list(peaks = peaks, spectra = table))
  }
  rows <- lengths(peaks, use.names = FALSE) %/% 2L
  values <- unlist(peaks, use.names = FALSE)
  mzAt <- sequence(rows, from = cumsum(2 * rows) - 2 * rows + 1)
  mz <- values[mzAt]
  intensity <- values[mzAt + rep.int(rows, rows)]
  keep <- read$massRange[1] <= mz & mz <= read$massRange[2] &
    intensity >= read$minIntensity
  keep <- keep & !is.na(keep)
  if (!all(keep)) {
    code <- rep.int(seq_len(nSpectra), rows)[keep]
    peaks <- splitPeaks(mz[keep], intensity[keep], code, nSpectra)
    summaries <- listPeakSummaries(peaks)
    table[names(summaries)] <- summaries
  }
  list(peaks = peaks, spectra = table)
}

chunkTask <- function(chunks, shared, progress) {
  lapply(chunks, function(chunk) {
    traces <- computeTraces(chunk$peaks, chunk$spectra, shared$request)
    if (!is.null(progress)) {
      progress()
    }
    traces
  })
}

# Joins the traces of several files, or of the chunks of one: the targets
# are the same for all, the spectra follow one another. Spectra-table
# columns that only some files have (pixel coordinates, a z position) are
# NA for the others; `sample` comes after the spectra's own columns, before
# their details. Each table and matrix is joined once, so many chunks cost
# no more than their size.
combineSamples <- function(parts) {
  traces <- parts[[1]]
  traces$intensity <- do.call(rbind, lapply(parts, `[[`, "intensity"))
  traces$mz <- do.call(rbind, lapply(parts, `[[`, "mz"))
  tables <- lapply(parts, `[[`, "spectra")
  columns <- unique(unlist(lapply(tables, names)))
  details <- intersect(spectrumDetailNames, columns)
  columns <- c(setdiff(columns, c("sample", details)), "sample", details)
  tables <- lapply(tables, function(table) {
    for (column in setdiff(columns, names(table))) {
      table[[column]] <- if (column %in% c("x", "y", "z")) NA_integer_ else NA
    }
    table[columns]
  })
  traces$spectra <- bindTables(tables)
  sizes <- lapply(parts, `[[`, "pixelSize")
  sizes <- sizes[lengths(sizes) > 0L]
  traces$pixelSize <- if (length(sizes) > 0L) bindTables(sizes)
  traces
}

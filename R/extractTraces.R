#' Extract ion traces from spectra
#'
#' One call from spectra to traces: for every target m/z and every spectrum,
#' the value of the peaks inside the target's m/z window, optionally only
#' within a retention-time window. Over the scans of an LC-MS run the traces
#' are extracted ion chromatograms; over the pixels of an imaging run, ion
#' images. The result is a `quelvarineTraces` object, which prints as a
#' summary and turns into a matrix, a long data frame or a plot (see
#' [quelvarineTraces]).
#'
#' @section Methods:
#' * `"nearest"` takes the peak nearest to the target and keeps it when it
#'   lies inside the window: exactly the rule of [searchSpectra()], which does
#'   the work. A peak inside the window is not taken when a peak outside it
#'   is nearer. With `missing = 0` the values are `identical()` to those of
#'   [searchSpectra()].
#' * `"sum"` adds the intensities of all peaks whose m/z lies inside the
#'   window, both bounds included. Its m/z is the intensity-weighted mean m/z
#'   of those peaks, the intensities scaled by the power of 2 that brings
#'   the largest absolute one into \[1, 2), so that neither huge nor tiny
#'   intensities overflow or vanish; with intensities of one sign it lies
#'   between the window's first and last peak. It is their plain mean m/z when the
#'   weights add up to 0 or an intensity is infinite, and the peak's own m/z
#'   when it is alone. The sum is taken over the window's peaks themselves,
#'   so it keeps its digits however much larger the rest of the spectrum is.
#' * `"max"` takes the most intense peak inside the window, with its own
#'   m/z; among equal intensities the first row of the spectrum wins.
#'
#' A peak whose m/z is `NA`, `NaN` or infinite is never inside a window. For
#' `"sum"` and `"max"` a missing intensity (`NA` or `NaN`) inside the window
#' makes the value unknown, as [sum()] and [max()] do: intensity and m/z are
#' `NA` for that spectrum and target; peaks outside the window do not matter.
#' `"nearest"` copies the intensity of the peak it takes, missing or not.
#'
#' @section Spectra:
#' `spectra` may be
#' * a `list` of peak matrices, as for [searchSpectra()]: `numeric` matrices
#'   with the m/z in the first column and the intensity in the second
#'   (further columns are ignored); rows need not be sorted;
#' * a `list` of MALDIquant `MassSpectrum` or `MassPeaks` objects (or one
#'   such object). Their retention times are taken from
#'   `MALDIquant::metaData(x)$retentionTime`, in seconds, where MALDIquant's
#'   importers store them (MALDIquantForeign's mzXML and netCDF readers do);
#' * a `data.frame` with one row per peak and the columns `spectrum` (the id
#'   of the spectrum: numbers are taken in ascending order, a factor by its
#'   levels, anything else by first appearance), `mz`, `intensity` and,
#'   when known, `rt` in seconds (the same in every row of a spectrum). This
#'   is the shape of a CSV export or of `as.data.frame()` of a long table.
#'   The ids are kept, as given (numbers, strings such as `"scan=7"`, or a
#'   factor, of their own type), in the column `id` of the result's spectra
#'   table, after `spectrum`, which holds the spectrum's place in that order.
#'   A column `sample` (or `filename`) names the file of each row, as in
#'   peaks gathered from several runs: a spectrum is then one id within one
#'   file, the files are taken in their order of appearance, `spectrum`
#'   counts the spectra within each file (as for files read from paths), and
#'   the file of each spectrum becomes the column `sample` of the spectra
#'   table;
#' * the MS1 table that the RaMS package reads from mzML and mzXML files
#'   (RaMS itself is not needed), with the columns `rt` (minutes, as RaMS
#'   gives it), `mz`, `int` and `filename`. A spectrum is one retention time
#'   within one file; files are taken in their order of appearance and the
#'   scans of each by retention time. Retention times are converted to
#'   seconds, and the file of each spectrum becomes the column `sample` of
#'   the spectra table;
#' * a `character` vector of paths to mzML, mzXML, imzML or other files that
#'   MALDIquantForeign imports, read one at a time (see [readingFiles]).
#'
#' Retention times are in seconds throughout: `rt`, `rtRange` and the
#' result's spectra table.
#'
#' @param spectra The spectra, in one of the forms listed under "Spectra".
#' @param mz `numeric` vector of target m/z values, positive and finite. Its
#'   names, when present, label the traces; otherwise the m/z does.
#' @param ppm,da `NULL` or `numeric`: the half-width of each window in parts
#'   per million of the target and in daltons, one value for all targets or
#'   one per target; both may be given and are added, as in [mzWindows()].
#' @param mzRange `NULL` or a `numeric` matrix with one row per target and
#'   two columns, the lower and the upper bound of each window (inclusive),
#'   in place of `ppm` and `da`. Every window must hold its target.
#' @param rt `NULL` or a `numeric` vector with the retention time (seconds)
#'   of every spectrum. It replaces retention times found in `spectra`, and
#'   is needed for `rtRange` when `spectra` carries none.
#' @param rtRange `NULL` or a `numeric` matrix of two columns, the first and
#'   the last retention time (seconds, inclusive; `-Inf` and `Inf` leave a
#'   side open) to take for a target: one row for all targets or one row per
#'   target. A spectrum outside a target's window records `missing`.
#' @param method `character(1)`: `"nearest"`, `"sum"` or `"max"` (see
#'   "Methods").
#' @param missing `0` or `NA`: the value recorded where nothing is accepted
#'   (no peak in the window, or a spectrum outside `rtRange`). With `0` the
#'   m/z is the target's, as [searchSpectra()] records it; with `NA` the m/z
#'   is `NA` too.
#' @return A `quelvarineTraces` object (see [quelvarineTraces]): the
#'   intensity and m/z matrices (spectra x targets), the table of targets and
#'   windows, the table of spectra, the method and the missing value.
#' @seealso [searchSpectra()], the exact nearest-peak routine underneath;
#'   [mzWindows()] for the windows alone.
#' @export
#' @examples
#' run <- simulatedLCMS
#' targets <- setNames(run$compounds$mz, run$compounds$name)
#' traces <- extractTraces(run$spectra, targets, ppm = 10, rt = run$rt)
#' traces
#' plot(traces)
#'
#' # The sum of each window, caffeine only between 3 and 4 minutes.
#' caffeine <- extractTraces(run$spectra, targets["Caffeine"], ppm = 10,
#'                           rt = run$rt, rtRange = cbind(180, 240),
#'                           method = "sum")
#' head(as.data.frame(caffeine[100:110, ]))
#'
#' # A long table of peaks, for example read from a CSV file.
#' peaks <- data.frame(spectrum = c(1, 1, 2, 2, 2),
#'                     mz = c(100.001, 200.0, 99.999, 100.004, 200.1),
#'                     intensity = c(10, 30, 12, 5, 31),
#'                     rt = c(60, 60, 62, 62, 62))
#' as.matrix(extractTraces(peaks, c(100, 200), da = 0.01, method = "sum"))
extractTraces <- function(spectra, mz, ppm = NULL, da = NULL, mzRange = NULL,
                          rt = NULL, rtRange = NULL,
                          method = c("nearest", "sum", "max"), missing = 0,
                          chunkSize = NULL, onError = c("stop", "continue"),
                          ...) {
  call <- sys.call()
  checkArgumentTypos(names(list(...)), call)
  method <- matchChoice(method, "method", c("nearest", "sum", "max"), call)
  missing <- checkMissingValue(missing, call)
  if (missing(mz)) {
    abortArgument(
      "`mz` is missing: give the target m/z values, for example `mz = c(caffeine = 195.0877)`.",
      call)
  }
  targets <- checkTraceTargets(mz, call)
  windows <- traceWindows(targets, ppm, da, mzRange, call)
  rtWindows <- checkRtRange(rtRange, length(targets), call)
  arguments <- list(mz = mz, ppm = ppm, da = da, mzRange = mzRange,
                    rtRange = rtRange, method = method, missing = missing)
  if (is.character(spectra)) {
    return(extractFromFiles(spectra, arguments, rt, chunkSize, onError,
                            list(...), call))
  }
  checkNoReadOptions(list(...), call, onError = !missing(onError))
  input <- spectraInput(spectra, rt, call)
  if (!is.null(rtRange)) {
    unknown <- which(is.na(input$spectra$rt))
    if (length(unknown) > 0L) {
      abortArgument(sprintf(
        "`rtRange` needs the retention time of every spectrum, but %s; give them as `rt`, in seconds.",
        if (length(unknown) == nrow(input$spectra)) {
          "`spectra` carries none"
        } else {
          sprintf("spectrum %d has none", unknown[1])
        }), call)
    }
  }
  if (useChunks(chunkSize, length(input$peaks), call)) {
    return(extractInChunks(input, arguments, chunkSize, call))
  }

  # The matrices get their column names where they are made: set on the
  # matrices in `values`, the names would cost a copy of each.
  labels <- traceLabels(mz, targets)
  values <- if (method == "nearest") {
    nearestValues(input$peaks, windows, targets, missing, labels)
  } else {
    windowValues(input$peaks, windows[, 1], windows[, 2], method, targets,
                 missing, labels)
  }
  # The matrices are changed where they lie in `values`: taken out of the
  # list, each change would copy them.
  if (!is.null(rtRange)) {
    spectrumRt <- input$spectra$rt
    inside <- outer(spectrumRt, rtWindows[, 1], ">=") &
      outer(spectrumRt, rtWindows[, 2], "<=")
    values$accepted <- if (is.null(values$accepted)) {
      inside
    } else {
      values$accepted & inside
    }
  }
  if (!is.null(values$accepted)) {
    rejected <- which(!values$accepted)
    values$intensity[rejected] <- missing
    values$mz[rejected] <- if (is.na(missing)) {
      NA_real_
    } else {
      targets[(rejected - 1L) %/% length(input$peaks) + 1L]
    }
  }

  newTraces(
    intensity = values$intensity, mz = values$mz,
    targets = plainTable(list(label = labels, mz = targets,
                              mzLower = windows[, 1], mzUpper = windows[, 2],
                              rtLower = rtWindows[, 1],
                              rtUpper = rtWindows[, 2])),
    spectra = input$spectra, method = method, missing = missing)
}

checkMissingValue <- function(missing, call) {
  if (!(is.numeric(missing) || is.logical(missing)) || is.object(missing) ||
        length(missing) != 1L || !(is.na(missing) || missing == 0)) {
    given <- if (is.character(missing) && length(missing) == 1L &&
                   !is.na(missing)) {
      # A string is quoted, so that "NA" is not taken for NA.
      quoted <- encodeString(missing, quote = "\"")
      if (trimws(missing) %in% c("NA", "0")) {
        sprintf("the string %s; give %s without quotes", quoted,
                trimws(missing))
      } else {
        sprintf("the string %s", quoted)
      }
    } else if (is.atomic(missing) && length(missing) == 1L &&
                 !is.object(missing)) {
      format(missing)
    } else {
      describeValue(missing)
    }
    abortArgument(sprintf("`missing` must be 0 or NA, not %s.", given), call)
  }
  if (is.na(missing)) NA_real_ else 0
}

# A name in `...` that is neither a reading option nor an argument but lies
# near one is a typo, which would otherwise pass for an option or be
# reported only after the checks of the arguments it was meant for.
checkArgumentTypos <- function(given, call) {
  for (name in setdiff(given, c(readOptionNames, ""))) {
    near <- nearArgument(name)
    if (!is.null(near)) {
      abortArgument(sprintf(
        "`%s` is not an argument of extractTraces() nor a file reading option; did you mean `%s`?",
        name, near), call)
    }
  }
}

# The argument or reading option (or other name of `known`) that an
# unknown name most likely meant: the same name in other letter case, or one
# a letter or two away from it; NULL when none is that near.
nearArgument <- function(name, known = c(setdiff(names(formals(extractTraces)),
                                                 "..."), readOptionNames)) {
  if (is.na(name) || !nzchar(name)) {
    return(NULL)
  }
  same <- known[tolower(known) == tolower(name)]
  if (length(same) > 0L) {
    return(same[1])
  }
  distance <- drop(utils::adist(name, known, ignore.case = TRUE))
  best <- which.min(distance)
  if (distance[best] <= 2 && distance[best] < nchar(name) / 2) known[best]
}

# Targets as a plain double vector. A window matrix given where the targets
# belong is the likeliest mistake, so it is named.
checkTraceTargets <- function(mz, call) {
  if (is.matrix(mz) && is.numeric(mz)) {
    abortArgument(sprintf(
      "`mz` must be a numeric vector of target m/z values, not a matrix with %d column%s; give windows as `mzRange` and their targets as `mz`.",
      ncol(mz), if (ncol(mz) == 1L) "" else "s"), call)
  }
  checkTargets(mz, call, "mz")
  checkNonEmpty(mz, "mz", call)
  as.vector(mz, "double")
}

# The m/z windows, one row per target, from ppm and da or from mzRange.
traceWindows <- function(targets, ppm, da, mzRange, call) {
  nTargets <- length(targets)
  tolerances <- list(ppm = ppm, da = da)
  for (arg in names(tolerances)) {
    if (is.matrix(tolerances[[arg]])) {
      abortArgument(sprintf(
        "`%s` must be a numeric vector of tolerances, not a matrix; give explicit windows as `mzRange`.",
        arg), call)
    }
  }
  if (!is.null(mzRange)) {
    if (!is.null(ppm) || !is.null(da)) {
      abortArgument(
        "Give either `ppm` and `da` or `mzRange`, not both: `mzRange` holds the windows themselves.",
        call)
    }
    return(checkRangeMatrix(mzRange, "mzRange", nTargets, targets, call))
  }
  if (is.null(ppm) && is.null(da)) {
    abortArgument(
      "Give a tolerance for the m/z windows: `ppm` (parts per million of the target), `da` (daltons) or both, for example ppm = 10, or the windows themselves as `mzRange`.",
      call)
  }
  ppm <- if (is.null(ppm)) 0 else ppm
  da <- if (is.null(da)) 0 else da
  checkTolerance(ppm, "ppm", nTargets, call)
  checkTolerance(da, "da", nTargets, call)
  ppm <- rep_len(as.vector(ppm, "double"), nTargets)
  da <- rep_len(as.vector(da, "double"), nTargets)
  if (all(ppm == 0 & da == 0)) {
    abortArgument(
      "`ppm` and `da` are 0, which gives windows of zero width; give a positive tolerance, for example ppm = 10 or da = 0.005.",
      call)
  }
  halfWidth <- targets * ppm / 1e6 + da
  windows <- cbind(targets - halfWidth, targets + halfWidth)
  overflow <- which(is.infinite(windows[, 2]))
  if (length(overflow) > 0L) {
    abortArgument(sprintf(
      "`ppm` and `da` must give finite windows, not an upper bound of Inf for target %d.",
      overflow[1]), call)
  }
  windows
}

# A two-column matrix of bounds with one row per target (`nTargets`), or,
# when `single` is TRUE, also one row for all targets. With `targets`, each
# window must hold its target.
checkRangeMatrix <- function(x, arg, nTargets, targets = NULL, call,
                             single = FALSE) {
  rowsWanted <- if (single && nTargets > 1L) {
    sprintf("1 row (for all targets) or %d (one per target)", nTargets)
  } else {
    sprintf("%d row%s (one per target)", nTargets,
            if (nTargets == 1L) "" else "s")
  }
  if (!is.matrix(x) || !is.numeric(x) || is.object(x)) {
    abortArgument(sprintf(
      "`%s` must be a numeric matrix with 2 columns (lower, upper) and %s, not %s.",
      arg, rowsWanted, describeValue(x)), call)
  }
  rowsOk <- nrow(x) == nTargets || (single && nrow(x) == 1L)
  if (ncol(x) != 2L || !rowsOk) {
    transposed <- nrow(x) == 2L &&
      (ncol(x) == nTargets || (single && ncol(x) == 1L))
    abortArgument(sprintf(
      "`%s` must have 2 columns (lower, upper) and %s, not %d row%s and %d column%s%s.",
      arg, rowsWanted, nrow(x), if (nrow(x) == 1L) "" else "s", ncol(x),
      if (ncol(x) == 1L) "" else "s",
      if (transposed) sprintf("; it looks transposed: give t(%s)", arg) else ""),
      call)
  }
  x <- matrix(as.vector(x, "double"), nrow(x), 2L)
  absent <- which(is.na(x), arr.ind = TRUE)
  if (nrow(absent) > 0L) {
    abortArgument(sprintf(
      "`%s` must not contain missing values: row %d is [%s, %s].", arg,
      absent[1, 1], format(x[absent[1, 1], 1]), format(x[absent[1, 1], 2])),
      call)
  }
  reversed <- which(x[, 1] > x[, 2])
  if (length(reversed) > 0L) {
    i <- reversed[1]
    abortArgument(sprintf(
      "`%s` must have its lower bound in the first column and the upper in the second, not [%s, %s] in row %d.",
      arg, format(x[i, 1]), format(x[i, 2]), i), call)
  }
  if (!is.null(targets)) {
    infinite <- which(is.infinite(x), arr.ind = TRUE)
    if (nrow(infinite) > 0L) {
      abortArgument(sprintf("`%s` must be finite (row %d is [%s, %s]).", arg,
                            infinite[1, 1], format(x[infinite[1, 1], 1]),
                            format(x[infinite[1, 1], 2])), call)
    }
    outside <- which(targets < x[, 1] | targets > x[, 2])
    if (length(outside) > 0L) {
      i <- outside[1]
      abortArgument(sprintf(
        "`%s` row %d, [%s, %s], must hold its target `mz[%d]` = %s; give one window per target, in the order of `mz`.",
        arg, i, format(x[i, 1]), format(x[i, 2]), i, format(targets[i])),
        call)
    }
    if (all(x[, 1] == x[, 2])) {
      abortArgument(sprintf(
        "`%s` holds only windows of zero width; widen them, or give a tolerance as `ppm` or `da` instead.",
        arg), call)
    }
  }
  x
}

# Retention-time windows, one row per target; open when none are given.
checkRtRange <- function(rtRange, nTargets, call) {
  if (is.null(rtRange)) {
    return(cbind(rep(-Inf, nTargets), rep(Inf, nTargets)))
  }
  windows <- checkRangeMatrix(rtRange, "rtRange", nTargets, call = call,
                              single = TRUE)
  if (nrow(windows) == 1L) {
    windows <- windows[rep(1L, nTargets), , drop = FALSE]
  }
  windows
}

# Names of `mz` label the traces; targets without a name are labelled by
# their m/z, and repeated labels are told apart by a suffix.
traceLabels <- function(mz, targets) {
  labels <- targetLabels(targets)
  given <- names(mz)
  if (!is.null(given)) {
    named <- !is.na(given) & nzchar(given)
    labels[named] <- given[named]
  }
  make.unique(labels, sep = "_")
}

# The native search's traces as intensity and m/z matrices, spectra x
# targets.
nearestMatrices <- function(peaks, windows, targets, labels) {
  traces <- searchSpectra(peaks, windows, targets)
  nSpectra <- length(peaks)
  # Each record holds "mz" and "intensity" in this order.
  intensity <- vapply(traces, .subset2, numeric(nSpectra), 2L)
  mz <- vapply(traces, .subset2, numeric(nSpectra), 1L)
  # vapply() gives a vector for one spectrum.
  dim(intensity) <- dim(mz) <- c(nSpectra, length(targets))
  dimnames(intensity) <- dimnames(mz) <- list(NULL, labels)
  list(intensity = intensity, mz = mz)
}

# "nearest" through the native search. With `missing = 0` nothing more is
# needed: the search records the target and 0 where it accepts nothing. With
# NA those cells are told apart from an accepted peak of intensity 0 sitting
# exactly on the target, the one case where the two records look alike.
nearestValues <- function(peaks, windows, targets, missing, labels) {
  nSpectra <- length(peaks)
  nearest <- nearestMatrices(peaks, windows, targets, labels)
  intensity <- nearest$intensity
  mz <- nearest$mz
  accepted <- NULL
  if (is.na(missing)) {
    targetCells <- rep(targets, each = nSpectra)
    alike <- which(intensity == 0 & mz == targetCells)
    accepted <- matrix(TRUE, nSpectra, length(targets))
    if (length(alike) > 0L) {
      rows <- (alike - 1L) %% nSpectra + 1L
      exact <- windowHits(peaks, targets, targets)
      # A NaN m/z in the first row makes that row the candidate, which no
      # window accepts.
      firstMissing <- vapply(peaks, function(p) {
        nrow(p) > 0L && is.na(p[1L, 1L])
      }, NA)
      accepted[alike] <- exact[alike] & !firstMissing[rows]
    }
  }
  list(intensity = intensity, mz = mz, accepted = accepted)
}

# "sum" and "max" for every spectrum and window: the intensity and m/z
# matrices (spectra x targets), with `missing` (and the target's m/z, or NA)
# where a window holds no peak.
#
# The spectra are read a block at a time, so that the work is done across
# spectra rather than by a call per spectrum and window: imaging runs have
# very many small spectra. Blocks of sorted spectra with many rows are
# searched for the window bounds (searchBounds()), which gives every
# window's number of peaks and its first two peaks: most windows hold one
# or two, and their values are taken from there for the whole block at once
# (searchedValues()). Other blocks are read peak by peak (readBlock()). The
# windows of more peaks are then given as ranges of a vector of peaks in
# which each window's peaks lie together and in the order of their m/z
# (rows of equal m/z in their order), and each window's sum or maximum is
# taken over its own peaks by reduceWindows(), so that a sum keeps its
# digits however much larger the rest of the spectrum is. Windows that
# overlap share their peaks in that vector rather than each holding a copy,
# so that memory stays near the block and its part of the result however
# much they overlap.
windowValues <- function(peaks, lower, upper, method, targets, missing,
                         labels, blockSize = 2^20, searchRows = NULL) {
  nSpectra <- length(peaks)
  nTargets <- length(targets)
  intensity <- matrix(missing, nSpectra, nTargets,
                      dimnames = list(NULL, labels))
  mz <- if (is.na(missing)) {
    rep(NA_real_, nSpectra * nTargets)
  } else {
    rep(targets, each = nSpectra)
  }
  dim(mz) <- c(nSpectra, nTargets)
  dimnames(mz) <- list(NULL, labels)
  codes <- windowCodes(lower, upper)
  blocks <- spectrumBlocks(peaks, blockSize, nTargets)
  for (b in seq_along(blocks$first)) {
    block <- blocks$first[b]:blocks$last[b]
    read <- readBlock(peaks, block, codes, searchRows)
    if (!is.null(read$found)) {
      values <- searchedValues(read$found, method, targets, missing)
      intensity[block, ] <- values$intensity
      mz[block, ] <- values$mz
    }
    windows <- read$windows
    if (length(windows$count) == 0L) {
      next
    }
    values <- reduceWindows(windows$start, windows$count, windows$mz,
                            windows$intensity, windows$row, method)
    intensity[windows$cell] <- values$intensity
    mz[windows$cell] <- values$mz
  }
  list(intensity = intensity, mz = mz)
}

# TRUE for every spectrum and window (spectra x windows) that holds a peak.
windowHits <- function(peaks, lower, upper, blockSize = 2^20,
                       searchRows = NULL) {
  hits <- matrix(FALSE, length(peaks), length(lower))
  codes <- windowCodes(lower, upper)
  blocks <- spectrumBlocks(peaks, blockSize, length(lower))
  for (b in seq_along(blocks$first)) {
    block <- blocks$first[b]:blocks$last[b]
    read <- readBlock(peaks, block, codes, searchRows)
    if (is.null(read$found)) {
      hits[read$windows$cell] <- TRUE
    } else {
      hits[block, ] <- t(read$found$count > 0)
    }
  }
  hits
}

# The window bounds as one sorted table, `bounds`, in which each lower bound
# is the largest double below it, so that both inclusive bounds of a window
# are told apart by "below": a peak lies in window q when the number of
# bounds below its m/z, its code, is at least `from[q]` (the bounds up to
# the one below the window) and at most `to[q]` (the bounds below its upper
# one). `window` lists the windows of every code, those of code k from
# `start[k + 1]`, `count[k + 1]` of them. `lowerAt` and `upperAt` are the
# places of each window's bounds in the table.
windowCodes <- function(lower, upper) {
  below <- precedingDouble(lower)
  bounds <- sort(unique(c(below, upper)))
  from <- findInterval(below, bounds)
  to <- findInterval(upper, bounds, left.open = TRUE)
  span <- to - from + 1L
  code <- sequence(span, from)
  window <- rep.int(seq_along(lower), span)
  count <- tabulate(code + 1L, length(bounds) + 1L)
  list(bounds = bounds, inside = count > 0L, count = count,
       start = cumsum(count) - count + 1L,
       window = window[order(code, window)],
       lowerAt = match(below, bounds), upperAt = match(upper, bounds))
}

# The largest double below each of `x` (finite). For positive normal
# numbers x times 1 - 2^-53 rounds to it; below 2^-1021 the doubles are
# 2^-1074 apart; below 0 it is the negated next double above -x, one unit
# in the last place (2^(e - 52) for 2^e <= -x < 2^(e + 1)) away.
precedingDouble <- function(x) {
  below <- x * (1 - 2^-53)
  small <- which(x >= 0 & x < 2^-1021)
  below[small] <- x[small] - 2^-1074
  negative <- which(x < 0)
  if (length(negative) > 0L) {
    magnitude <- -x[negative]
    e <- floor(log2(magnitude))
    e <- e - (2^e > magnitude)
    e <- e + (2^(e + 1) <= magnitude)
    below[negative] <- -(magnitude + 2^pmax(e - 52, -1074))
  }
  below
}

# Consecutive spectra in blocks of about `blockSize` values each (all
# columns counted, and `nTargets` for the spectrum's share of the result
# and of the tables of its windows), a block holding at least one
# spectrum: the first and the last spectrum of each.
spectrumBlocks <- function(peaks, blockSize, nTargets = 0) {
  if (length(peaks) == 0L) {
    return(list(first = integer(), last = integer()))
  }
  block <- cumsum(as.vector(lengths(peaks), "double") + nTargets) %/%
    blockSize
  last <- c(which(block[-1L] != block[-length(block)]), length(block))
  list(first = c(1L, last[-length(last)] + 1L), last = last)
}

# The spectra `block` of `peaks` read for the windows: `found`, a windows x
# spectra table of every window's peaks (searchBounds()), when the block was
# searched or its windows overlap, and `windows`, the windows of several
# peaks that `found` does not settle (all windows that hold a peak when
# there is no `found`): their peaks as the ranges `start` and `count` of
# the vectors `mz` and `intensity` (with `row`, each peak's row in its
# spectrum, when they were reordered), and `cell`, the place of spectrum and
# window in a spectra x windows matrix of all spectra.
#
# Spectra of many rows beside the number of targets are searched for the
# bounds, one findInterval() call each; other spectra, and blocks with
# unsorted rows or missing m/z, are read peak by peak (scannedPeaks()).
# `searchRows` is the mean number of rows from which a block is searched;
# by default searchFrom() weighs the two readings.
readBlock <- function(peaks, block, codes, searchRows = NULL) {
  spectra <- peaks[block]
  dims <- vapply(spectra, dim, integer(2L), USE.NAMES = FALSE)
  if (is.null(searchRows)) {
    searchRows <- searchFrom(spectra, dims, codes)
  }
  nSpectra <- length(spectra)
  nTargets <- length(codes$lowerAt)
  found <- if (sum(dims[1L, ]) >= searchRows * nSpectra) {
    searchBounds(spectra, codes)
  }
  if (!is.null(found)) {
    windows <- searchedWindows(spectra, dims, found)
  } else {
    scanned <- scannedPeaks(spectra, dims, codes)
    # One entry per peak and window it lies in, unless the windows overlap
    # so much that the entries would outnumber the peaks and the cells of
    # the block: then the peaks are sorted and the windows are ranges of
    # them.
    entries <- sum(codes$count[scanned$code])
    if (entries <= length(scanned$code) + nSpectra * as.double(nTargets)) {
      windows <- entryWindows(scanned, codes, entries, nTargets)
    } else {
      found <- sortedBounds(scanned, nSpectra, codes)
      windows <- found$windows
      found$windows <- NULL
    }
  }
  # In double: the numbers may pass the largest integer.
  windows$cell <- (block[1L] - 1) + windows$spectrum +
    (windows$window - 1) * as.double(length(peaks))
  windows$spectrum <- windows$window <- NULL
  list(found = found, windows = windows)
}

# The mean number of rows per spectrum from which the search of the bounds
# costs less than reading the block peak by peak. A search costs a call per
# spectrum and a share per target (its windows' cells); reading peak by
# peak costs a share per row and more per entry, a peak in a window, which
# the entries of a few of the block's spectra estimate. In rows of the
# reading peak by peak: searchFixedRows plus searchRowsPerTarget per
# target, against a row plus searchRowsPerEntry per entry per row.
# Measured by bench/sum-readings.R on sorted spectra of about 1e6 rows per
# call (AMD EPYC VM, R 4.2.2, 3 to 5 interleaved rounds), windows of +-0.01
# on m/z 100 to 2,000. Where the windows hold almost no peak, the two broke
# even at about 540 rows for 1 target, 1,700 to 2,100 for 20 to 100 and
# 3,900 for 200, and beyond 4,000 from 400 on (the search costing 9 to 17
# times more at 100 rows). Where a quarter of the peaks are compounds that
# half the targets hit, at 490 to 860 rows for 1 to 20 targets, 180 to 480
# for 50 to 200, and below 100 from 400 targets on; there the former
# switch, 400 rows plus 2 per bound, cost up to 1.8 times.
searchFixedRows <- 650
searchRowsPerTarget <- 10
searchRowsPerEntry <- 40
searchFrom <- function(spectra, dims, codes) {
  nSpectra <- length(spectra)
  sample <- unique(round(seq(1, nSpectra, length.out = min(3L, nSpectra))))
  entries <- vapply(spectra[sample], function(p) {
    code <- findInterval(p[, 1L], c(-Inf, codes$bounds, Inf),
                         left.open = TRUE, all.inside = TRUE)
    sum(codes$count[code], na.rm = TRUE)
  }, numeric(1))
  perRow <- sum(entries) / max(1, sum(dims[1L, sample]))
  (searchFixedRows + searchRowsPerTarget * length(codes$lowerAt)) /
    (1 + searchRowsPerEntry * perRow)
}

# Every peak of the block placed among the bounds: all peaks as one vector,
# each m/z given its code by one findInterval() call, whatever the order of
# the rows, and those that lie in a window kept: their m/z, intensity, row,
# spectrum and code plus 1. A missing m/z gets no code and lies in no
# window.
scannedPeaks <- function(spectra, dims, codes) {
  rows <- dims[1L, ]
  # Each matrix lies column after column in `values`.
  values <- unlist(spectra, use.names = FALSE)
  size <- rows * dims[2L, ]
  at <- sequence(rows, cumsum(size) - size + 1L)
  mz <- values[at]
  # The bounds between -Inf and Inf, kept inside, give the code plus 1.
  code <- findInterval(mz, c(-Inf, codes$bounds, Inf), left.open = TRUE,
                       all.inside = TRUE)
  hit <- which(codes$inside[code])
  ends <- cumsum(rows)
  spectrum <- findInterval(hit, ends, left.open = TRUE) + 1L
  list(mz = as.vector(mz[hit], "double"),
       intensity = as.vector(values[at[hit] + rows[spectrum]], "double"),
       row = hit - ends[spectrum] + rows[spectrum],
       spectrum = spectrum, code = code[hit])
}

# The windows of a block read peak by peak, from one entry per peak and
# window (`entries` of them), grouped by window and, within a window, in
# the order of the peaks' m/z.
entryWindows <- function(scanned, codes, entries, nTargets) {
  code <- scanned$code
  scanned$code <- NULL
  windows <- codes$count[code]
  if (entries > length(code)) {
    # Overlapping windows: an entry for each window of a peak.
    peak <- rep.int(seq_along(code), windows)
    scanned <- lapply(scanned, `[`, peak)
    window <- codes$window[sequence(windows, codes$start[code])]
  } else {
    window <- codes$window[codes$start[code]]
  }
  n <- length(window)
  if (n == 0L) {
    return(list(start = integer(), count = integer(), spectrum = integer(),
                window = integer()))
  }
  # In double: the numbers may pass the largest integer.
  key <- (scanned$spectrum - 1) * as.double(nTargets) + window
  peakMz <- scanned$mz
  # Entries come in the order of the rows, which gives each window's peaks
  # together and in order of m/z, unless rows are unsorted or windows
  # overlap.
  change <- key[-1L] != key[-n]
  same <- which(!change)
  reordered <- is.unsorted(key) || any(peakMz[same + 1L] < peakMz[same])
  row <- NULL
  if (reordered) {
    order <- order(key, peakMz, method = "radix")
    key <- key[order]
    scanned <- lapply(scanned, `[`, order)
    window <- window[order]
    change <- key[-1L] != key[-n]
    row <- scanned$row
  }
  start <- c(1L, which(change) + 1L)
  list(start = start, count = diff(c(start, n + 1L)), mz = scanned$mz,
       intensity = scanned$intensity, row = row,
       spectrum = scanned$spectrum[start], window = window[start])
}

# The peaks of a block read peak by peak (scannedPeaks()) sorted by
# spectrum and m/z, and the table that searchBounds() gives, found by one
# findInterval() call over them all: each window of a spectrum is the range
# of the peaks whose spectrum and code lie between its bounds'. `windows`
# are those of more than two peaks, or of more than one when the rows were
# reordered, which leaves the ties of "max" to the rows.
sortedBounds <- function(scanned, nSpectra, codes) {
  n <- length(scanned$code)
  spectrum <- scanned$spectrum
  reordered <- any(spectrum[-1L] == spectrum[-n] &
                     scanned$mz[-1L] < scanned$mz[-n])
  if (reordered) {
    order <- order(spectrum, scanned$mz, method = "radix")
    scanned <- lapply(scanned, `[`, order)
    spectrum <- scanned$spectrum
  }
  codeSpan <- length(codes$bounds) + 1
  key <- (spectrum - 1) * codeSpan + scanned$code
  base <- (seq_len(nSpectra) - 1) * codeSpan
  before <- findInterval(outer(codes$lowerAt, base, "+"), key)
  count <- findInterval(outer(codes$upperAt, base, "+"), key) - before
  dim(before) <- dim(count) <- c(length(codes$lowerAt), nSpectra)
  first <- before + 1
  found <- list(count = count, before = before,
                firstMz = scanned$mz[first], secondMz = scanned$mz[first + 1],
                firstIntensity = scanned$intensity[first],
                secondIntensity = scanned$intensity[first + 1])
  for (part in c("firstMz", "secondMz", "firstIntensity", "secondIntensity")) {
    dim(found[[part]]) <- dim(count)
  }
  cells <- which(count > if (reordered) 1 else 2)
  nTargets <- nrow(count)
  found$windows <- list(start = before[cells] + 1, count = count[cells],
                        mz = scanned$mz, intensity = scanned$intensity,
                        row = if (reordered) scanned$row,
                        spectrum = (cells - 1L) %/% nTargets + 1L,
                        window = (cells - 1L) %% nTargets + 1L)
  found
}

# The bounds looked up in each spectrum, sorted by m/z without missing
# values, by one findInterval() call; the same call takes out the first two
# peaks of every window. NULL when a spectrum is not sorted. Otherwise
# windows x spectra matrices: `count`, the number of peaks in each window,
# `before`, the number of rows below it, and the m/z and intensity of its
# first and second peak (meaningless where it holds fewer).
searchBounds <- function(spectra, codes) {
  bounds <- codes$bounds
  nBounds <- length(bounds)
  nTargets <- length(codes$lowerAt)
  # Each spectrum is read by a call, so every operation in it counts: the
  # rows of the first two peaks of a window lie one and two past the
  # bound below it, and are never 0, which the index would drop.
  lowerAt <- rep.int(codes$lowerAt, 2L)
  step <- rep(1:2, each = nTargets)
  search <- function(p) {
    mz <- p[, 1L]
    position <- findInterval(bounds, mz)
    at <- position[lowerAt] + step
    c(position, mz[at], p[at + length(mz)])
  }
  # findInterval() refuses unsorted m/z and missing values.
  found <- tryCatch(
    vapply(spectra, search, numeric(nBounds + 4L * nTargets),
           USE.NAMES = FALSE),
    error = function(e) NULL)
  if (is.null(found)) {
    return(NULL)
  }
  before <- found[codes$lowerAt, , drop = FALSE]
  part <- function(k) {
    found[nBounds + (k - 1L) * nTargets + seq_len(nTargets), , drop = FALSE]
  }
  list(count = found[codes$upperAt, , drop = FALSE] - before, before = before,
       firstMz = part(1L), secondMz = part(2L), firstIntensity = part(3L),
       secondIntensity = part(4L))
}

# The searched windows of more than two peaks as ranges: of their own
# peaks laid end to end, taken from the spectra by a call per spectrum that
# holds any, or, when the windows overlap so much that these would
# outnumber the rows of the block, of all the block's peaks.
searchedWindows <- function(spectra, dims, found) {
  cells <- which(found$count > 2)
  nTargets <- nrow(found$count)
  count <- as.integer(found$count[cells])
  window <- (cells - 1L) %% nTargets + 1L
  spectrum <- (cells - 1L) %/% nTargets + 1L
  before <- as.integer(found$before[cells])
  if (length(cells) == 0L) {
    return(list(start = integer(), count = integer(), spectrum = integer(),
                window = integer()))
  }
  rows <- dims[1L, ]
  if (sum(as.double(count)) > sum(rows)) {
    values <- unlist(spectra, use.names = FALSE)
    size <- rows * dims[2L, ]
    offset <- cumsum(size) - size
    at <- sequence(rows, offset + 1L)
    return(list(start = (cumsum(rows) - rows)[spectrum] + before + 1L,
                count = count,
                mz = as.vector(values[at], "double"),
                intensity = as.vector(values[at + rep.int(rows, rows)],
                                      "double"),
                spectrum = spectrum, window = window))
  }
  peakRows <- sequence(count, before + 1L)
  bySpectrum <- split(peakRows, rep.int(spectrum, count))
  ids <- as.integer(names(bySpectrum))
  values <- unlist(.mapply(function(p, r) c(p[r], p[r + dim(p)[1L]]),
                           list(spectra[ids], bySpectrum), NULL),
                   use.names = FALSE)
  n <- lengths(bySpectrum, use.names = FALSE)
  offset <- cumsum(2L * n) - 2L * n
  list(start = cumsum(count) - count + 1L, count = count,
       mz = as.vector(values[sequence(n, offset + 1L)], "double"),
       intensity = as.vector(values[sequence(n, offset + n + 1L)], "double"),
       spectrum = spectrum, window = window)
}

# The values of the searched windows that hold one or two peaks, taken from
# their first two peaks by reduceWindows(), and of the empty ones: spectra x
# windows matrices. Windows of more peaks hold their first peak here, for
# the values of their ranges to replace.
searchedValues <- function(found, method, targets, missing) {
  count <- found$count
  intensity <- found$firstIntensity
  mz <- found$firstMz
  unknown <- count > 0 & is.na(intensity)
  two <- which(count == 2)
  if (length(two) > 0L) {
    pairs <- reduceWindows(
      seq.int(1L, by = 2L, length.out = length(two)), rep.int(2L, length(two)),
      as.vector(rbind(mz[two], found$secondMz[two]), "double"),
      as.vector(rbind(intensity[two], found$secondIntensity[two]), "double"),
      NULL, method)
    intensity[two] <- pairs$intensity
    mz[two] <- pairs$mz
    unknown[two] <- FALSE
  }
  empty <- which(count == 0)
  intensity[empty] <- missing
  mz[empty] <- if (is.na(missing)) {
    NA_real_
  } else {
    targets[(empty - 1L) %% length(targets) + 1L]
  }
  unknown <- which(unknown)
  intensity[unknown] <- NA_real_
  mz[unknown] <- NA_real_
  list(intensity = t(intensity), mz = t(mz))
}

# Sum or maximum of windows given as ranges of the peaks: `count` peaks
# (at least 1) from `start`, in the order of their m/z. `row`, when given,
# is each peak's row in its spectrum, for the ties of "max" in spectra
# whose peaks were reordered. A missing intensity in a window makes its
# values NA.
#
# The maximum is that of the two ranges of a power of 2 of peaks that
# cover the window from its two ends (rangeBest()). Sums are accumulated
# one position within the windows at a time, over the windows that reach
# that far, in the order of the peaks. The m/z of a sum is the mean of the
# peaks' m/z weighted by their intensities scaled by the power of 2 that
# brings the window's largest absolute intensity into [1, 2): a power of 2
# changes no digit of the products and sums, unless they would overflow or
# fall below the normal doubles, which the scaling prevents.
reduceWindows <- function(start, count, peakMz, peakIntensity, row, method) {
  last <- start + count - 1L
  absent <- c(0L, cumsum(is.na(peakIntensity)))
  unknown <- absent[last + 1L] > absent[start]
  if (method == "max") {
    best <- rangeBest(start, last, peakIntensity, row)
    total <- peakIntensity[best]
    centre <- peakMz[best]
  } else {
    magnitude <- abs(peakIntensity)
    magnitude[is.na(magnitude)] <- 0
    largest <- magnitude[rangeBest(start, last, magnitude, NULL)]
    exponent <- numeric(length(largest))
    scaled <- which(is.finite(largest) & largest > 0)
    e <- floor(log2(largest[scaled]))
    e <- e - (2^e > largest[scaled])
    e <- e + (2^(e + 1) <= largest[scaled])
    exponent[scaled] <- e
    # 2^-e is a double for e >= -1023; below, x is scaled up, which is
    # exact in any number of steps.
    up <- which(exponent < -1023)
    factor <- 2^-exponent
    factor[up] <- 2^1023
    rest <- rep.int(1, length(exponent))
    rest[up] <- 2^(-exponent[up] - 1023)
    if (length(up) == 0L) {
      rest <- NULL
    }
    sums <- windowSums(start, count, peakMz, peakIntensity, factor, rest)
    total <- sums$total
    weighted <- sums$weighted
    weight <- sums$weight
    centre <- weighted / weight
    # The mean of one peak is its own m/z, which the division need not give
    # back to the last digit.
    single <- which(count == 1L)
    centre[single] <- peakMz[start[single]]
    # Weights that cancel, or an infinite intensity, give no mean; the
    # peaks' plain mean m/z stands in.
    unweighted <- which(!unknown & !is.finite(centre))
    centre[unweighted] <- vapply(unweighted, function(k) {
      mean(peakMz[start[k] + seq_len(count[k]) - 1L])
    }, numeric(1))
    # Rounding may carry the mean of weights of one sign past the window's
    # first or last peak; weights of both signs may put it anywhere.
    low <- peakMz[start]
    high <- peakMz[last]
    outside <- which(!unknown & (centre < low | centre > high))
    oneSign <- vapply(outside, function(k) {
      x <- peakIntensity[start[k] + seq_len(count[k]) - 1L]
      all(x >= 0) || all(x <= 0)
    }, NA)
    outside <- outside[oneSign]
    centre[outside] <- pmin(pmax(centre[outside], low[outside]),
                            high[outside])
  }
  unknown <- which(unknown)
  total[unknown] <- NA_real_
  centre[unknown] <- NA_real_
  list(intensity = total, mz = centre)
}

# Sequential sums over the windows of reduceWindows(): the intensities, the
# weights (the intensities times `factor` and, unless NULL, `rest`) and the
# weights times the m/z. The windows are taken in decreasing order of their
# number of peaks, so that those that reach a position are the first ones.
windowSums <- function(start, count, peakMz, peakIntensity, factor, rest) {
  order <- order(count, decreasing = TRUE, method = "radix")
  start <- start[order]
  factor <- factor[order]
  rest <- rest[order]
  scale <- if (is.null(rest)) {
    function(x, s) x * factor[s]
  } else {
    function(x, s) x * factor[s] * rest[s]
  }
  n <- length(start)
  total <- peakIntensity[start]
  weight <- scale(total, seq_len(n))
  weighted <- weight * peakMz[start]
  # reach[d] windows hold more than d peaks.
  reach <- rev(cumsum(rev(tabulate(count))))[-1L]
  for (depth in seq_along(reach)) {
    s <- seq_len(reach[depth])
    at <- start[s] + depth
    x <- peakIntensity[at]
    w <- scale(x, s)
    if (reach[depth] == n) {
      total <- total + x
      weight <- weight + w
      weighted <- weighted + w * peakMz[at]
    } else {
      total[s] <- total[s] + x
      weight[s] <- weight[s] + w
      weighted[s] <- weighted[s] + w * peakMz[at]
    }
  }
  total[order] <- total
  weight[order] <- weight
  weighted[order] <- weighted
  list(total = total, weight = weight, weighted = weighted)
}

# The place of the largest of `x` between `first` and `last` (places of
# `x`, first <= last), the first among equals, or, given `row`, the one of
# the first row. A table holds the best of every range of 2^k places for
# one k at a time; a range of n places is covered by the two of 2^k places
# at its ends, 2^k <= n < 2^(k + 1); without `row`, `a` lies before `b`
# or at it wherever two are weighed. Missing values lose to every other
# (their windows' values are NA).
rangeBest <- function(first, last, x, row) {
  x[is.na(x)] <- -Inf
  better <- function(a, b) {
    wins <- x[b] > x[a]
    if (!is.null(row)) {
      wins <- wins | (x[b] == x[a] & row[b] < row[a])
    }
    wins <- which(wins)
    a[wins] <- b[wins]
    a
  }
  level <- findInterval(last - first + 1L, 2^(0:30)) - 1L
  best <- first
  table <- seq_along(x)
  for (k in seq_len(max(0L, level))) {
    half <- 2L^(k - 1L)
    table <- better(table[seq_len(length(table) - half)],
                    table[seq.int(half + 1L, length.out = length(table) - half)])
    at <- which(level == k)
    best[at] <- better(table[first[at]], table[last[at] - 2L * half + 1L])
  }
  best
}

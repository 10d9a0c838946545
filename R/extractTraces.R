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
#'   of those peaks (their plain mean when the intensities add up to 0 or
#'   to an infinite value). The sum is taken over the window's peaks
#'   themselves, so it keeps its digits however much larger the rest of the
#'   spectrum is.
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
#'   is the shape of a CSV export or of `as.data.frame()` of a long table;
#' * the MS1 table that the RaMS package reads from mzML and mzXML files
#'   (RaMS itself is not needed), with the columns `rt` (minutes, as RaMS
#'   gives it), `mz`, `int` and `filename`. A spectrum is one retention time
#'   within one file; files are taken in their order of appearance and the
#'   scans of each by retention time. Retention times are converted to
#'   seconds, and the file of each spectrum becomes the column `sample` of
#'   the spectra table.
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
                          method = c("nearest", "sum", "max"), missing = 0) {
  call <- sys.call()
  method <- matchChoice(method, "method", c("nearest", "sum", "max"), call)
  missing <- checkMissingValue(missing, call)
  targets <- checkTraceTargets(mz, call)
  windows <- traceWindows(targets, ppm, da, mzRange, call)
  rtWindows <- checkRtRange(rtRange, length(targets), call)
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

  values <- if (method == "nearest") {
    nearestValues(input$peaks, windows, targets, missing)
  } else {
    windowValues(input$peaks, windows[, 1], windows[, 2], method)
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

  labels <- traceLabels(mz, targets)
  dimnames(values$intensity) <- list(NULL, labels)
  dimnames(values$mz) <- list(NULL, labels)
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
    given <- if (is.atomic(missing) && length(missing) == 1L) {
      format(missing)
    } else {
      describeValue(missing)
    }
    abortArgument(sprintf("`missing` must be 0 or NA, not %s.", given), call)
  }
  if (is.na(missing)) NA_real_ else 0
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
nearestMatrices <- function(peaks, windows, targets) {
  traces <- searchSpectra(peaks, windows, targets)
  nSpectra <- length(peaks)
  # Each record holds "mz" and "intensity" in this order.
  intensity <- vapply(traces, `[[`, numeric(nSpectra), 2L)
  mz <- vapply(traces, `[[`, numeric(nSpectra), 1L)
  # vapply() gives a vector for one spectrum.
  dim(intensity) <- dim(mz) <- c(nSpectra, length(targets))
  list(intensity = intensity, mz = mz)
}

# "nearest" through the native search. With `missing = 0` nothing more is
# needed: the search records the target and 0 where it accepts nothing. With
# NA those cells are told apart from an accepted peak of intensity 0 sitting
# exactly on the target, the one case where the two records look alike.
nearestValues <- function(peaks, windows, targets, missing) {
  nSpectra <- length(peaks)
  nearest <- nearestMatrices(peaks, windows, targets)
  intensity <- nearest$intensity
  mz <- nearest$mz
  accepted <- NULL
  if (is.na(missing)) {
    targetCells <- rep(targets, each = nSpectra)
    alike <- which(intensity == 0 & mz == targetCells)
    accepted <- matrix(TRUE, nSpectra, length(targets))
    if (length(alike) > 0L) {
      rows <- (alike - 1L) %% nSpectra + 1L
      exact <- windowScan(peaks, targets, targets, 0L)$count > 0L
      dim(exact) <- c(length(targets), nSpectra)
      exact <- t(exact)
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

# "sum" and "max" for every spectrum and window. Each spectrum is read by
# one findInterval() call on its m/z, for the bounds of all windows at once,
# which counts the peaks inside every window, and the first `slots` peaks of
# each window are taken out in the same pass. Windows with more peaks than
# that, rare with the narrow windows of extraction, have theirs taken out
# afterwards. The values are then accumulated across all spectra at once,
# one position within the windows at a time, so that a window's sum is taken
# over its own peaks only and keeps its digits however large the rest of the
# spectrum is.
#
# Returns the intensity and m/z matrices (spectra x targets) and `accepted`,
# TRUE where the window holds a peak.
windowValues <- function(peaks, lower, upper, method, slots = 2L) {
  nSpectra <- length(peaks)
  nTargets <- length(lower)
  scan <- windowScan(peaks, lower, upper, slots)
  count <- scan$count
  intensity <- numeric(length(count))
  mz <- numeric(length(count))
  # Windows whose peaks were all taken out by the scan.
  few <- which(count > 0L & count <= slots)
  if (length(few) > 0L) {
    n <- count[few]
    start <- cumsum(n) - n + 1L
    peakMz <- numeric(sum(n))
    peakIntensity <- numeric(sum(n))
    row <- if (!is.null(scan$row)) numeric(sum(n))
    for (k in seq_len(slots)) {
      reaching <- which(n >= k)
      at <- start[reaching] + k - 1L
      cells <- few[reaching]
      peakMz[at] <- scan$mz(k, cells)
      peakIntensity[at] <- scan$intensity(k, cells)
      if (!is.null(row)) {
        row[at] <- scan$row(k, cells)
      }
    }
    values <- reduceWindows(n, peakMz, peakIntensity, row, method)
    intensity[few] <- values$intensity
    mz[few] <- values$mz
  }
  many <- which(count > slots)
  if (length(many) > 0L) {
    values <- windowPeakValues(scan$peaks, many, scan$first[many],
                               count[many], nTargets, scan$reordered, method)
    intensity[many] <- values$intensity
    mz[many] <- values$mz
  }
  # Cells run target first within each spectrum.
  dim(intensity) <- dim(mz) <- dim(count) <- c(nTargets, nSpectra)
  list(intensity = t(intensity), mz = t(mz), accepted = t(count > 0L))
}

# One pass over the spectra: for every window (target first within each
# spectrum) the row of its first peak, their number, and the m/z,
# intensities and rows of its first `slots` peaks (one row per slot; values
# beyond a window's count are meaningless). `peaks` comes back with spectra
# that were not sorted replaced by sorted copies (`reordered`).
windowScan <- function(peaks, lower, upper, slots) {
  nSpectra <- length(peaks)
  nTargets <- length(lower)
  # The largest double below each lower bound, so that one findInterval()
  # call counts the peaks below every window and those up to its end:
  # `lower` times 1 - 2^-53, rounded, is that double when it is positive and
  # normal. Other lower bounds are counted by a second call.
  normal <- lower >= 2^-1021
  below <- lower
  below[normal] <- lower[normal] * (1 - 2^-53)
  # Sorted queries are found in a few steps each, from the one before.
  queries <- c(below, upper)
  byValue <- order(queries)
  queries <- queries[byValue]
  position <- order(byValue)
  lowerAt <- position[seq_len(nTargets)]
  upperAt <- position[nTargets + seq_len(nTargets)]
  exact <- lowerAt[!normal]
  exactLower <- lower[!normal]
  slotOffsets <- rep(seq_len(slots) - 1L, each = nTargets)
  width <- 2L * nTargets * (1L + slots)
  slotBase <- 1L + slotOffsets
  # Called once per spectrum, so kept to the fewest calls.
  search <- if (length(exact) == 0L) {
    function(p) {
      counts <- findInterval(queries, p[, 1L])
      at <- counts[lowerAt] + slotBase
      c(counts, p[c(at, at + dim(p)[1L])])
    }
  } else {
    function(p) {
      counts <- findInterval(queries, p[, 1L])
      counts[exact] <- findInterval(exactLower, p[, 1L], left.open = TRUE)
      at <- counts[lowerAt] + slotBase
      c(counts, p[c(at, at + dim(p)[1L])])
    }
  }
  scanned <- tryCatch(vapply(peaks, search, numeric(width)),
                      error = function(e) NULL)
  reordered <- logical(nSpectra)
  rows <- NULL
  if (is.null(scanned)) {
    # findInterval() refuses unsorted m/z and missing values: such spectra
    # are sorted first, stably, without the missing m/z, which lie in no
    # window. A third column keeps each peak's row for the ties of "max".
    reordered <- !vapply(peaks, function(p) {
      identical(is.unsorted(p[, 1L]), FALSE)
    }, NA)
    peaks[reordered] <- lapply(peaks[reordered], function(p) {
      rows <- order(p[, 1L], na.last = NA, method = "radix")
      cbind(p[rows, 1L], p[rows, 2L], rows)
    })
    scanned <- vapply(peaks, search, numeric(width))
    rows <- if (slots > 0L) vapply(seq_len(nSpectra), function(j) {
      at <- scanned[lowerAt, j] + slotBase
      if (reordered[j]) peaks[[j]][2L * nrow(peaks[[j]]) + at] else at
    }, numeric(nTargets * slots))
    if (slots > 0L) dim(rows) <- c(nTargets * slots, nSpectra)
  }
  first <- as.integer(scanned[lowerAt, ]) + 1L
  count <- as.integer(scanned[upperAt, ]) - first + 1L
  count[count < 0L] <- 0L
  # Slot k of window `cells`, from the column of its spectrum.
  slot <- function(values, part, k, cells) {
    target <- (cells - 1L) %% nTargets + 1L
    spectrum <- (cells - 1L) %/% nTargets
    height <- nrow(values)
    values[spectrum * height + (part + k - 1L) * nTargets + target]
  }
  list(first = first, count = count,
       mz = function(k, cells) slot(scanned, 2L, k, cells),
       intensity = function(k, cells) slot(scanned, 2L + slots, k, cells),
       row = if (!is.null(rows)) function(k, cells) slot(rows, 0L, k, cells),
       peaks = peaks, reordered = reordered)
}

# The peaks of the windows `cells` (numbered target first within each
# spectrum, `nTargets` to a spectrum), `count` of them from row `first` of
# each sorted spectrum, taken out spectrum by spectrum and reduced.
windowPeakValues <- function(peaks, cells, first, count, nTargets, reordered,
                             method) {
  spectrum <- (cells - 1L) %/% nTargets + 1L
  bySpectrum <- split(seq_along(cells), spectrum)
  ids <- as.integer(names(bySpectrum))
  taken <- lapply(seq_along(ids), function(g) {
    p <- peaks[[ids[g]]]
    windows <- bySpectrum[[g]]
    rows <- sequence(count[windows], first[windows])
    n <- nrow(p)
    list(mz = p[rows], intensity = p[n + rows],
         row = if (reordered[ids[g]]) p[2L * n + rows] else rows)
  })
  order <- unlist(bySpectrum, use.names = FALSE)
  values <- reduceWindows(
    count[order],
    as.vector(unlist(lapply(taken, `[[`, "mz"), use.names = FALSE), "double"),
    as.vector(unlist(lapply(taken, `[[`, "intensity"), use.names = FALSE),
              "double"),
    if (any(reordered)) unlist(lapply(taken, `[[`, "row"), use.names = FALSE),
    method)
  intensity <- numeric(length(cells))
  mz <- numeric(length(cells))
  intensity[order] <- values$intensity
  mz[order] <- values$mz
  list(intensity = intensity, mz = mz)
}

# Sum or maximum of windows given as their peaks laid end to end, `count`
# to a window (at least 1). The values are accumulated one position within
# the windows at a time, over the windows that reach that far. `row`, when
# given, is each peak's row in its spectrum, for the ties of "max" in
# spectra whose peaks were reordered.
reduceWindows <- function(count, peakMz, peakIntensity, row, method) {
  start <- cumsum(count) - count + 1L
  total <- peakIntensity[start]
  unknown <- is.na(total)
  if (method == "sum") {
    weighted <- total * peakMz[start]
  } else {
    best <- start
  }
  deeper <- which(count > 1L)
  depth <- 1L
  while (length(deeper) > 0L) {
    at <- start[deeper] + depth
    x <- peakIntensity[at]
    unknown[deeper] <- unknown[deeper] | is.na(x)
    if (method == "sum") {
      total[deeper] <- total[deeper] + x
      weighted[deeper] <- weighted[deeper] + x * peakMz[at]
    } else {
      better <- x > total[deeper]
      if (!is.null(row)) {
        # Among equal intensities the first row wins, which sorting may
        # have moved behind.
        better <- better | (x == total[deeper] & row[at] < row[best[deeper]])
      }
      better <- which(better)
      total[deeper[better]] <- x[better]
      best[deeper[better]] <- at[better]
    }
    depth <- depth + 1L
    deeper <- deeper[count[deeper] > depth]
  }
  if (method == "sum") {
    centre <- weighted / total
    # Weights that cancel or overflow give no mean; the peaks' plain mean
    # m/z stands in.
    unweighted <- which(!unknown & !is.finite(centre))
    centre[unweighted] <- vapply(unweighted, function(k) {
      mean(peakMz[start[k] + seq_len(count[k]) - 1L])
    }, numeric(1))
  } else {
    centre <- peakMz[best]
  }
  total[unknown] <- NA_real_
  centre[unknown] <- NA_real_
  list(intensity = total, mz = centre)
}

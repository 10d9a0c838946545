#' Traces objects
#'
#' [extractTraces()] returns an object of class `quelvarineTraces`: a list
#' with the elements
#' * `intensity`, `mz`: `numeric` matrices with one row per spectrum and one
#'   column per target, named by the target labels;
#' * `targets`: `data.frame` with one row per target and the columns `label`,
#'   `mz` (the target), `mzLower`, `mzUpper` (its m/z window), `rtLower`,
#'   `rtUpper` (its retention-time window in seconds, `-Inf` and `Inf` when
#'   none was given);
#' * `spectra`: `data.frame` with one row per spectrum and the columns
#'   `spectrum` (its position in the input) and `rt` (retention time in
#'   seconds, `NA` when unknown), plus `id` after `spectrum` when the input
#'   was a data frame of peaks (the spectrum's own id as the `spectrum`
#'   column of that table gave it: numbers, strings or a factor, of the type
#'   given) or a named list of spectra (its names), `x` and `y` when the
#'   spectra have pixel coordinates (and `z`, `integer`, when an imzML file
#'   gives the pixels' z position, `NA` for the spectra of other files), and
#'   `sample` when the input named the file of each spectrum; then, for
#'   every input, what it says of each spectrum, `NA` where it says
#'   nothing: `msLevel` (`integer`), `polarity` (`"+"`, `"-"` or `NA`),
#'   `centroided` (`logical`), `precursorMz`, `isolationLower` and
#'   `isolationUpper` (the precursor m/z and the isolation window of an
#'   MS2 or higher spectrum); and, computed from its peaks, `tic` (the sum
#'   of the intensities), `rmsIntensity` and `medianIntensity` (their root
#'   mean square and median, as `sqrt(mean(x^2))` and [median()] give
#'   them), `basePeakMz` and `basePeakIntensity` (the most intense peak,
#'   the first among equal ones). An empty spectrum has a `tic`,
#'   `rmsIntensity` and `medianIntensity` of 0 and no base peak (`NA`); one
#'   with a missing intensity has `NA` for all five, as [sum()] and [max()]
#'   give. [ionImage()] normalises by the first three. In memory, an MS1
#'   table of RaMS gives the level 1 (and the polarity when it has
#'   RaMS's `polarity` column), MALDIquant objects what their metadata
#'   hold (`msLevel`, `polarity`, `centroided`, `precursorMz`), and a list
#'   of peak matrices or a data frame of peaks nothing;
#' * `method`: `"nearest"`, `"sum"` or `"max"`; `missing`: `0` or `NA`;
#' * `pixelSize`, only when an imaging file (imzML) gives the size of its
#'   pixels: `data.frame` with one row per such file and the columns
#'   `sample`, `x` and `y` (the pixel's width and height in micrometres;
#'   the height is the width when the file gives only one).
#'
#' `print()` shows a summary per target; for spectra of several MS levels
#' or polarities its first line counts those of each kind, as "across 1684
#' spectra (MS1: 842, MS2: 842)". `dim()` is the number of spectra
#' and of targets, and `x[i, j]` keeps the spectra `i` and the targets `j`
#' (positions, logical vectors, or for `j` also labels), with every table
#' subset alike; `spectrum` keeps the position in the original input.
#' Positions are all positive (to keep) or all negative (to leave out), and
#' `j` selects each target at most once, so that the labels stay unique.
#' `as.matrix()` gives the intensity or the m/z matrix, as [traceMatrix()]
#' does. `as.data.frame()` gives the long form, one row per spectrum and
#' target, grouped by target, with the columns of the spectra table
#' (`spectrum`, `id` when known, `rt`, then `x`, `y` and `sample` when
#' known, then the details from `msLevel` to `basePeakIntensity`), `target`
#' (the target m/z), `label`, `mz` and `intensity`:
#' ready for [utils::write.csv()] and for ggplot2, for example
#' `ggplot(as.data.frame(x), aes(rt, intensity, colour = label)) + geom_line()`.
#'
#' `plot()` draws one line per target against the retention time when every
#' spectrum has one, otherwise against the spectrum position, with a legend
#' naming each target by label and m/z, as [plotTraces()] does. A line
#' joins the spectra in the order of their retention times (positions),
#' whatever their order in `x`. It takes
#' `relative`, `col`, `lty`, `lwd`, `legend`, `xlab`, `ylab`, `main` and, by
#' name, the further arguments of [graphics::matplot()] (`xlim`, `ylim`,
#' `log`, ...), checked as [plotTraces()] checks them. With `peaks`, a
#' table of [integratePeaks()], it shades each peak's area from bound to
#' bound under its line, in the line's colour, and marks its apex with a
#' dot; targets and samples without a peak, and rows of the table for
#' targets or samples not in `x`, draw nothing.
#' [autoplot()][autoplot.quelvarineTraces] builds the same pictures as
#' ggplot objects.
#'
#' Traces of several samples (files) are drawn one panel per target, each
#' titled by the target, with one line per sample: the colours, line types
#' and widths are then the samples', the legend (in the first panel) names
#' the samples, `main` is a title over all panels, and `xlim`, `ylim`, `log`
#' and the other graphics arguments go to the frame of every panel. The
#' same values are accepted and refused as for one sample. When the device
#' has no room for a panel per target, `plot()` says how many fit; plot
#' fewer targets at a time, such as `plot(x[, 1:12])`.
#'
#' The spectra of several MS levels (from a file read with `msLevel = NULL`
#' or `1:2`), or of both polarities (a file that switches polarity from
#' scan to scan), interleave in time, so each kind of scan is drawn as a
#' line of its own, named in the legend by its level and, when the
#' polarities differ, its polarity ("MS1", "MS2"; "MS1 +", "MS1 -"): a
#' target's (or a sample's) lines share its colour and width, and their
#' line types tell the kinds apart, solid, dashed, dotted, ... or `lty`
#' recycled over the kinds. `peaks` is refused for a sample of several
#' kinds, as [integratePeaks()] takes one; select it, for example
#' `x[x$spectra$msLevel == 1, ]`.
#'
#' `plot(x, what = "tic")` and `plot(x, what = "bpc")` draw the total ion
#' current and the base peak chromatogram: the spectra table's `tic` and
#' `basePeakIntensity` against the retention time, one line per sample and
#' kind of scan, in the order of the retention times, with a legend naming
#' the samples and, when there are several, the kinds; the lines of a
#' single sample each have a colour of their own. Traces whose spectra
#' table lacks the column (not made by [extractTraces()]) are refused,
#' naming it. They show the spectra that `x` holds:
#' files read with an `rtRange` keep only the spectra inside some target's
#' window. `relative`, the line styles and the graphics arguments apply as
#' for the traces; imaging runs are refused.
#'
#' Traces whose spectra have pixel coordinates (`x` and `y` columns of the
#' spectra table, from imzML files or [setCoordinates()]) are ion images:
#' `plot()` draws them with [plotIonImages()], whose options (`targets`,
#' `scale`, `clip`, `zlim`, `naColour`, `perPage`, `ask`, `sparse`,
#' `transform`, `overlay`, `pixelSize`, `normalize`, `sample`) it takes by
#' name, one panel per target of each sample.
#' `col` is then the colour ramp, `main` a title over the images, and `xlab`
#' and `ylab` the axis titles (`"x"` and `"y"` by default). `relative`,
#' `lty`, `lwd`, `legend`, `xlim`, `ylim`, `log`, `type` and other graphics
#' arguments do not apply to ion images and are refused when given; to show
#' part of an image, subset the traces by pixel, for example
#' `x[x$spectra$x <= 20, ]`.
#'
#' @param x `quelvarineTraces` object.
#' @param i,j Spectra and targets to keep: `numeric` positions, `logical`
#'   vectors with one value per spectrum or target (or a single value for
#'   all), or for `j` `character` labels. Missing means all.
#' @param drop Ignored: the result is always a traces object.
#' @param what `character(1)`: for `as.matrix()`, `"intensity"` or `"mz"`;
#'   for `plot()`, `"traces"` (the traces of the targets), `"tic"` (the total
#'   ion current of every spectrum) or `"bpc"` (its base peak intensity), the
#'   last two one line per sample and kind of scan (MS level and
#'   polarity).
#' @param row.names,optional Ignored, for compatibility with
#'   [base::as.data.frame()].
#' @param relative `logical(1)`: `TRUE` plots each trace as a fraction of its
#'   own highest intensity, so that faint and strong ions share the axis.
#'   Not for ion images.
#' @param col,lty,lwd,legend Line colours, types and widths and the legend
#'   position, as for [plotTraces()]; for ion images `col` is the colour
#'   ramp of [plotIonImages()] and the others are refused.
#' @param xlab,ylab,main Axis labels and title: `NULL` (by default the
#'   labels say what the axes show), `character(1)`, or an expression as
#'   [grDevices::plotmath] draws it.
#' @param peaks `NULL` or the `quelvarinePeaks` table of [integratePeaks()]
#'   for these traces, whose peaks `plot()` shades; given by name, after
#'   the graphics arguments. Not for ion images.
#' @param ... For `plot()`, further arguments by name: for traces of one or
#'   several samples those of [graphics::matplot()], such as `xlim`, `ylim`
#'   or `log` (`type` is refused), checked as for [plotTraces()]; for ion
#'   images those of [plotIonImages()]. Ignored otherwise.
#' @return `print()` returns `x` invisibly; `dim()` an `integer(2)`; `[` a
#'   `quelvarineTraces` object; `as.matrix()` a `numeric` matrix (spectra x
#'   targets); `as.data.frame()` a `data.frame`; `plot()` the plotted matrix,
#'   invisibly.
#' @name quelvarineTraces
#' @order 1
#' @examples
#' run <- simulatedLCMS
#' targets <- setNames(run$compounds$mz, run$compounds$name)
#' traces <- extractTraces(run$spectra, targets, ppm = 10, rt = run$rt,
#'                         method = "max")
#' traces
#' dim(traces)
#' traces[1:100, c("Caffeine", "Reserpine")]
#' head(as.matrix(traces, "mz"))
#'
#' # Long form, for ggplot2 or a CSV file.
#' long <- as.data.frame(traces)
#' head(long)
#' write.csv(long, file.path(tempdir(), "traces.csv"), row.names = FALSE)
#'
#' plot(traces, relative = TRUE)
NULL

# The kind of scan of each spectrum of a spectra table, its MS level and
# polarity: the spectra of one kind form one series in time, and those of
# another kind interleave with them. NA (an input that gives no level or
# polarity, such as a list of peak matrices) is a level or a polarity of
# its own. `kind` holds each spectrum's kind, by levels in increasing
# order and within each "+" before "-"; `labels` names the kinds as
# "MS1", or "MS1 +" when the polarities differ; `level` and `polarity`
# are each kind's.
scanKinds <- function(spectra) {
  nSpectra <- nrow(spectra)
  level <- spectra$msLevel
  if (is.null(level)) level <- rep.int(NA_integer_, nSpectra)
  polarity <- spectra$polarity
  polarity <- if (is.null(polarity)) rep.int(NA_character_, nSpectra) else
    as.character(polarity)
  levels <- sort(unique(level), na.last = TRUE)
  polarities <- unique(polarity)
  polarities <- polarities[order(match(polarities, c("+", "-"), nomatch = 3L),
                                 polarities, na.last = TRUE)]
  key <- (match(level, levels) - 1L) * length(polarities) +
    match(polarity, polarities)
  keys <- sort(unique(key))
  kindLevel <- levels[(keys - 1L) %/% length(polarities) + 1L]
  kindPolarity <- polarities[(keys - 1L) %% length(polarities) + 1L]
  labels <- ifelse(is.na(kindLevel), "level unknown", paste0("MS", kindLevel))
  if (length(polarities) > 1L) {
    labels <- paste(labels, ifelse(is.na(kindPolarity), "polarity unknown",
                                   kindPolarity))
  }
  list(kind = match(key, keys), labels = labels, level = kindLevel,
       polarity = kindPolarity, severalLevels = length(levels) > 1L,
       severalPolarities = length(polarities) > 1L)
}

# How many spectra each kind of scan holds, as "MS1: 842, MS2: 842".
kindCounts <- function(kinds) {
  paste(sprintf("%s: %d", kinds$labels,
                tabulate(kinds$kind, length(kinds$labels))),
        collapse = ", ")
}

# The error of a function that takes each sample's spectra of one kind of
# scan only, about `arg` (the traces, as the user named them), or NULL
# when they are so. Samples of different kinds (a run in positive mode
# beside one in negative mode) are series of their own.
mixedKindsMessage <- function(arg, spectra, what) {
  kinds <- scanKinds(spectra)
  if (length(kinds$labels) == 1L) {
    return(NULL)
  }
  named <- spectra$sample
  sample <- if (is.null(named)) rep.int(1L, nrow(spectra)) else
    match(named, unique(named))
  mixed <- which(vapply(split(kinds$kind, sample), function(kind) {
    any(kind != kind[1])
  }, logical(1)))
  if (length(mixed) == 0L) {
    return(NULL)
  }
  rows <- which(sample == mixed[1])
  severalKindsMessage(arg, scanKinds(spectra[rows, , drop = FALSE]), what,
                      if (length(unique(sample)) > 1L) named[rows[1]])
}

# The message of a function that takes spectra of one kind of scan only,
# about `arg` (the traces, as the user named them) whose spectra (those
# of `sample`, when given) are of several: what they hold and how to
# select the first kind whose level and polarity are known, by subsetting
# or when extracting.
severalKindsMessage <- function(arg, kinds, what, sample = NULL) {
  differ <- c(if (kinds$severalLevels) "MS levels",
              if (kinds$severalPolarities) "polarities")
  known <- which((!is.na(kinds$level) | !kinds$severalLevels) &
                   (!is.na(kinds$polarity) | !kinds$severalPolarities))
  k <- if (length(known) > 0L) known[1] else 1L
  level <- kinds$level[k]
  polarity <- kinds$polarity[k]
  conditions <- c(
    if (kinds$severalLevels) {
      if (is.na(level)) sprintf("is.na(%s$spectra$msLevel)", arg) else
        sprintf("%s$spectra$msLevel == %d", arg, level)
    },
    if (kinds$severalPolarities) {
      sprintf("%s$spectra$polarity %%in%% %s", arg,
              if (is.na(polarity)) "NA" else sprintf("\"%s\"", polarity))
    })
  options <- c(if (kinds$severalLevels && !is.na(level)) {
                 sprintf("msLevel = %d", level)
               },
               if (kinds$severalPolarities && !is.na(polarity)) {
                 sprintf("polarity = \"%s\"", polarity)
               })
  sprintf("`%s` holds spectra of several %s%s (%s), whose traces interleave in time; %s, for example `%s[%s, ]`%s.",
          arg, paste(differ, collapse = " and "),
          if (is.null(sample)) "" else
            sprintf(" in sample %s", encodeString(as.character(sample),
                                                 quote = "\"")),
          kindCounts(kinds), what,
          arg, paste(conditions, collapse = " & "),
          if (length(options) == length(conditions)) {
            sprintf(", or extract the traces with `%s`",
                    paste(options, collapse = ", "))
          } else "")
}

newTraces <- function(intensity, mz, targets, spectra, method, missing) {
  structure(list(intensity = intensity, mz = mz, targets = targets,
                 spectra = spectra, method = method, missing = missing),
            class = "quelvarineTraces")
}

#' @rdname quelvarineTraces
#' @order 2
#' @export
print.quelvarineTraces <- function(x, ...) {
  nSpectra <- nrow(x$intensity)
  nTargets <- ncol(x$intensity)
  kinds <- scanKinds(x$spectra)
  cat(sprintf("Traces of %d target%s across %d spectr%s%s (method \"%s\", missing %s)\n",
              nTargets, if (nTargets == 1L) "" else "s", nSpectra,
              if (nSpectra == 1L) "um" else "a",
              if (length(kinds$labels) > 1L) {
                sprintf(" (%s)", kindCounts(kinds))
              } else "",
              x$method, format(x$missing)))
  rt <- x$spectra$rt
  if (nSpectra > 0L && !anyNA(rt)) {
    cat(sprintf("Retention time %s to %s s\n", format(min(rt)),
                format(max(rt))))
  }
  if ("sample" %in% names(x$spectra)) {
    samples <- unique(x$spectra$sample)
    cat(sprintf("%d sample%s%s%s%s\n", length(samples),
                if (length(samples) == 1L) "" else "s",
                if (length(samples) > 0L) ": " else "",
                paste(utils::head(samples, 3L), collapse = ", "),
                if (length(samples) > 3L) ", ..." else ""))
  }
  if (nTargets == 0L) {
    return(invisible(x))
  }
  shown <- seq_len(min(nTargets, 10L))
  targets <- x$targets[shown, , drop = FALSE]
  intensity <- x$intensity[, shown, drop = FALSE]
  present <- !is.na(intensity) & intensity != 0
  summary <- data.frame(
    label = targets$label,
    mz = format(targets$mz, digits = 10),
    window = sprintf("[%s, %s]",
                     format(targets$mzLower, digits = 8, trim = TRUE),
                     format(targets$mzUpper, digits = 8, trim = TRUE)),
    check.names = FALSE, stringsAsFactors = FALSE)
  if (any(is.finite(c(targets$rtLower, targets$rtUpper)))) {
    summary$rt <- sprintf("[%s, %s]", format(targets$rtLower, trim = TRUE),
                          format(targets$rtUpper, trim = TRUE))
  }
  summary$spectra <- colSums(present)
  summary$highest <- vapply(shown, function(q) {
    values <- intensity[present[, q], q]
    if (length(values) == 0L) NA_real_ else max(values)
  }, numeric(1))
  summary$highest <- format(summary$highest, digits = 4)
  names(summary)[names(summary) == "spectra"] <- "with value"
  print(summary, row.names = FALSE, right = FALSE)
  if (nTargets > length(shown)) {
    cat(sprintf("... and %d more target%s\n", nTargets - length(shown),
                if (nTargets - length(shown) == 1L) "" else "s"))
  }
  invisible(x)
}

#' @rdname quelvarineTraces
#' @order 3
#' @export
dim.quelvarineTraces <- function(x) {
  dim(x$intensity)
}

#' @rdname quelvarineTraces
#' @order 4
#' @export
`[.quelvarineTraces` <- function(x, i, j, drop = FALSE) {
  # Reported as the user wrote it, x[i, j], rather than as the method.
  call <- sys.call()
  call[[1L]] <- as.name("[")
  rows <- if (missing(i)) {
    seq_len(nrow(x$intensity))
  } else {
    selectIndex(i, nrow(x$intensity), NULL, "i", "spectra", call)
  }
  columns <- if (missing(j)) {
    seq_len(ncol(x$intensity))
  } else {
    selectIndex(j, ncol(x$intensity), x$targets$label, "j", "targets", call)
  }
  # Labels name the columns and the long table's traces, so each stays
  # unique.
  repeated <- anyDuplicated(columns)
  if (repeated > 0L) {
    k <- columns[repeated]
    abortArgument(sprintf(
      "`j` must select each target once, but selects target %d (%s) %d times; give each target once.",
      k, encodeString(x$targets$label[k], quote = "\""), sum(columns == k)),
      call)
  }
  tableRows <- function(table, rows) {
    table <- table[rows, , drop = FALSE]
    rownames(table) <- NULL
    table
  }
  subset <- newTraces(intensity = x$intensity[rows, columns, drop = FALSE],
                      mz = x$mz[rows, columns, drop = FALSE],
                      targets = tableRows(x$targets, columns),
                      spectra = tableRows(x$spectra, rows),
                      method = x$method, missing = x$missing)
  # The pixel sizes are the files', kept for the files that stay.
  kept <- x$pixelSize$sample %in% subset$spectra$sample
  if (any(kept)) {
    subset$pixelSize <- tableRows(x$pixelSize, kept)
  }
  subset
}

#' @rdname quelvarineTraces
#' @order 5
#' @export
as.matrix.quelvarineTraces <- function(x, what = c("intensity", "mz"), ...) {
  what <- matchChoice(what, "what", c("intensity", "mz"), sys.call())
  x[[what]]
}

#' @rdname quelvarineTraces
#' @order 6
#' @export
as.data.frame.quelvarineTraces <- function(x, row.names = NULL,
                                           optional = FALSE, ...) {
  nSpectra <- nrow(x$intensity)
  nTargets <- ncol(x$intensity)
  # Built column by column: subsetting the spectra table by rows would make
  # unique row names for every repeated row, which costs far more than the
  # table itself. rep.int() keeps a factor's levels and class but no other
  # attributes, so other classed columns are indexed by their own method.
  spectra <- lapply(x$spectra, function(column) {
    if (is.object(column) && !is.factor(column)) {
      column[rep.int(seq_len(nSpectra), nTargets)]
    } else {
      rep.int(column, nTargets)
    }
  })
  each <- rep.int(nSpectra, nTargets)
  plainTable(c(spectra, list(
    target = rep.int(x$targets$mz, each),
    label = rep.int(x$targets$label, each),
    mz = as.vector(x$mz),
    intensity = as.vector(x$intensity))))
}

# toSummarizedExperiment(): the peak table of integratePeaks() as the
# SummarizedExperiment that Bioconductor's statistics packages take,
# targets by samples. SummarizedExperiment is suggested, not imported: it
# is needed only here, and it pulls in much of Bioconductor.

#' Peak table as a SummarizedExperiment
#'
#' Converts the peak table of [integratePeaks()] to a
#' `SummarizedExperiment` of Bioconductor's SummarizedExperiment package,
#' the container that Bioconductor's statistics packages take: one row per
#' target, one column per sample, with the `area`, `height` and `rt` of
#' every peak as assays.
#'
#' A plain function rather than a method of `as()`, which would need an S4
#' class for the peak table and SummarizedExperiment's classes when
#' Quelvarine is installed: SummarizedExperiment is suggested, not
#' imported, so that Quelvarine installs without Bioconductor. Install it
#' with
#' `BiocManager::install("SummarizedExperiment")` (on Debian or Ubuntu:
#' `r-bioc-summarizedexperiment`); without it the function stops, naming it.
#'
#' The assays are those of `as.matrix()` of the table, transposed: targets
#' as rows, named by label, and samples as columns, named by sample (none
#' when the traces named no samples). A target without a peak in a sample
#' holds `NA` there. The row data is the targets table of `traces` when it
#' is given (`label`, `mz`, the m/z and retention-time windows), else the
#' table's `label` and `target`; the column data holds each `sample` and,
#' with `traces`, the number of its `spectra` and its first and last
#' retention time (`rtFirst`, `rtLast`, seconds).
#'
#' @param peaks `quelvarinePeaks` table of [integratePeaks()].
#' @param traces `NULL` or the `quelvarineTraces` object the peaks were
#'   integrated from, whose targets table becomes the row data and whose
#'   spectra give the column data their counts and times.
#' @return A `SummarizedExperiment` with one row per target and one column
#'   per sample, the `numeric` assays `area`, `height` and `rt`, and the
#'   row and column data described above.
#' @seealso [integratePeaks()], whose `as.matrix()` gives one assay as a
#'   plain matrix (samples by targets).
#' @export
#' @examplesIf requireNamespace("SummarizedExperiment", quietly = TRUE)
#' run <- simulatedLCMS
#' targets <- setNames(run$compounds$mz, run$compounds$name)
#' traces <- extractTraces(run$spectra, targets, ppm = 10, rt = run$rt)
#' peaks <- integratePeaks(traces, smooth = 1)
#' experiment <- toSummarizedExperiment(peaks, traces)
#' experiment
#' SummarizedExperiment::assay(experiment, "area")
#' SummarizedExperiment::rowData(experiment)
toSummarizedExperiment <- function(peaks, traces = NULL) {
  call <- sys.call()
  columns <- c("label", "target", "sample", "area", "height", "rt")
  if (!is.data.frame(peaks) || !all(columns %in% names(peaks))) {
    abortArgument(sprintf(
      "`peaks` must be the table of integratePeaks(), with the columns %s, not %s.",
      paste0("`", columns, "`", collapse = ", "), describeValue(peaks)), call)
  }
  if (!is.null(traces)) {
    checkPeaksOfTraces(peaks, traces, call)
  }
  needPackage("SummarizedExperiment",
              "to make a SummarizedExperiment of the peaks", call,
              install = "BiocManager::install(\"SummarizedExperiment\")")
  assays <- lapply(c(area = "area", height = "height", rt = "rt"),
                   function(value) t(as.matrix.quelvarinePeaks(peaks, value)))
  labels <- rownames(assays$area)
  samples <- unique(peaks$sample)
  rowData <- if (is.null(traces)) {
    plainTable(list(label = labels,
                    target = peaks$target[match(labels, peaks$label)]))
  } else {
    plainTable(as.list(traces$targets[match(labels, traces$targets$label), ,
                                      drop = FALSE]))
  }
  colData <- if (is.null(traces)) {
    plainTable(list(sample = samples))
  } else {
    sampleSummary(traces$spectra, samples)
  }
  if (!anyNA(samples)) {
    rownames(colData) <- samples
  }
  rownames(rowData) <- labels
  SummarizedExperiment::SummarizedExperiment(assays = assays,
                                             rowData = rowData,
                                             colData = colData)
}

# `traces` of toSummarizedExperiment() must be those `peaks` came from:
# each of its targets and samples in the traces.
checkPeaksOfTraces <- function(peaks, traces, call) {
  if (!inherits(traces, "quelvarineTraces")) {
    abortArgument(sprintf(
      "`traces` must be NULL or the traces object from extractTraces() that `peaks` were integrated from, not %s.",
      describeValue(traces)), call)
  }
  absent <- setdiff(peaks$label, traces$targets$label)
  if (length(absent) > 0L) {
    abortArgument(sprintf(
      "`peaks` holds the target %s, which `traces` has not: give the traces the peaks were integrated from.",
      encodeString(absent[1], quote = "\"")), call)
  }
  named <- traces$spectra$sample
  given <- peaks$sample[!is.na(peaks$sample)]
  absent <- setdiff(given, if (is.null(named)) character() else
    as.character(named))
  if (length(absent) > 0L) {
    abortArgument(sprintf(
      "`peaks` holds the sample %s, which `traces` has not: give the traces the peaks were integrated from.",
      encodeString(absent[1], quote = "\"")), call)
  }
  invisible(traces)
}

# One row per sample of `samples` (NA: the traces' spectra, when they
# name no samples): its name, number of spectra and first and last
# retention time.
sampleSummary <- function(spectra, samples) {
  named <- spectra$sample
  rows <- lapply(samples, function(sample) {
    if (is.na(sample) || is.null(named)) {
      seq_len(nrow(spectra))
    } else {
      which(as.character(named) == sample)
    }
  })
  ends <- function(rows, pick) {
    rt <- spectra$rt[rows]
    if (length(rt) == 0L || anyNA(rt)) NA_real_ else pick(rt)
  }
  plainTable(list(sample = samples,
                  spectra = lengths(rows),
                  rtFirst = vapply(rows, ends, numeric(1), pick = min),
                  rtLast = vapply(rows, ends, numeric(1), pick = max)))
}

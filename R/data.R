#' Simulated LC-MS run
#'
#' A simulated liquid chromatography-mass spectrometry run of 300 centroided
#' positive-mode spectra, one every 2 seconds over 10 minutes. Five compounds
#' elute as slightly tailing Gaussian peaks, each seen as its protonated ion
#' `[M+H]+` and its first carbon-13 isotope. Around them every spectrum holds
#' about 180 background ions that recur from scan to scan, one of them 63 ppm
#' from caffeine, and some 70 random noise peaks, about 220 peaks in all. The
#' data are simulated, not measured; the script that makes them, with a fixed
#' seed, is `data-raw/simulatedLCMS.R` in the package's source repository.
#'
#' @format A `list` with three elements:
#' \describe{
#'   \item{`spectra`}{`list` of 300 `numeric` matrices, one per spectrum, with
#'     the columns `mz` (rounded to 4 decimals, sorted) and `intensity`
#'     (rounded to whole counts).}
#'   \item{`rt`}{`numeric` vector of the 300 retention times in seconds.}
#'   \item{`compounds`}{`data.frame` of the five compounds with the columns
#'     `name` and `formula` (`character`), `mz` (`numeric`, the monoisotopic
#'     m/z of `[M+H]+`, 4 decimals) and `rt` (`numeric`, the retention time of
#'     the apex in seconds).}
#' }
#' @source Simulated with a fixed seed; no instrument was involved.
#' @examples
#' simulatedLCMS$compounds
#' length(simulatedLCMS$spectra)
#' head(simulatedLCMS$spectra[[1]])
#'
#' targets <- simulatedLCMS$compounds$mz
#' traces <- searchSpectra(simulatedLCMS$spectra, mzWindows(targets, ppm = 10),
#'                         targets)
#' plotTraces(traces, targets, x = simulatedLCMS$rt,
#'            labels = simulatedLCMS$compounds$name,
#'            xlab = "Retention time (s)")
"simulatedLCMS"

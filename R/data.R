#' Simulated LC-MS run
#'
#' A simulated liquid chromatography-mass spectrometry run of 300 centroided
#' positive-mode spectra, one every 2 seconds over 10 minutes. Five compounds
#' elute as slightly tailing Gaussian peaks, each seen as its protonated ion
#' `[M+H]+` and its first carbon-13 isotope, each in a known amount whose
#' peak area it sets. Around them every spectrum holds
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
#'     m/z of `[M+H]+`, 4 decimals), `rt` (`numeric`, the retention time of
#'     the apex in seconds) and `amount` (`numeric`, the amount put in, in
#'     arbitrary units: the elution curve of `[M+H]+` has an area of
#'     10^5 intensity x seconds per unit, so that the peak areas found,
#'     for example by [integratePeaks()], can be set against it).}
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
#'
#' # The peak areas against the amounts put in, found on a moving mean of
#' # 3 scans past the dips that the scans' noise leaves on the tails.
#' peaks <- integratePeaks(extractTraces(simulatedLCMS$spectra, targets,
#'                                       ppm = 10, rt = simulatedLCMS$rt,
#'                                       method = "sum"), smooth = 1)
#' cbind(simulatedLCMS$compounds[, c("name", "amount")], area = peaks$area,
#'       ratio = peaks$area / (1e5 * simulatedLCMS$compounds$amount))
"simulatedLCMS"

#' Simulated imaging run
#'
#' A simulated MALDI imaging run of 1,186 centroided positive-mode spectra,
#' one per pixel of a raster of 40 × 30 pixels scanned row by row from the
#' top left. The run stopped before its last row was finished: the last 14
#' pixels of row 30 were never measured. An oval tissue section with a wavy
#' outline covers the middle of the raster. Four compounds are spread over it
#' in different patterns (see `compounds$pattern`): the matrix ion
#' everywhere, weaker on the tissue, which suppresses it; a phospholipid
#' over the tissue, rising towards its rim; heme along a curved band, as a
#' blood vessel; and a drug in a spot, with one hot pixel far from it, as a
#' single pixel can be in real runs. Around them every spectrum holds about
#' 34 background ions that recur from pixel to pixel and some 25 random noise
#' peaks, about 61 peaks in all. Intensities vary by 20% from pixel to pixel,
#' m/z by 5 ppm.
#'
#' The matrix coat is thinner on the left of the slide than on the right:
#' every ion of a pixel (compounds, matrix and background ions alike; not
#' the noise peaks) is seen with a gain that rises linearly across the
#' raster, `0.4 + 1.2 * (x - 1) / 39`, from 0.4 at `x = 1` to 1.6 at
#' `x = 40`. The total ion current of the pixels grows about 2.4-fold from
#' the left quarter to the right, and so do the ion images as extracted;
#' `ionImage(traces, normalize = "tic")` evens them out (see [ionImage()]).
#' The patterns above are those of the compounds' abundance, before the
#' gain. The data are simulated, not measured; the script that makes
#' them, with a fixed seed, is `data-raw/simulatedImaging.R` in the
#' package's source repository.
#'
#' @format A `list` with three elements:
#' \describe{
#'   \item{`spectra`}{`list` of 1,186 `numeric` matrices, one per pixel, with
#'     the columns `mz` (rounded to 4 decimals, sorted) and `intensity`
#'     (rounded to whole counts).}
#'   \item{`coordinates`}{`data.frame` with the `integer` columns `x` (1 to
#'     40, left to right) and `y` (1 to 30, top to bottom): the pixel of each
#'     spectrum, in the order of `spectra`.}
#'   \item{`compounds`}{`data.frame` of the four compounds with the columns
#'     `name`, `ion` (`character`, the ion seen), `mz` (`numeric`, its
#'     monoisotopic m/z, 4 decimals) and `pattern` (`character`, where it
#'     lies).}
#' }
#' @source Simulated with a fixed seed; no instrument was involved.
#' @examples
#' run <- simulatedImaging
#' run$compounds[, c("name", "ion", "mz")]
#' head(run$coordinates)
#' head(run$spectra[[1]])
#'
#' traces <- extractTraces(run$spectra, mz = setNames(run$compounds$mz,
#'                                                    run$compounds$name),
#'                         ppm = 20)
#' traces <- setCoordinates(traces, run$coordinates)
#' plotIonImages(traces)
"simulatedImaging"

# What a file holds whatever the reading options keep (the reader's tally,
# spectraContents(), and the other readers' spectra tables), and the
# warning for a file of which the options keep nothing: it says what the
# file holds and what to give instead, never an option already given.

ms1 <- function(polarity = "+", rt = 30) {
  variantSpectrum(cbind(mz = c(300, 301), intensity = c(5, 6)), rt = rt,
                  msLevel = 1L, polarity = polarity)
}
ms2 <- function(precursorMz, isolation = NULL, rt = 40) {
  variantSpectrum(cbind(mz = c(200, 300), intensity = c(1, 2)), rt = rt,
                  msLevel = 2L, polarity = "+", precursorMz = precursorMz,
                  isolation = isolation)
}

# Spectra of light: a wavelength array in place of m/z and no MS level, as
# a UV detector's spectra are stored.
writeLightMzML <- function(path, count) {
  writeVariantMzML(path, lapply(seq_len(count), function(i) ms1(rt = 10 * i)),
                   chromatogram = FALSE)
  lines <- readLines(path)
  lines <- sub('accession="MS:1000514" name="m/z array"',
               'accession="MS:1000617" name="wavelength array"', lines,
               fixed = TRUE)
  writeLines(lines[!grepl('name="ms level"', lines, fixed = TRUE)], path)
}

emptyWarning <- function(paths, ...) {
  warnings <- character()
  withCallingHandlers(
    extractTraces(paths, mz = 300, da = 1, ...),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  warnings[grepl("no spectrum that the reading options keep", warnings)]
}

test_that("the reader counts every spectrum by level and polarity, with its precursors, and the chromatograms it skips", {
  dir <- tempfile("contents-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  spectra <- list(ms1("+"), ms1("-"), ms2(500.25, c(500.25, 1, 2)), ms2(321.5),
                  ms1(NA_character_))
  mzML <- file.path(dir, "run.mzML")
  writeVariantMzML(mzML, spectra)
  mzXML <- file.path(dir, "run.mzXML")
  writeVariantMzXML(mzXML, spectra)
  # mzXML gives no isolation window but its width: 3 around 500.25.
  cases <- list(
    list(path = mzML, options = readerOptions(), chromatograms = 1,
         precursors = c(321.5, 502.25)),
    list(path = mzML, options = readerOptions(msLevel = 2L, polarity = -1L),
         chromatograms = 1, precursors = c(321.5, 502.25)),
    list(path = mzXML, options = readerOptions(msLevel = 3L), chromatograms = 0,
         precursors = c(321.5, 501.75))
  )
  for (case in cases) {
    handle <- Quelvarine:::openSpectra(case$path, case$options)
    while (!is.null(Quelvarine:::nextSpectra(handle))) {}
    contents <- Quelvarine:::spectraContents(handle)
    Quelvarine:::closeSpectra(handle)
    info <- basename(case$path)
    groups <- contents$groups
    expect_identical(groups$msLevel, c(1L, 1L, 2L, 1L), info = info)
    expect_identical(groups$polarity, c("+", "-", "+", NA), info = info)
    expect_identical(groups$spectra, c(1, 1, 2, 1), info = info)
    expect_identical(groups$precursorLow, c(NA, NA, case$precursors[1], NA), info = info)
    expect_identical(groups$precursorHigh, c(NA, NA, case$precursors[2], NA), info = info)
    expect_identical(contents$chromatograms, case$chromatograms, info = info)
    expect_identical(contents$other, 0, info = info)
  }
  light <- file.path(dir, "light.mzML")
  writeLightMzML(light, 3)
  handle <- Quelvarine:::openSpectra(light, readerOptions())
  while (!is.null(Quelvarine:::nextSpectra(handle))) {}
  contents <- Quelvarine:::spectraContents(handle)
  Quelvarine:::closeSpectra(handle)
  expect_identical(nrow(contents$groups), 0L)
  expect_identical(contents$other, 3)
})

test_that("a file the options keep nothing of is named with what it holds and what to give instead", {
  skip_if_not_installed("future")
  dir <- tempfile("contents-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  write <- function(name, spectra, ...) {
    path <- file.path(dir, name)
    writeVariantMzML(path, spectra, ...)
    path
  }
  chromatograms <- write("chromatograms.mzML", list())
  indexedChromatograms <- write("chromatograms.mzML.gz", list(), indexed = TRUE)
  nothing <- write("nothing.mzML", list(), chromatogram = FALSE)
  light <- file.path(dir, "light.mzML")
  writeLightMzML(light, 2)
  onlyMs2 <- write("ms2.mzML", list(ms2(500, rt = 1), ms2(600, rt = 2), ms2(700, rt = 3)))
  both <- write("both.mzML", list(ms1(rt = 1), ms2(500, rt = 2), ms1(rt = 3),
                                  ms2(600, rt = 4), ms2(700, rt = 5)))
  positive <- write("positive.mzML", list(ms1("+", 1), ms1("+", 2)))
  unstated <- write("unstated.mzML", list(ms1(NA_character_, 1), ms1(NA_character_, 2)))
  products <- write("products.mzML", list(ms2(500.25, c(500.25, 1, 1), rt = 1),
                                          ms2(321.5, rt = 2)))
  nothingLeft <- "there is nothing to extract from it."
  cases <- list(
    list(chromatograms, list(msLevel = NULL),
         paste("It holds no mass spectra, only 1 stored chromatogram, which the package does not read (see ?readingFiles):", nothingLeft)),
    list(indexedChromatograms, list(),
         paste("It holds no mass spectra, only 1 stored chromatogram, which the package does not read (see ?readingFiles):", nothingLeft)),
    list(nothing, list(msLevel = NULL), paste("It holds no spectra:", nothingLeft)),
    list(light, list(msLevel = NULL),
         paste("It holds no mass spectra, only 2 spectra without m/z (a UV or other detector's), which the package does not read (see ?readingFiles):", nothingLeft)),
    list(onlyMs2, list(),
         "It holds 3 MS2 spectra, none of the levels asked for: give msLevel = 2, or msLevel = NULL for all."),
    list(both, list(msLevel = 3),
         "It holds 2 MS1 and 3 MS2 spectra, none of the levels asked for: give msLevel = c(1, 2), or msLevel = NULL for all."),
    list(positive, list(polarity = "-"),
         "It holds 2 MS1 spectra, all of polarity \"+\": give polarity = \"+\", or leave `polarity` out for both."),
    list(unstated, list(polarity = "+"),
         "It holds 2 MS1 spectra, all stating no polarity: leave `polarity` out for both."),
    list(products, list(msLevel = 2, precursorMz = 800),
         "It holds 2 MS2 spectra, whose precursors lie from 321.5 to 501.25 m/z, none at the `precursorMz` given (800): give precursors of the file, or leave `precursorMz` out for all."),
    list(positive, list(msLevel = 2, precursorMz = 500),
         "It holds 2 MS1 spectra, none of the levels asked for, so none for `precursorMz` to choose: leave `precursorMz` out and give msLevel = 1.")
  )
  for (case in cases) {
    warned <- do.call(emptyWarning, c(list(case[[1]]), case[[2]]))
    info <- paste(basename(case[[1]]), deparse1(case[[2]]))
    expect_length(warned, 1L)
    expect_true(endsWith(warned[1], paste("its traces are empty.", case[[3]])),
                label = paste(info, "gives:", warned[1]))
  }
  # Several files: each is named with what it holds.
  warned <- emptyWarning(c(chromatograms, positive, onlyMs2))
  expect_true(endsWith(warned, sprintf(
    "their traces are empty. \"%s\" holds no mass spectra, only 1 stored chromatogram, which the package does not read (see ?readingFiles): %s \"%s\" holds 3 MS2 spectra, none of the levels asked for: give msLevel = 2, or msLevel = NULL for all.",
    chromatograms, nothingLeft, onlyMs2)), label = warned)
  # A file whose spectra all lie outside the windows, beside one that has
  # spectra inside them, is told its times.
  late <- write("late.mzML", list(ms1(rt = 1010), ms1(rt = 1020)))
  warned <- emptyWarning(c(positive, late), rtRange = rbind(c(0, 50)))
  expect_true(endsWith(warned,
    "It holds 2 MS1 spectra, all outside every target's `rtRange`, taken from 1010 to 1020 s: widen `rtRange` or leave it out."),
    label = warned)
})

test_that("what the other packages' readers read is told by the same rules", {
  skip_if_not_installed("future")
  skip_if_not_installed("RaMS")
  skip_if_not_installed("MALDIquantForeign")
  dir <- tempfile("contents-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  spectra <- list(ms2(500.25, rt = 1), ms2(321.5, rt = 2), ms2(400, rt = 3))
  mzML <- file.path(dir, "ms2.mzML")
  writeVariantMzML(mzML, spectra)
  mzXML <- file.path(dir, "ms2.mzXML")
  writeVariantMzXML(mzXML, spectra)
  levels <- "It holds 3 MS2 spectra, none of the levels asked for: give msLevel = 2, or msLevel = NULL for all."
  precursors <- "It holds 3 MS2 spectra, whose precursors lie from 321.5 to 500.25 m/z, none at the `precursorMz` given (800): give precursors of the file, or leave `precursorMz` out for all."
  cases <- list(
    list(mzML, "RaMS", list(), levels),
    list(mzXML, "MALDIquantForeign", list(), levels),
    list(mzML, "RaMS", list(msLevel = 2, precursorMz = 800), precursors),
    list(mzXML, "MALDIquantForeign", list(msLevel = 2, precursorMz = 800), precursors),
    list(mzXML, "auto", list(msLevel = 2, precursorMz = 800), precursors)
  )
  for (case in cases) {
    warned <- do.call(emptyWarning, c(list(case[[1]], reader = case[[2]]), case[[3]]))
    expect_true(endsWith(warned, case[[4]]),
                label = paste(case[[2]], basename(case[[1]]), "gives:", warned))
  }
  early <- file.path(dir, "early.mzXML")
  writeVariantMzXML(early, list(ms1(rt = 1), ms1(rt = 2)))
  late <- file.path(dir, "late.mzXML")
  writeVariantMzXML(late, list(ms1(rt = 1010), ms1(rt = 1020)))
  warned <- emptyWarning(c(early, late), reader = "MALDIquantForeign",
                         rtRange = rbind(c(0, 50)))
  expect_true(endsWith(warned,
    "It holds 2 MS1 spectra, all outside every target's `rtRange`, taken from 1010 to 1020 s: widen `rtRange` or leave it out."),
    label = warned)
})

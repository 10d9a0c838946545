test_that("MALDIquant spectra and peaks become mz/intensity matrices", {
  skip_if_not_installed("MALDIquant")
  peaks <- MALDIquant::createMassPeaks(mass = c(100.001, 200.5),
                                       intensity = c(10, 30))
  profile <- MALDIquant::createMassSpectrum(mass = c(150, 150.1, 150.2),
                                            intensity = c(1L, 4L, 2L))
  empty <- MALDIquant::createMassPeaks(mass = numeric(0),
                                       intensity = numeric(0))
  cases <- list(
    list(input = peaks,
         expected = list(cbind(mz = c(100.001, 200.5), intensity = c(10, 30)))),
    list(input = list(first = peaks, second = profile),
         expected = list(
           first = cbind(mz = c(100.001, 200.5), intensity = c(10, 30)),
           second = cbind(mz = c(150, 150.1, 150.2), intensity = c(1, 4, 2))
         )),
    list(input = list(empty),
         expected = list(cbind(mz = numeric(0), intensity = numeric(0)))),
    list(input = list(), expected = list())
  )
  for (case in cases) {
    expect_identical(peakMatrices(case$input), case$expected,
                     info = paste(names(case$input), collapse = ","))
  }
})

test_that("converted spectra are searched like hand-made matrices", {
  skip_if_not_installed("MALDIquant")
  objects <- list(
    MALDIquant::createMassPeaks(mass = c(99.9, 100.0004, 250), intensity = c(1, 2, 3)),
    MALDIquant::createMassPeaks(mass = numeric(0), intensity = numeric(0)),
    MALDIquant::createMassPeaks(mass = c(100.3, 249.9996), intensity = c(4, 5))
  )
  targets <- c(100, 250)
  traces <- searchSpectra(peakMatrices(objects), mzWindows(targets, ppm = 5),
                          targets)
  expect_identical(traceMatrix(traces, targets),
                   cbind(`100` = c(2, 0, 0), `250` = c(3, 0, 5)))
})

test_that("anything but MALDIquant objects is an error naming the argument", {
  skip_if_not_installed("MALDIquant")
  peaks <- MALDIquant::createMassPeaks(mass = 100, intensity = 1)
  cases <- list(
    list(input = cbind(100, 1), expected = "`x` must be a MALDIquant MassSpectrum or MassPeaks object or a list of them, not a matrix."),
    list(input = data.frame(mz = 100), expected = "or a list of them, not a data frame."),
    list(input = NULL, expected = "or a list of them, not NULL."),
    list(input = list(peaks, cbind(100, 1)), expected = "`x[[2]]` must be a MALDIquant MassSpectrum or MassPeaks object, not a matrix."),
    list(input = list(peaks, list(peaks)), expected = "`x[[2]]` must be a MALDIquant MassSpectrum or MassPeaks object, not a list.")
  )
  for (case in cases) {
    expect_error(peakMatrices(case$input), case$expected, fixed = TRUE,
                 info = case$expected)
  }
})

test_that("objects whose masses and intensities disagree in length are refused", {
  skip_if_not_installed("MALDIquant")
  good <- MALDIquant::createMassPeaks(mass = c(100, 200), intensity = c(1, 2))
  # Slots can be set without a validity check; MALDIquant's own validObject()
  # refuses the result.
  shortPeaks <- MALDIquant::createMassPeaks(mass = c(100, 200, 300),
                                            intensity = c(1, 2, 3))
  shortPeaks@intensity <- 5
  longProfile <- MALDIquant::createMassSpectrum(mass = c(150, 151),
                                                intensity = c(1, 2))
  longProfile@intensity <- c(1, 2, 3, 4)
  expect_error(validObject(shortPeaks), "Lengths of mass")
  cases <- list(
    list(input = list(good, shortPeaks), expected = "`x[[2]]` must have one intensity per mass, not 1 intensity for 3 masses."),
    list(input = shortPeaks, expected = "`x` must have one intensity per mass, not 1 intensity for 3 masses."),
    list(input = list(longProfile, good), expected = "`x[[1]]` must have one intensity per mass, not 4 intensities for 2 masses.")
  )
  for (case in cases) {
    expect_error(peakMatrices(case$input), case$expected, fixed = TRUE,
                 info = case$expected)
  }
})

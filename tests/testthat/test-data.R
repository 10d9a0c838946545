test_that("the simulated run holds sorted peak matrices with retention times", {
  run <- simulatedLCMS
  expect_named(run, c("spectra", "rt", "compounds"))
  expect_length(run$spectra, length(run$rt))
  expect_true(all(diff(run$rt) > 0))
  wellFormed <- vapply(run$spectra, function(peaks) {
    is.matrix(peaks) && is.double(peaks) &&
      identical(colnames(peaks), c("mz", "intensity")) &&
      !is.unsorted(peaks[, "mz"]) && all(peaks[, "intensity"] > 0)
  }, logical(1))
  expect_identical(which(!wellFormed), integer(0))
  expect_named(run$compounds, c("name", "formula", "mz", "rt"))
})

test_that("each compound's trace peaks at its documented retention time", {
  run <- simulatedLCMS
  targets <- run$compounds$mz
  traces <- searchSpectra(run$spectra, mzWindows(targets, ppm = 10), targets)
  intensity <- traceMatrix(traces, targets)
  apex <- run$rt[apply(intensity, 2, which.max)]
  expect_lte(max(abs(apex - run$compounds$rt)), 4)
  # Far from its apex a compound is absent at 10 ppm.
  for (k in seq_along(targets)) {
    far <- abs(run$rt - run$compounds$rt[k]) > 60
    expect_true(all(intensity[far, k] == 0), info = run$compounds$name[k])
  }
})

test_that("a window wider than 63 ppm lets background into the caffeine trace", {
  run <- simulatedLCMS
  caffeine <- run$compounds$mz[run$compounds$name == "Caffeine"]
  away <- abs(run$rt - run$compounds$rt[run$compounds$name == "Caffeine"]) > 60
  narrow <- searchSpectra(run$spectra, mzWindows(caffeine, ppm = 10), caffeine)
  wide <- searchSpectra(run$spectra, mzWindows(caffeine, da = 0.02), caffeine)
  expect_true(all(narrow[[1]]$intensity[away] == 0))
  expect_gt(mean(wide[[1]]$intensity[away] > 0), 0.5)
})

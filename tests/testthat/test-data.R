# Every spectrum a double matrix of named columns, sorted by m/z, with
# positive intensities.
expect_sorted_peak_matrices <- function(spectra) {
  wellFormed <- vapply(spectra, function(peaks) {
    is.matrix(peaks) && is.double(peaks) &&
      identical(colnames(peaks), c("mz", "intensity")) &&
      !is.unsorted(peaks[, "mz"]) && all(peaks[, "intensity"] > 0)
  }, logical(1))
  expect_identical(which(!wellFormed), integer(0))
}

test_that("the simulated run holds sorted peak matrices with retention times", {
  run <- simulatedLCMS
  expect_named(run, c("spectra", "rt", "compounds"))
  expect_length(run$spectra, length(run$rt))
  expect_true(all(diff(run$rt) > 0))
  expect_sorted_peak_matrices(run$spectra)
  expect_named(run$compounds, c("name", "formula", "mz", "rt", "amount"))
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

test_that("the simulated imaging run has one sorted spectrum per pixel", {
  run <- simulatedImaging
  expect_named(run, c("spectra", "coordinates", "compounds"))
  expect_named(run$coordinates, c("x", "y"))
  expect_true(is.integer(run$coordinates$x) && is.integer(run$coordinates$y))
  expect_length(run$spectra, nrow(run$coordinates))
  expect_false(anyDuplicated(run$coordinates) > 0)
  # 40 x 30 scanned row by row, the last 14 pixels of the last row missing.
  full <- expand.grid(x = 1:40, y = 1:30)
  expect_identical(nrow(run$coordinates), 40L * 30L - 14L)
  expect_identical(as.matrix(run$coordinates),
                   as.matrix(full[seq_len(nrow(run$coordinates)), ]),
                   ignore_attr = TRUE)
  expect_sorted_peak_matrices(run$spectra)
  expect_named(run$compounds, c("name", "ion", "mz", "pattern"))
})

test_that("the simulated compounds lie in their documented patterns", {
  run <- simulatedImaging
  targets <- run$compounds$mz
  traces <- searchSpectra(run$spectra, mzWindows(targets, ppm = 20), targets)
  intensity <- traceMatrix(traces, targets)
  colnames(intensity) <- run$compounds$name
  onTissue <- intensity[, "PC(34:1)"] > 0
  # The lipid marks the tissue, an oval in the middle of the raster.
  expect_gt(mean(onTissue), 0.4)
  expect_lt(mean(onTissue), 0.8)
  expect_true(all(onTissue[run$coordinates$x %in% c(1, 40) |
                             run$coordinates$y %in% c(1, 30)] == FALSE))
  # The matrix is everywhere and suppressed on the tissue.
  expect_true(all(intensity[, "CHCA"] > 0))
  expect_lt(median(intensity[onTissue, "CHCA"]),
            median(intensity[!onTissue, "CHCA"]) / 2)
  # Heme and the drug lie only on the tissue; the drug's hot pixel is its
  # brightest by far.
  expect_true(all(intensity[!onTissue, c("Heme b", "Imatinib")] == 0))
  hottest <- which.max(intensity[, "Imatinib"])
  expect_identical(unlist(run$coordinates[hottest, ], use.names = FALSE),
                   c(31L, 19L))
  expect_gt(max(intensity[, "Imatinib"]),
            10 * max(intensity[-hottest, "Imatinib"]))
})

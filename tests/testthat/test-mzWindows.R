test_that("windows are the target plus and minus target * ppm / 1e6 + da", {
  targets <- c(100, 500)
  cases <- list(
    list(ppm = 10, da = 0, halfWidth = c(0.001, 0.005)),
    list(ppm = 0, da = 0.01, halfWidth = c(0.01, 0.01)),
    list(ppm = 10, da = 0.01, halfWidth = c(0.011, 0.015)),
    list(ppm = c(10, 2), da = c(0, 0.5), halfWidth = c(0.001, 0.501)),
    list(ppm = 0, da = 0, halfWidth = c(0, 0))
  )
  for (case in cases) {
    windows <- mzWindows(targets, ppm = case$ppm, da = case$da)
    expect_equal(
      windows,
      cbind(lower = targets - case$halfWidth, upper = targets + case$halfWidth),
      info = paste("ppm", deparse(case$ppm), "da", deparse(case$da))
    )
  }
})

test_that("target names become row names and no targets give no rows", {
  windows <- mzWindows(c(caffeine = 195.0877, reserpine = 609.2807), da = 0.1)
  expect_identical(rownames(windows), c("caffeine", "reserpine"))
  expect_identical(dim(mzWindows(numeric(0), ppm = 5)), c(0L, 2L))
})

test_that("windows decide which peaks searchSpectra accepts", {
  # One peak 6 ppm above the target: inside a 10 ppm window, outside 5 ppm.
  target <- 400
  spectra <- list(cbind(c(300, target * (1 + 6e-6)), c(1, 42)))
  kept <- searchSpectra(spectra, mzWindows(target, ppm = 10), target)
  dropped <- searchSpectra(spectra, mzWindows(target, ppm = 5), target)
  expect_identical(kept[[1]]$intensity, 42)
  expect_identical(dropped[[1]]$intensity, 0)
  widened <- searchSpectra(spectra, mzWindows(target, ppm = 5, da = 0.002),
                           target)
  expect_identical(widened[[1]]$intensity, 42)
})

test_that("bad targets and tolerances are errors naming the argument", {
  cases <- list(
    list(call = quote(mzWindows("195")), expected = "`targetMz` must be a numeric vector"),
    list(call = quote(mzWindows(c(195, NA))), expected = "`targetMz` must not contain missing values"),
    list(call = quote(mzWindows(c(195, 0))), expected = "`targetMz` must be greater than 0"),
    list(call = quote(mzWindows(195, ppm = "5")), expected = "`ppm` must be a numeric vector"),
    list(call = quote(mzWindows(195, ppm = -5)), expected = "`ppm` must be at least 0"),
    list(call = quote(mzWindows(195, ppm = NA_real_)), expected = "`ppm` must not contain missing values"),
    list(call = quote(mzWindows(c(195, 609), ppm = c(1, 2, 3))), expected = "`ppm` must have length 1 or 2"),
    list(call = quote(mzWindows(195, da = -0.01)), expected = "`da` must be at least 0"),
    list(call = quote(mzWindows(195, da = Inf)), expected = "`da` must be finite"),
    list(call = quote(mzWindows(195, da = numeric(0))), expected = "`da` must have length 1")
  )
  for (case in cases) {
    condition <- expect_error(eval(case$call), case$expected, fixed = TRUE,
                              info = deparse(case$call))
    expect_identical(conditionCall(condition)[[1]], quote(mzWindows))
  }
})

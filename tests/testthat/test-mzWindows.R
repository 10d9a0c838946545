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

test_that("one-dimensional arrays are taken as the vectors they hold", {
  # tapply() gives such arrays, their names in the dimnames.
  targets <- array(c(195.0877, 609.2807),
                   dimnames = list(c("caffeine", "reserpine")))
  expect_identical(
    mzWindows(targets, ppm = array(c(5, 10)), da = array(0.001)),
    mzWindows(c(caffeine = 195.0877, reserpine = 609.2807), ppm = c(5, 10),
              da = 0.001)
  )
})

test_that("windows beyond the largest double are refused", {
  cases <- list(
    list(call = quote(mzWindows(1e300, ppm = 1e10)), element = 1),
    list(call = quote(mzWindows(c(100, 1.5e308), da = 1e308)), element = 2),
    list(call = quote(mzWindows(c(100, 200), ppm = c(1, 1e308))), element = 2)
  )
  for (case in cases) {
    condition <- expect_error(
      eval(case$call),
      sprintf("`targetMz`, `ppm` and `da` must give finite windows, not an upper bound of Inf for element %d",
              case$element),
      fixed = TRUE, info = deparse(case$call)
    )
    expect_identical(conditionCall(condition)[[1]], quote(mzWindows))
  }
  # The largest finite windows stay.
  expect_identical(mzWindows(1e300, ppm = 1e3)[[1, "upper"]],
                   1e300 + 1e300 * 1e3 / 1e6)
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
    list(call = quote(mzWindows("195")), expected = "`targetMz` must be a numeric vector, not a character vector."),
    list(call = quote(mzWindows(as.Date("2024-01-01"))), expected = "`targetMz` must be a numeric vector, not a <Date> object."),
    list(call = quote(mzWindows(structure(195, class = "instrumentMz"))), expected = "`targetMz` must be a numeric vector, not an <instrumentMz> object."),
    list(call = quote(mzWindows(array(195, c(1, 1, 1)))), expected = "`targetMz` must be a numeric vector, not a 3-dimensional numeric array."),
    list(call = quote(mzWindows(195, ppm = as.difftime(5, units = "secs"))), expected = "`ppm` must be a numeric vector, not a <difftime> object."),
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

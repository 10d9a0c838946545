test_that("numeric checks reject each kind of bad value with its own message", {
  cases <- list(
    list(value = "1", expected = "`arg` must be a numeric vector, not a character vector."),
    list(value = NULL, expected = "`arg` must be a numeric vector, not NULL."),
    list(value = factor(1), expected = "`arg` must be a numeric vector"),
    list(value = list(1), expected = "not a list."),
    list(value = matrix(1), expected = "not a matrix."),
    list(value = TRUE, expected = "not a logical vector."),
    list(value = c(1, NA), expected = "`arg` must not contain missing values: element 2 is NA."),
    list(value = c(NaN, 1), expected = "element 1 is NaN."),
    list(value = c(1, -Inf), expected = "`arg` must be finite (element 2 is -Inf)."),
    list(value = c(2, 0.5), expected = "`arg` must be at least 1 (element 2 is 0.5).")
  )
  for (case in cases) {
    expect_error(
      checkNumericVector(case$value, "arg", call = NULL, minimum = 1),
      case$expected, fixed = TRUE, info = deparse(case$value)
    )
  }
})

test_that("numeric checks accept the bound unless it is strict, and integers", {
  expect_silent(checkNumericVector(c(1L, 3L), "arg", call = NULL, minimum = 1))
  expect_error(
    checkNumericVector(1, "arg", call = NULL, minimum = 1, strict = TRUE),
    "`arg` must be greater than 1 (element 1 is 1).", fixed = TRUE
  )
})

test_that("tolerances take one value or one per target", {
  expect_silent(checkTolerance(5, "ppm", 3, call = NULL))
  expect_silent(checkTolerance(c(1, 2, 3), "ppm", 3, call = NULL))
  expect_error(checkTolerance(c(1, 2), "ppm", 3, call = NULL),
               "`ppm` must have length 1 or 3 (one per target), not 2.",
               fixed = TRUE)
  expect_error(checkTolerance(c(1, 2), "da", 1, call = NULL),
               "`da` must have length 1, not 2.", fixed = TRUE)
})

test_that("errors are reported from the call given", {
  caller <- function(x) checkNumericVector(x, "x", sys.call())
  condition <- tryCatch(caller("a"), error = identity)
  expect_identical(conditionCall(condition), quote(caller("a")))
})

test_that("values are described by their shape, type or class", {
  cases <- list(
    list(value = NULL, expected = "NULL"),
    list(value = "1", expected = "a character vector"),
    list(value = 1, expected = "a numeric vector"),
    list(value = 1L, expected = "an integer vector"),
    list(value = TRUE, expected = "a logical vector"),
    list(value = list(1), expected = "a list"),
    list(value = data.frame(a = 1), expected = "a data frame"),
    list(value = matrix(1), expected = "a matrix"),
    list(value = array(1:2), expected = "a one-dimensional integer array"),
    list(value = array(letters[1:2]), expected = "a one-dimensional character array"),
    list(value = array(1, c(1, 1, 1)), expected = "a 3-dimensional numeric array"),
    list(value = factor(1), expected = "a <factor> object"),
    list(value = as.Date("2024-01-01"), expected = "a <Date> object"),
    list(value = as.difftime(1, units = "secs"), expected = "a <difftime> object"),
    list(value = structure(1, class = "instrumentMz"), expected = "an <instrumentMz> object"),
    list(value = table(c(1, 1, 2)), expected = "a <table> object"),
    list(value = sum, expected = "a <function> object")
  )
  for (case in cases) {
    expect_identical(describeValue(case$value), case$expected,
                     info = case$expected)
  }
})

test_that("numeric checks reject each kind of bad value with its own message", {
  cases <- list(
    list(value = "1", expected = "`arg` must be a numeric vector, not a character vector."),
    list(value = NULL, expected = "`arg` must be a numeric vector, not NULL."),
    list(value = factor(1), expected = "`arg` must be a numeric vector, not a <factor> object."),
    list(value = as.Date("2024-01-01"), expected = "`arg` must be a numeric vector, not a <Date> object."),
    list(value = as.difftime(3, units = "mins"), expected = "`arg` must be a numeric vector, not a <difftime> object."),
    list(value = structure(2, class = "instrumentMz"), expected = "`arg` must be a numeric vector, not an <instrumentMz> object."),
    list(value = list(1), expected = "not a list."),
    list(value = matrix(1), expected = "not a matrix."),
    list(value = array(c("1", "2")), expected = "not a one-dimensional character array."),
    list(value = TRUE, expected = "not a logical vector."),
    list(value = c(1, NA), expected = "`arg` must not contain missing values: element 2 is NA."),
    list(value = array(c(2, NA)), expected = "`arg` must not contain missing values: element 2 is NA."),
    list(value = c(NaN, 1), expected = "element 1 is NaN."),
    list(value = c(1, -Inf), expected = "`arg` must be finite (element 2 is -Inf)."),
    list(value = c(2, 0.5), expected = "`arg` must be at least 1 (element 2 is 0.5).")
  )
  for (case in cases) {
    expect_error(
      checkNumericVector(case$value, "arg", call = NULL, minimum = 1),
      case$expected, fixed = TRUE, info = case$expected
    )
  }
})

test_that("numeric checks accept the bound unless it is strict, integers and one-dimensional arrays", {
  expect_silent(checkNumericVector(c(1L, 3L), "arg", call = NULL, minimum = 1))
  expect_silent(checkNumericVector(array(c(1, 3)), "arg", call = NULL, minimum = 1))
  expect_silent(checkNumericVector(array(2L, dimnames = list("a")), "arg",
                                   call = NULL, minimum = 1))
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

test_that("empty values are refused where one is needed", {
  expect_silent(checkNonEmpty(1, "arg", call = NULL))
  expect_error(checkNonEmpty(character(0), "arg", call = NULL),
               "`arg` must have at least one value, not 0.", fixed = TRUE)
})

test_that("errors are reported from the call given", {
  caller <- function(x) checkNumericVector(x, "x", sys.call())
  condition <- tryCatch(caller("a"), error = identity)
  expect_identical(conditionCall(condition), quote(caller("a")))
})

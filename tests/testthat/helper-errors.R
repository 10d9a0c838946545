# Tables of calls and the error each must give: every case is a list of the
# quoted call and its exact message. The error must be raised from that very
# call, as the user wrote it.
expect_error_table <- function(cases, envir = parent.frame()) {
  for (case in cases) {
    condition <- tryCatch(eval(case[[1]], envir), error = identity,
                          warning = identity)
    expect_s3_class(condition, "error")
    expect_identical(conditionMessage(condition), case[[2]],
                     label = deparse(case[[1]]))
    expect_identical(conditionCall(condition), case[[1]],
                     label = deparse(case[[1]]))
  }
}

# Argument checks shared by the exported functions. Each takes the name of the
# user's argument so that the message points at what the user typed, and the
# call of the exported function so that the error is reported from there
# rather than from this file.

abortArgument <- function(message, call) {
  stop(simpleError(message, call))
}

# A short description of what was passed, for messages of the form
# "must be ..., not <description>".
describeValue <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  kind <- if (is.matrix(x)) {
    "matrix"
  } else if (is.data.frame(x)) {
    "data frame"
  } else if (is.list(x)) {
    "list"
  } else if (is.atomic(x)) {
    paste(if (is.double(x)) "numeric" else typeof(x), "vector")
  } else {
    paste0("<", class(x)[1], "> object")
  }
  article <- if (grepl("^[aeiou]", kind)) "an" else "a"
  paste(article, kind)
}

# A numeric vector of finite values; `minimum` with `strict` bounds it below.
# `lengths` lists the accepted lengths, `lengthHint` explains them.
checkNumericVector <- function(x, arg, call, lengths = NULL,
                               lengthHint = NULL, minimum = NULL,
                               strict = FALSE) {
  if (!is.numeric(x) || is.object(x) || !is.null(dim(x))) {
    abortArgument(sprintf("`%s` must be a numeric vector, not %s.", arg,
                          describeValue(x)), call)
  }
  if (!is.null(lengths) && !length(x) %in% lengths) {
    abortArgument(sprintf("`%s` must have length %s, not %d.", arg,
                          lengthHint, length(x)), call)
  }
  missing <- which(is.na(x))
  if (length(missing) > 0L) {
    abortArgument(sprintf("`%s` must not contain missing values: element %d is %s.",
                          arg, missing[1], format(x[missing[1]])), call)
  }
  infinite <- which(is.infinite(x))
  if (length(infinite) > 0L) {
    abortArgument(sprintf("`%s` must be finite (element %d is %s).", arg,
                          infinite[1], format(x[infinite[1]])), call)
  }
  if (!is.null(minimum)) {
    below <- which(if (strict) x <= minimum else x < minimum)
    if (length(below) > 0L) {
      abortArgument(sprintf("`%s` must be %s %s (element %d is %s).", arg,
                            if (strict) "greater than" else "at least",
                            format(minimum), below[1], format(x[below[1]])),
                    call)
    }
  }
  invisible(x)
}

checkTargets <- function(targetMz, call, arg = "targetMz") {
  checkNumericVector(targetMz, arg, call, minimum = 0, strict = TRUE)
}

# A tolerance is one value for all targets or one value per target.
checkTolerance <- function(x, arg, nTargets, call) {
  hint <- if (nTargets == 1L) "1" else sprintf("1 or %d (one per target)",
                                               nTargets)
  checkNumericVector(x, arg, call, lengths = unique(c(1L, nTargets)),
                     lengthHint = hint, minimum = 0)
}

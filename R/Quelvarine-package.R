#' @keywords internal
#' @useDynLib Quelvarine, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

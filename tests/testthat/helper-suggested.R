# Runs `code` (a function without arguments) in a child R whose library
# holds Quelvarine and Rcpp only, as on a machine without the suggested
# packages; returns the error it ends in, or NULL.
errorWithoutSuggested <- function(code) {
  library <- tempfile("bare-library-")
  dir.create(library)
  on.exit(unlink(library, recursive = TRUE))
  for (package in c("Quelvarine", "Rcpp")) {
    file.symlink(find.package(package), file.path(library, package))
  }
  callr::r(function(library, code) {
    .libPaths(library, include.site = FALSE)
    suppressPackageStartupMessages(library(Quelvarine))
    tryCatch({
      code()
      NULL
    }, error = function(e) conditionMessage(e))
  }, args = list(library = library, code = code))
}

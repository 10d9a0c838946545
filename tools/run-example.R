# The first run of Quelvarine on a fresh machine. From the repository root:
#
#   Rscript tools/run-example.R [plot.png]
#
# installs the packages needed to build and test Quelvarine when they are
# missing, installs Quelvarine from this repository, extracts the traces of
# the compounds of the example run and writes their plot to `plot.png`, by
# default in the system's temporary directory. Packages come from the
# repositories configured in R (getOption("repos")).

main <- function(args) {
  root <- normalizePath(".")
  checkRepositoryRoot(root)
  output <- if (length(args) >= 1L) {
    args[1]
  } else {
    # tempdir() itself is removed when this script ends; its parent stays.
    file.path(dirname(tempdir()), "quelvarine-traces.png")
  }

  lib <- writableLibrary()
  # Rcpp builds the package; the rest are what `bash tools/check.sh` runs
  # the tests, examples and vignette with.
  installMissing(c(Rcpp = "1.0.1", testthat = "3.0.0", knitr = "0",
                   markdown = "0", callr = "0", MALDIquant = "0"), lib)
  installQuelvarine(root, lib)

  suppressPackageStartupMessages(
    library(Quelvarine, lib.loc = lib)
  )
  run <- simulatedLCMS
  targets <- run$compounds$mz
  traces <- searchSpectra(run$spectra, mzWindows(targets, ppm = 10), targets)
  intensity <- traceMatrix(traces, targets)

  cat(sprintf("\nSimulated LC-MS run: %d spectra of %d to %d peaks, %g to %g s.\n",
              length(run$spectra), min(vapply(run$spectra, nrow, 0L)),
              max(vapply(run$spectra, nrow, 0L)), min(run$rt), max(run$rt)))
  cat("Traces of the example compounds at 10 ppm:\n\n")
  summary <- data.frame(
    compound = run$compounds$name,
    mz = sprintf("%.4f", targets),
    apex_rt = run$rt[apply(intensity, 2, which.max)],
    expected_rt = run$compounds$rt,
    height = apply(intensity, 2, max),
    scans_found = colSums(intensity > 0)
  )
  print(summary, row.names = FALSE)

  writePlot(traces, run, output)
  cat("\nPlot written to ", normalizePath(output), "\n", sep = "")
}

checkRepositoryRoot <- function(root) {
  description <- file.path(root, "DESCRIPTION")
  isQuelvarine <- file.exists(description) &&
    identical(unname(read.dcf(description, "Package")[1, 1]), "Quelvarine")
  if (!isQuelvarine) {
    stop("Run this script from the root of the Quelvarine repository: ",
         "Rscript tools/run-example.R", call. = FALSE)
  }
}

# The first library R would install into, if it can be written; otherwise the
# user's personal library, created as install.packages() offers to do.
writableLibrary <- function() {
  for (candidate in .libPaths()) {
    if (file.access(candidate, 2L) == 0L) {
      return(candidate)
    }
  }
  personal <- Sys.getenv("R_LIBS_USER")
  if (!nzchar(personal)) {
    stop("No library in .libPaths() can be written and R_LIBS_USER is not set.",
         call. = FALSE)
  }
  personal <- path.expand(strsplit(personal, .Platform$path.sep)[[1]][1])
  dir.create(personal, recursive = TRUE, showWarnings = FALSE)
  .libPaths(c(personal, .libPaths()))
  message("Installing into the personal library ", personal)
  personal
}

# `needed` maps package names to the lowest version that will do.
installMissing <- function(needed, lib) {
  current <- vapply(names(needed), function(package) {
    if (!requireNamespace(package, quietly = TRUE)) {
      return(FALSE)
    }
    utils::packageVersion(package) >= needed[[package]]
  }, logical(1))
  missing <- names(needed)[!current]
  if (length(missing) == 0L) {
    return(invisible())
  }
  repos <- getOption("repos")
  if (length(repos) == 0L || all(repos %in% c("@CRAN@", ""))) {
    stop("Needed packages are missing (", paste(missing, collapse = ", "),
         ") and no package repository is configured in R. Set one with ",
         "options(repos = ...) in your .Rprofile and run this script again.",
         call. = FALSE)
  }
  message("Installing ", paste(missing, collapse = ", "), " into ", lib)
  utils::install.packages(missing, lib = lib)
  stillMissing <- missing[!vapply(missing, requireNamespace, logical(1),
                                  quietly = TRUE)]
  if (length(stillMissing) > 0L) {
    stop("Could not install ", paste(stillMissing, collapse = ", "),
         "; see the messages above.", call. = FALSE)
  }
}

installQuelvarine <- function(root, lib) {
  message("Installing Quelvarine from ", root, " into ", lib)
  # The child R process must find the packages installed above.
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  log <- tempfile("quelvarine-install-", fileext = ".log")
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", paste0("--library=", shQuote(lib)),
                      shQuote(root)),
                    stdout = log, stderr = log)
  if (!identical(status, 0L)) {
    cat(utils::tail(readLines(log), 40L), sep = "\n")
    stop("R CMD INSTALL failed; its last lines are above. A C++ compiler ",
         "is needed to build the package.", call. = FALSE)
  }
}

writePlot <- function(traces, run, output) {
  dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
  grDevices::png(output, width = 1600, height = 900, res = 200)
  on.exit(grDevices::dev.off())
  plotTraces(traces, run$compounds$mz, x = run$rt,
             labels = run$compounds$name, xlab = "Retention time (s)",
             main = "Example compounds, 10 ppm windows")
}

main(commandArgs(trailingOnly = TRUE))

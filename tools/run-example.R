# The first run of Quelvarine on a fresh machine. From the repository root:
#
#   Rscript tools/run-example.R [plot.png]
#
# installs what the run needs when it is missing (Rcpp to compile the
# package, knitr and markdown to build its vignette, and the packages its
# examples of reading files need: MALDIquantForeign, future and png),
# builds the package with its vignette and installs that build, then extracts the traces of the
# compounds of the example run with extractTraces(), integrates their peaks
# with integratePeaks(), prints the areas against the amounts put in and
# writes their plot, the integrated areas shaded, to `plot.png` (by default
# in the system's temporary directory) and their long table to
# quelvarine-traces.csv beside it. Packages come from the
# repository configured in R (getOption("repos")) and go into the first
# library R can write to. Each step reports in one line; a step that fails
# shows its whole log. A second run skips what is installed, the package too
# when its sources have not changed and its vignette could run all its
# chunks; a build whose vignette lacked a package is made again once the
# package is installed. Nothing is written in the work tree.

main <- function(args) {
  root <- normalizePath(".")
  checkRepositoryRoot(root)
  source(file.path(root, "tools", "dependencies.R"))
  output <- if (length(args) >= 1L) {
    args[1]
  } else {
    # tempdir() itself is removed when this script ends; its parent stays.
    file.path(dirname(tempdir()), "quelvarine-traces.png")
  }

  lib <- writableLibrary()
  needed <- neededFor("run", root)
  vignette <- neededFor("vignette", root)
  ensureSystemPackages(c(needed, vignette), programs = FALSE)
  installMissing(needed, lib, "Packages for the run")
  # The vignette runs its file-reading chunks only with these; without
  # them the run goes on, and the vignette shows their code alone.
  tryCatch(installMissing(vignette, lib, "Packages for the vignette's examples"),
           error = function(e) cat(conditionMessage(e), "\n"))
  installQuelvarine(root, lib, notInstalled(vignette))

  suppressPackageStartupMessages(
    library(Quelvarine, lib.loc = lib)
  )
  run <- simulatedLCMS
  targets <- setNames(run$compounds$mz, run$compounds$name)
  traces <- extractTraces(run$spectra, targets, ppm = 10, rt = run$rt)
  peaks <- integratePeaks(traces, smooth = 1)

  cat(sprintf("\nSimulated LC-MS run: %d spectra of %d to %d peaks, %g to %g s.\n",
              length(run$spectra), min(vapply(run$spectra, nrow, 0L)),
              max(vapply(run$spectra, nrow, 0L)), min(run$rt), max(run$rt)))
  cat("Peaks of the example compounds, traces summed within 10 ppm:\n\n")
  summary <- data.frame(
    compound = names(targets),
    apex_rt = peaks$rt,
    expected_rt = run$compounds$rt,
    height = peaks$height,
    area = signif(peaks$area, 4),
    amount = signif(run$compounds$amount, 4),
    area_per_amount = signif(peaks$area / run$compounds$amount, 3)
  )
  print(summary, row.names = FALSE)

  writePlot(traces, peaks, output)
  cat("\nPlot written to ", normalizePath(output), "\n", sep = "")
  table <- file.path(dirname(output), "quelvarine-traces.csv")
  utils::write.csv(as.data.frame(traces), table, row.names = FALSE)
  cat("Long table (one row per spectrum and compound) written to ",
      normalizePath(table), "\n", sep = "")
  cat("The vignette walks through the whole workflow: ",
      "vignette(\"quelvarine\", package = \"Quelvarine\"), or in a browser ",
      system.file("doc", "quelvarine.html", package = "Quelvarine",
                  lib.loc = lib), "\n", sep = "")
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

# The DESCRIPTION field of an installed build that records the sources it
# was built from, and the packages its vignette lacked.
hashField <- "Config/Quelvarine/SourceHash"

# What the field records: the hash of the sources and, when the vignette
# was built without some of the packages its chunks need, their names. A
# build is current when the record of this run is the same.
buildRecord <- function(hash, withoutVignette) {
  if (length(withoutVignette) == 0L) {
    return(hash)
  }
  paste0(hash, " without ", paste(sort(withoutVignette), collapse = " "))
}

# The files R CMD build would take: all but .git, build objects and what
# .Rbuildignore leaves out (a pattern that matches a directory leaves out
# everything in it).
buildFiles <- function(root) {
  files <- list.files(root, recursive = TRUE, all.files = TRUE, no.. = TRUE)
  ignore <- c("^\\.git$", "^src/.*\\.(o|so|dll)$")
  buildignore <- file.path(root, ".Rbuildignore")
  if (file.exists(buildignore)) {
    ignore <- c(ignore, readLines(buildignore, warn = FALSE))
  }
  ignore <- ignore[nzchar(trimws(ignore))]
  ignored <- function(path) {
    parts <- strsplit(path, "/", fixed = TRUE)[[1]]
    prefixes <- vapply(seq_along(parts), function(i) {
      paste(parts[seq_len(i)], collapse = "/")
    }, "")
    any(vapply(ignore, function(pattern) {
      any(grepl(pattern, prefixes, perl = TRUE, ignore.case = TRUE))
    }, logical(1)))
  }
  files[!vapply(files, ignored, logical(1))]
}

sourceHash <- function(root, files) {
  listing <- tempfile("quelvarine-sources-")
  on.exit(unlink(listing))
  writeLines(paste(files, tools::md5sum(file.path(root, files))), listing)
  unname(tools::md5sum(listing))
}

# Builds the package with its vignette from a copy of the sources in a
# temporary directory and installs that build into `lib`; skipped when `lib`
# already holds a build of the same sources whose vignette lacked the same
# packages (`withoutVignette`, those of its chunks not installed now).
installQuelvarine <- function(root, lib, withoutVignette = character()) {
  version <- read.dcf(file.path(root, "DESCRIPTION"), "Version")[1, 1]
  files <- buildFiles(root)
  hash <- buildRecord(sourceHash(root, files), withoutVignette)
  installed <- suppressWarnings(
    utils::packageDescription("Quelvarine", lib.loc = lib, fields = hashField))
  if (identical(unname(installed), hash)) {
    cat(sprintf("Quelvarine %s from these sources: already installed in %s\n",
                version, lib))
    return(invisible())
  }
  if (length(withoutVignette) > 0L) {
    cat(sprintf("The vignette is built without running its chunks that need %s; install %s and run this again to build it with them.\n",
                paste(withoutVignette, collapse = ", "),
                if (length(withoutVignette) == 1L) "it" else "them"))
  }

  work <- tempfile("quelvarine-build-")
  copy <- file.path(work, "Quelvarine")
  dir.create(copy, recursive = TRUE)
  on.exit(unlink(work, recursive = TRUE), add = TRUE)
  for (dir in unique(dirname(files))) {
    dir.create(file.path(copy, dir), recursive = TRUE, showWarnings = FALSE)
  }
  file.copy(file.path(root, files), file.path(copy, files), copy.date = TRUE)
  description <- file.path(copy, "DESCRIPTION")
  writeLines(c(readLines(description), paste0(hashField, ": ", hash)),
             description)

  # The child R processes must find the packages installed above.
  Sys.setenv(R_LIBS = paste(unique(c(lib, .libPaths())),
                            collapse = .Platform$path.sep))
  if (!nzchar(Sys.getenv("MAKEFLAGS"))) {
    Sys.setenv(MAKEFLAGS = "-j2")
  }
  runStep(sprintf("Building Quelvarine %s with its vignette", version),
          c("CMD", "build", "--no-manual", shQuote(copy)), work)
  tarball <- list.files(work, "^Quelvarine_.*\\.tar\\.gz$", full.names = TRUE)
  runStep(sprintf("Installing the build into %s", lib),
          c("CMD", "INSTALL", paste0("--library=", shQuote(lib)),
            shQuote(tarball)), work)
}

# Runs `R <args>` in `dir` with its output in a log; prints one line, or on
# failure the whole log, what it lacked and where the log is kept.
runStep <- function(label, args, dir) {
  cat(label, "... ")
  log <- file.path(logDirectory(), paste0(gsub("[^a-z]+", "-", tolower(
    sub(" .*", "", label))), ".log"))
  owd <- setwd(dir)
  on.exit(setwd(owd))
  status <- system2(file.path(R.home("bin"), "R"), args,
                    stdout = log, stderr = log)
  if (identical(status, 0L)) {
    cat("done\n")
    discardLog(log)
    return(invisible())
  }
  hint <- explainFailure(log, "Missing on this machine: %s.",
    "A C++ compiler is needed to build the package; see the log above.")
  stop(label, " failed. ", hint, " The log is kept at ", log, call. = FALSE)
}

writePlot <- function(traces, peaks, output) {
  dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
  grDevices::png(output, width = 1600, height = 900, res = 200)
  on.exit(grDevices::dev.off())
  plot(traces, peaks = peaks, main = "Example compounds, 10 ppm windows")
}

# Sourced by the tests for its functions; run by Rscript.
if (sys.nframe() == 0L) {
  main(commandArgs(trailingOnly = TRUE))
}

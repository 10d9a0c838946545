# tools/dependencies.R, which tools/check.sh and tools/run-example.R run from
# the source tree (it is not part of the built package, so these tests are
# skipped there).

script <- test_path("..", "..", "tools", "dependencies.R")

test_that("a repository that cannot be reached is reported as such, with R's setting and what install.packages() said", {
  skip_if_not(file.exists(script), "tools/dependencies.R is not in the tree")
  tools <- new.env()
  sys.source(script, envir = tools)
  library <- tempfile("library-")
  dir.create(library)
  on.exit(unlink(library, recursive = TRUE))
  # Nothing listens on the discard port of this machine.
  unreachable <- c(local = "http://127.0.0.1:9/repository")
  old <- options(repos = unreachable)
  on.exit(options(old), add = TRUE)
  output <- utils::capture.output(
    error <- tryCatch(tools$installMissing(c(quelvarineAbsentPackage = "0"),
                                           library, "Packages for the check"),
                      error = identity))
  message <- conditionMessage(error)
  expect_match(message, "Could not install quelvarineAbsentPackage: the package repository could not be reached (unable to access index for repository http://127.0.0.1:9/repository",
               fixed = TRUE)
  expect_match(message, "R's repository setting, getOption(\"repos\"): local = \"http://127.0.0.1:9/repository\".",
               fixed = TRUE)
  expect_match(message, "install.packages() said: Warning: unable to access index", fixed = TRUE)
  expect_match(message, "is not available", fixed = TRUE)
  # A repository that answers is no such problem.
  contrib <- file.path(library, "repository", "src", "contrib")
  dir.create(contrib, recursive = TRUE)
  writeLines(c("Package: quelvarineListed", "Version: 1.0"), file.path(contrib, "PACKAGES"))
  expect_null(tools$repositoryProblem(c(local = paste0("file://", dirname(dirname(contrib))))))
})

test_that("the run installs what the vignette's chunks need, Bioconductor's packages by BiocManager", {
  skip_if_not(file.exists(script), "tools/dependencies.R is not in the tree")
  tools <- new.env()
  sys.source(script, envir = tools)
  root <- test_path("..", "..")
  # The packages named in the vignette's eval conditions.
  vignette <- tools$neededFor("vignette", root)
  expect_true(all(c("MALDIquantForeign", "future", "png") %in% names(vignette)))
  # The check takes every suggested package, the new ones too.
  check <- names(tools$neededFor("check", root))
  expect_true(all(c("ggplot2", "SummarizedExperiment") %in% check))
  expect_identical(tools$debianName(c("ggplot2", "SummarizedExperiment")),
                   c("r-cran-ggplot2", "r-bioc-summarizedexperiment"))
  lines <- tools$installScript(c("png", "SummarizedExperiment"), "/lib",
                               c(CRAN = "http://127.0.0.1:9"))
  expect_true("utils::install.packages(\"png\", lib = \"/lib\")" %in% lines)
  expect_true("BiocManager::install(\"SummarizedExperiment\", lib = \"/lib\", update = FALSE, ask = FALSE)" %in% lines)
  expect_false(any(grepl("install.packages(\"SummarizedExperiment\"", lines, fixed = TRUE)))
  expect_false(any(grepl("BiocManager", tools$installScript("png", "/lib", "x"))))
})

test_that("a build whose vignette lacked a package is made again once it is there", {
  example <- test_path("..", "..", "tools", "run-example.R")
  skip_if_not(file.exists(example), "tools/run-example.R is not in the tree")
  tools <- new.env()
  sys.source(example, envir = tools)
  root <- normalizePath(test_path("..", ".."))
  steps <- character()
  tools$runStep <- function(label, args, dir) steps <<- c(steps, label)
  # installQuelvarine() sets these for the child R processes of a build.
  environment <- Sys.getenv(c("R_LIBS", "MAKEFLAGS"), unset = NA)
  on.exit({
    for (name in names(environment)) {
      if (is.na(environment[[name]])) {
        Sys.unsetenv(name)
      } else {
        do.call(Sys.setenv, as.list(environment[name]))
      }
    }
  }, add = TRUE)
  # An installed build of these sources, its vignette made without png.
  library <- tempfile("library-")
  dir.create(file.path(library, "Quelvarine"), recursive = TRUE)
  on.exit(unlink(library, recursive = TRUE), add = TRUE)
  hash <- tools$sourceHash(root, tools$buildFiles(root))
  writeLines(c("Package: Quelvarine", "Version: 0.0.0.9000",
               paste0(tools$hashField, ": ", tools$buildRecord(hash, "png"))),
             file.path(library, "Quelvarine", "DESCRIPTION"))
  skipped <- capture.output(tools$installQuelvarine(root, library, "png"))
  expect_match(skipped, "already installed", fixed = TRUE)
  expect_identical(steps, character())
  # png is installed now: the vignette is built again, with its chunks.
  built <- capture.output(tools$installQuelvarine(root, library, character()))
  expect_match(steps[1], "^Building Quelvarine")
  expect_false(any(grepl("without running", built)))
  steps <- character()
  # Still without it: built, saying what the vignette lacks.
  writeLines(c("Package: Quelvarine", "Version: 0.0.0.9000"),
             file.path(library, "Quelvarine", "DESCRIPTION"))
  lacking <- capture.output(tools$installQuelvarine(root, library, "png"))
  expect_match(steps[1], "^Building Quelvarine")
  expect_match(lacking[1], "The vignette is built without running its chunks that need png; install it and run this again",
               fixed = TRUE)
})

test_that("the packages named for a missing system library are those that configure names", {
  configure <- test_path("..", "..", "configure")
  skip_if_not(file.exists(script) && file.exists(configure),
              "tools/dependencies.R and configure are not in the tree")
  tools <- new.env()
  sys.source(script, envir = tools)
  # configure's table: a library's case, then its Debian, Fedora and
  # Homebrew packages.
  lines <- readLines(configure)
  cases <- grep("^    (libxml2|libdeflate|zlib)\\)", lines)
  expect_length(cases, 3L)
  for (case in cases) {
    library <- sub("^    ([a-z0-9]+)\\).*$", "\\1", lines[case])
    named <- sub('^ *packages="([^"]*)".*$', "\\1", lines[case + 1L])
    expected <- tools$systemLibraries[[library]]
    expect_true(tools$thisPackage %in% expected$packages, label = library)
    expect_identical(strsplit(named, " ")[[1]],
                     c(expected$debian, expected$fedora, expected$macos),
                     label = library)
  }
})

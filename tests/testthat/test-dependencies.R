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

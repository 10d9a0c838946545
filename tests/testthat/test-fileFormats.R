# Which reader takes a file: the package's own formats by the file's name
# or, when the name does not say, by its first bytes; the messages for a
# file that a reader cannot take name one that does, never one that cannot;
# a directory is answered with the files in it that the package reads.

newDirectory <- function() {
  dir <- tempfile("formats-")
  dir.create(dir)
  dir
}

formatsRun <- function() {
  list(variantSpectrum(cbind(mz = c(300, 301), intensity = c(5, 6)), rt = 30),
       variantSpectrum(cbind(mz = c(299.5, 300.2), intensity = c(7, 8)), rt = 60))
}

writeFeatureXML <- function(path) {
  writeLines(c('<?xml version="1.0" encoding="ISO-8859-1"?>',
               '<featureMap version="1.9" id="fm"><featureList count="0"/></featureMap>'),
             path)
  path
}

failureOf <- function(path, ...) {
  error <- tryCatch(extractTraces(path, mz = 300, da = 1, ...),
                    quelvarineFileError = identity)
  expect_s3_class(error, "quelvarineFileError")
  error$failures$message
}

withoutSample <- function(traces) {
  traces$spectra$sample <- NULL
  traces
}

test_that("the root element is found past the prolog, whatever the encoding", {
  root <- function(text) Quelvarine:::rootElement(text)
  cases <- list(
    list('<?xml version="1.0"?>\n<mzML xmlns="x">', "mzML"),
    list('\xEF\xBB\xBF<?xml version="1.0"?><indexedmzML>', "indexedmzML"),
    list('<?xml version="1.0"?>\n<!-- a comment\n over lines -->\n<?pi x?>\n<mzXML>', "mzXML"),
    list('<?xml version="1.0"?><!DOCTYPE mzML [\n<!ELEMENT mzML ANY>\n]>\n<mzML>', "mzML"),
    list('<!DOCTYPE mzML SYSTEM "mzML.dtd"><ms:mzML xmlns:ms="x">', "mzML"),
    list('<?xml version="1.0"?>\n<featureMap version="1.9">', "featureMap"),
    list("mz,intensity\n1,2\n", NA_character_),
    list('<?xml version="1.0"?>\n<!-- cut short', NA_character_),
    list("", NA_character_)
  )
  for (case in cases) {
    expect_identical(root(case[[1]]), case[[2]], label = encodeString(case[[1]]))
  }
  # UTF-16 reads as ASCII once its NUL bytes are dropped.
  utf16 <- iconv('<?xml version="1.0" encoding="UTF-16"?><mzML>', "UTF-8",
                 "UTF-16LE", toRaw = TRUE)[[1]]
  expect_identical(root(Quelvarine:::headText(utf16)), "mzML")
})

test_that("files of the package's formats are read by their first bytes when their names do not say", {
  skip_if_not_installed("future")
  dir <- newDirectory()
  on.exit(unlink(dir, recursive = TRUE))
  named <- file.path(dir, c("run.mzML", "run.mzXML"))
  writeVariantMzML(named[1], formatsRun())
  writeVariantMzXML(named[2], formatsRun())
  expected <- lapply(named, function(path) {
    withoutSample(extractTraces(path, mz = c(300, 301), da = 0.5))
  })
  write <- function(name, writer, ...) {
    path <- file.path(dir, name)
    writer(path, formatsRun(), ...)
    path
  }
  # An indexed mzML gzipped under pymzml's name, or none at all; a plain
  # one with a comment before its root; mzXML under names of other formats.
  cases <- list(
    list(write("run.mzML.idx.gz", writeVariantMzML, indexed = TRUE), 1L),
    list(write("run", writeVariantMzML, indexed = TRUE), 1L),
    list(write("run.idx", writeVariantMzML), 1L),
    list(write("scans.dat.gz", writeVariantMzXML), 2L),
    list(write("scans.xml", writeVariantMzXML), 2L)
  )
  commented <- file.path(dir, "commented.xml")
  lines <- readLines(named[1])
  writeLines(c(lines[1], "<!-- written for the test -->", lines[-1]), commented)
  cases <- c(cases, list(list(commented, 1L)))
  for (case in cases) {
    for (reader in c("auto", "Quelvarine")) {
      traces <- extractTraces(case[[1]], mz = c(300, 301), da = 0.5, reader = reader)
      expect_identical(withoutSample(traces), expected[[case[[2]]]],
                       label = paste(basename(case[[1]]), reader))
    }
  }
})

test_that("a file that a reader cannot take names the reader that does, never one that cannot", {
  skip_if_not_installed("future")
  skip_if_not_installed("MALDIquantForeign")
  skip_if_not_installed("RaMS")
  dir <- newDirectory()
  on.exit(unlink(dir, recursive = TRUE))
  features <- writeFeatureXML(file.path(dir, "features.featureXML"))
  csv <- file.path(dir, "peaks.csv")
  file.copy(system.file("exampledata", "csv1.csv", package = "MALDIquantForeign"), csv)
  pymzml <- file.path(dir, "run.mzML.idx.gz")
  writeVariantMzML(pymzml, formatsRun(), indexed = TRUE)
  idx <- file.path(dir, "run.idx")
  writeVariantMzML(idx, formatsRun())
  pixels <- file.path(dir, "pixels.idx")
  lines <- readLines(idx)
  writeLines(sub("<fileContent>", '<fileContent><cvParam cvRef="IMS" accession="IMS:1000031" name="processed" value=""/>',
                 lines, fixed = TRUE), pixels)
  numpress <- test_path("fixtures", "numpress", "linear-pic.mzML")
  chromatograms <- file.path(dir, "chromatograms.mzML")
  writeVariantMzML(chromatograms, list())
  ownReads <- "; give reader = \"auto\" for this file, which the package's own reader reads"
  cases <- list(
    list(features, "auto", NULL,
         "no reader here takes it: it is XML with the root element <featureMap>, neither mzML, mzXML nor imzML, and its name is none that MALDIquantForeign takes (see ?readingFiles)"),
    list(features, "Quelvarine", NULL,
         "it is XML with the root element <featureMap>, which the package's own reader does not read (mzML, mzXML and imzML only)"),
    list(features, "MALDIquantForeign", NULL,
         "its name is none that MALDIquantForeign takes (see ?readingFiles), and it is XML with the root element <featureMap>"),
    list(csv, "Quelvarine", "auto",
         "it is not XML, which the package's own reader does not read (mzML, mzXML and imzML only); give reader = \"auto\" for this file, which MALDIquantForeign reads"),
    list(pymzml, "MALDIquantForeign", "auto",
         paste0("it holds mzML, which MALDIquantForeign takes only by a name that ends in .mzML", ownReads)),
    list(idx, "RaMS", "auto",
         paste0("the reader RaMS reads mzML files only (by the name, .mzML or .mzML.gz)", ownReads)),
    list(numpress, "RaMS", "auto",
         paste0("its arrays are compressed with MS-Numpress, which RaMS does not read", ownReads)),
    list(chromatograms, "RaMS", NULL,
         "it holds no mass spectra, only 1 stored chromatogram, which the package does not read (see ?readingFiles): there is nothing to extract from it"),
    list(pixels, "auto", NULL,
         "it holds imzML, whose .ibd is found by the name: give it a name that ends in .imzML, as its .ibd's does")
  )
  for (case in cases) {
    label <- paste(basename(case[[1]]), case[[2]])
    expect_identical(failureOf(case[[1]], reader = case[[2]]), case[[4]], label = label)
    # The reader named reads the file.
    if (!is.null(case[[3]])) {
      traces <- extractTraces(case[[1]], mz = 300, da = 1, reader = case[[3]])
      expect_gt(nrow(traces$spectra), 0L, label = label)
    }
  }
})

test_that("a directory is answered with the files in it that the package reads, or with what it holds", {
  skip_if_not_installed("MALDIquantForeign")
  dir <- newDirectory()
  on.exit(unlink(dir, recursive = TRUE))
  make <- function(name, files) {
    directory <- file.path(dir, name)
    dir.create(directory)
    for (file in files) {
      path <- file.path(directory, file)
      if (grepl("\\.(mzML|idx\\.gz)$", file)) {
        writeVariantMzML(path, formatsRun())
      } else if (grepl("\\.csv$", file)) {
        file.copy(system.file("exampledata", "csv1.csv", package = "MALDIquantForeign"), path)
      } else if (grepl("featureXML", file)) {
        writeLinesTo(path, readLines(writeFeatureXML(tempfile())))
      } else {
        writeLines("id\tvalue", path)
      }
    }
    directory
  }
  fractions <- make("fractions", c(sprintf("F%d.featureXML", 1:4), "F1.mzML",
                                   "F2.mzML", "F1.idXML", "design.tsv"))
  mixed <- make("mixed", c("a.mzML", "b.csv", "c.featureXML"))
  sniffed <- make("sniffed", c("run.idx.gz", "features.featureXML.gz"))
  none <- make("none", c("a.featureXML", "b.featureXML", "design.tsv"))
  empty <- make("empty", character())
  cases <- list(
    list(fractions, file.path(fractions, c("F1.mzML", "F2.mzML")),
         "(the 2 files that the package reads, of 8)."),
    list(mixed, file.path(mixed, c("a.mzML", "b.csv")),
         "(the 2 files that the package reads, of 3)."),
    list(sniffed, file.path(sniffed, "run.idx.gz"),
         "(the 1 file that the package reads, of 2)."),
    list(none, NULL,
         "It holds no file that the package reads (mzML, mzXML or imzML, or a format of MALDIquantForeign; see ?readingFiles): its 3 files are .featureXML and .tsv."),
    list(empty, NULL,
         "It holds no file that the package reads (mzML, mzXML or imzML, or a format of MALDIquantForeign; see ?readingFiles): it is empty.")
  )
  for (case in cases) {
    error <- tryCatch(extractTraces(case[[1]], mz = 300, da = 1), error = identity)
    message <- conditionMessage(error)
    label <- paste(basename(case[[1]]), "gives:", message)
    expect_true(startsWith(message, sprintf(
      "`spectra` must name files, but \"%s\" is a directory. ", case[[1]])), label = label)
    expect_true(endsWith(message, case[[3]]), label = label)
    # The suggestion, run as it stands, gives the files the package reads.
    suggested <- regmatches(message, regexpr("(list\\.files|file\\.path)\\(.*\\)(?= \\(the)",
                                             message, perl = TRUE))
    if (is.null(case[[2]])) {
      expect_length(suggested, 0L)
    } else {
      expect_identical(sort(eval(parse(text = suggested))), sort(case[[2]]), label = label)
    }
  }
})

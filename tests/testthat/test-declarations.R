# What a file declares never sizes the reader's memory: an array's text
# stops at what its declared values take, text fields at what they can
# hold, inflation grows with what a stream gives, chunks close after a
# count of spectra, and a param group costs a reference the same whatever
# its size. The memory these bounds save is measured in bench/bench-bombs.R.

readBytes <- function(text, fileext = ".mzML", ...) {
  path <- tempfile(fileext = fileext)
  on.exit(unlink(path))
  if (grepl("\\.gz$", fileext)) {
    writeLinesTo(path, text)
  } else {
    writeChar(text, path, eos = NULL)
  }
  readAllSpectra(path, readerOptions(...))
}

readError <- function(text, fileext = ".mzML", ...) {
  tryCatch({
    readBytes(text, fileext, ...)
    "no error"
  }, error = conditionMessage)
}

# Two spectra, the first of `peaks` peaks at `compression`, as text.
declaredMzML <- function(peaks = 20L, compression = "none") {
  set.seed(5)
  spectra <- lapply(c(peaks, 4L), function(n) {
    variantSpectrum(cbind(mz = sort(stats::runif(n, 100, 900)), intensity = stats::runif(n)),
                    rt = 30, compression = c(mz = compression, intensity = "none"))
  })
  path <- tempfile(fileext = ".mzML")
  on.exit(unlink(path))
  writeVariantMzML(path, spectra)
  list(text = paste(readLines(path), collapse = "\n"), spectra = spectra)
}

declaredMzXML <- function(precursor = "500.25") {
  set.seed(6)
  spectra <- list(
    variantSpectrum(cbind(mz = c(150, 250), intensity = c(1, 2)), rt = 30,
                    precision = c(mz = 32L, intensity = 32L)),
    variantSpectrum(cbind(mz = c(120, 220), intensity = c(3, 4)), rt = 31, msLevel = 2L,
                    precursorMz = 500.25, precision = c(mz = 32L, intensity = 32L)))
  path <- tempfile(fileext = ".mzXML")
  on.exit(unlink(path))
  writeVariantMzXML(path, spectra)
  text <- paste(readLines(path), collapse = "\n")
  sub(">500.25</precursorMz>", paste0(">", precursor, "</precursorMz>"), text, fixed = TRUE)
}

# `text` with its `nth` <binary> text replaced by `replacement`; `cut`
# ends the file right after it.
withBinary <- function(text, replacement, nth = 1L, cut = FALSE) {
  runs <- gregexpr("<binary>[^<]*</binary>", text)[[1]]
  start <- runs[nth] + nchar("<binary>")
  end <- runs[nth] + attr(runs, "match.length")[nth] - nchar("</binary>")
  paste0(substr(text, 1L, start - 1L), replacement,
         if (!cut) substr(text, end, nchar(text)))
}

binaryText <- function(text, nth = 1L) {
  gsub("</?binary>", "", regmatches(text, gregexpr("<binary>[^<]*</binary>", text))[[1]][nth])
}

test_that("array text past what its declared values take fails at that character, naming the spectrum", {
  skip_if_not_installed("base64enc")
  plain <- declaredMzML()$text
  zlib <- declaredMzML(compression = "zlib")$text
  mzxml <- declaredMzXML()
  # 20 64-bit values are 160 bytes, 216 characters of base64; zlib's
  # longest stream of them 207 bytes, 276 characters; an mzXML scan of 2
  # peaks 4 32-bit values, 16 bytes, 24 characters.
  tooLong <- "the m/z array declares 20 values but holds more than the 216 base64 characters that they take$"
  cases <- list(
    list("one character more", withBinary(plain, paste0(binaryText(plain), "A")), ".mzML",
         paste("spectrum 1 \\(scan=1\\):", tooLong)),
    # Cut inside the array: the error comes from the text, before the end.
    list("a run of text, cut", withBinary(plain, strrep("A", 1e5), cut = TRUE), ".mzML",
         paste("spectrum 1 \\(scan=1\\):", tooLong)),
    list("a run of text in a .gz, cut", withBinary(plain, strrep("AAAA", 1e5), cut = TRUE),
         ".mzML.gz", paste("spectrum 1 \\(scan=1\\):", tooLong)),
    list("zlib text, cut", withBinary(zlib, strrep("A", 1e5), cut = TRUE), ".mzML",
         paste("spectrum 1 \\(scan=1\\): the m/z array declares 20 values but holds more",
               "than the 276 base64 characters that they take compressed")),
    list("mzXML peaks", sub("(<peaks[^>]*>)([^<]*)", paste0("\\1\\2", strrep("A", 1e5)), mzxml),
         ".mzXML", paste("spectrum 1 \\(scan=1\\): the m/z-int array declares 4 values but",
                         "holds more than the 24 base64 characters that they take$"))
  )
  for (case in cases) {
    expect_match(readError(case[[2]], case[[3]]), case[[4]], label = case[[1]])
  }
  # Whitespace around and inside the text costs nothing and changes nothing.
  spaced <- withBinary(plain, paste0(strrep(" \n", 5e4), binaryText(plain), strrep("\t", 5e4)))
  expect_identical(readBytes(spaced), readBytes(plain))
})

test_that("numbers and ids longer than they can be fail, whitespace around a number is skipped", {
  digits <- strrep("1", 300)
  mzml <- declaredMzML()$text
  cases <- list(
    list("a long precursorMz", declaredMzXML(digits), ".mzXML",
         "spectrum 2 \\(scan=2\\): the precursorMz is longer than 256 characters, too long for a number"),
    list("a long precursorMz, cut", sub("</precursorMz>.*", "", declaredMzXML(strrep("1", 1e5))),
         ".mzXML", "spectrum 2 \\(scan=2\\): the precursorMz is longer than 256 characters"),
    list("a precursorMz of two numbers", declaredMzXML("500 25"), ".mzXML",
         "the precursorMz is not a finite decimal number: \"500 25\""),
    list("a long ms level", sub('name="ms level" value="1"', sprintf('name="ms level" value="%s"', digits),
                                mzml, fixed = TRUE), ".mzML",
         "spectrum 1 \\(scan=1\\): the ms level is longer than 256 characters"),
    list("a long id", sub('id="scan=1"', sprintf('id="%s"', strrep("x", 2000)), mzml, fixed = TRUE),
         ".mzML", "spectrum 1 \\(index=0\\): its id is longer than 1024 characters")
  )
  for (case in cases) {
    expect_match(readError(case[[2]], case[[3]]), case[[4]], label = case[[1]])
  }
  spaced <- readBytes(declaredMzXML(paste0(strrep(" ", 1e5), "500.25", strrep("\n", 1e5))),
                      ".mzXML")
  expect_identical(spaced$spectra$precursorMz, c(NA, 500.25))
  # A scan that the levels leave out has its precursorMz read under the
  # same bounds, its whitespace unkept.
  expect_length(readBytes(declaredMzXML(paste0(strrep(" ", 1e5), "500.25")), ".mzXML",
                          msLevel = 1L)$peaks, 1L)
  expect_match(readError(declaredMzXML(digits), ".mzXML", msLevel = 1L),
               "the precursorMz is longer than 256 characters")
})

test_that("a zlib array padded with empty blocks decodes to its values, or to its count's error", {
  skip_if_not_installed("base64enc")
  written <- declaredMzML(peaks = 3L, compression = "zlib")
  mz <- written$spectra[[1]]$peaks[, 1]
  padded <- function(blocks) {
    base64enc::base64encode(qv_padded_zlib(writeBin(mz, raw(), endian = "little"), blocks))
  }
  read <- readBytes(withBinary(written$text, padded(3L)))
  expect_identical(read$peaks[[1]][, 1], mz)
  # Declaring 100 million values makes no room for them: the 3 it holds
  # are told from the count.
  lying <- sub('defaultArrayLength="3"', 'defaultArrayLength="100000000"',
               withBinary(written$text, padded(1e4)), fixed = TRUE)
  expect_match(readError(lying),
               "spectrum 1 \\(scan=1\\): the m/z array declares 100000000 values but holds 3$")

  # The same in an imzML's .ibd, whose arrays are bytes on disk.
  for (declared in c("3", "100000000")) {
    path <- tempfile(fileext = ".imzML")
    peaks <- list(cbind(mz = mz, intensity = c(1, 2, 3)))
    writeVariantImzML(path, peaks, data.frame(x = 1L, y = 1L),
                      compression = c(mz = "zlib", intensity = "zlib"),
                      zlib = function(bytes) qv_padded_zlib(bytes, 1e4))
    text <- sub('name="external array length" value="3"',
                sprintf('name="external array length" value="%s"', declared),
                paste(readLines(path), collapse = "\n"), fixed = TRUE)
    writeChar(text, path, eos = NULL)
    outcome <- tryCatch(readAllSpectra(path, readerOptions()), error = conditionMessage)
    if (declared == "3") {
      expect_identical(unname(outcome$peaks[[1]]), unname(peaks[[1]]))
    } else {
      expect_match(outcome, "the m/z array declares 100000000 values but holds 3$")
    }
    unlink(c(path, ibdPath(path)))
  }
})

test_that("spectra without peaks close a chunk after chunkSpectra of them", {
  spectra <- lapply(seq_len(35), function(i) {
    variantSpectrum(cbind(mz = numeric(), intensity = numeric()), rt = i)
  })
  path <- tempfile(fileext = ".mzML")
  on.exit(unlink(path))
  writeVariantMzML(path, spectra)
  handle <- openSpectra(path, readerOptions(chunkSpectra = 10))
  on.exit(closeSpectra(handle), add = TRUE)
  sizes <- integer()
  while (!is.null(chunk <- nextSpectra(handle))) {
    sizes <- c(sizes, length(chunk$peaks))
  }
  expect_identical(sizes, c(10L, 10L, 10L, 5L))
  # Without the option only peaks close a chunk.
  whole <- openSpectra(path, readerOptions())
  on.exit(closeSpectra(whole), add = TRUE)
  expect_length(nextSpectra(whole)$peaks, 35L)
})

test_that("spectra that refer to a large param group read as with its params written inline", {
  skip_if_not_installed("base64enc")
  set.seed(7)
  spectra <- lapply(1:6, function(i) {
    n <- c(5L, 0L, 3L)[i %% 3L + 1L]
    variantSpectrum(cbind(mz = sort(stats::runif(n, 100, 900)), intensity = stats::runif(n)),
                    rt = 10 * i, polarity = NA_character_, centroided = NA,
                    precursorMz = 400 + i, isolation = c(400 + i, 1, 2),
                    precision = c(mz = c(32L, 64L)[i %% 2L + 1L], intensity = 64L),
                    compression = c(mz = c("none", "zlib")[i %% 2L + 1L], intensity = "zlib"))
  })
  # Params the reader never reads, and those it reads given twice, the
  # last of each winning: an MS2 negative profile spectrum.
  params <- c(
    vapply(1:300, function(k) cvParam(sprintf("MS:9%06d", k), "unread", k), ""),
    cvParam("MS:1000511", "ms level", "1"), cvParam("MS:1000130", "positive scan"),
    cvParam("MS:1000127", "centroid spectrum"), cvParam("MS:1000511", "ms level", "2"),
    cvParam("MS:1000129", "negative scan"), cvParam("MS:1000128", "profile spectrum"),
    cvParam("MS:1000130", "positive scan"), cvParam("MS:1000129", "negative scan"))
  written <- vapply(c(FALSE, TRUE), function(groups) {
    path <- tempfile(fileext = ".mzML")
    on.exit(unlink(path))
    writeVariantMzML(path, spectra, paramGroups = groups)
    text <- paste(readLines(path), collapse = "\n")
    level <- cvParam("MS:1000511", "ms level", 1L)
    if (!groups) {
      return(gsub(level, paste(params, collapse = "\n"), text, fixed = TRUE))
    }
    group <- paste(c('<referenceableParamGroup id="common">', params,
                     "</referenceableParamGroup>"), collapse = "\n")
    text <- sub("</referenceableParamGroupList>", paste0(group, "\n</referenceableParamGroupList>"),
                text, fixed = TRUE)
    gsub(level, '<referenceableParamGroupRef ref="common"/>', text, fixed = TRUE)
  }, "")
  inline <- readBytes(written[1])
  expect_identical(readBytes(written[2]), inline)
  expect_identical(inline$spectra$msLevel, rep(2L, 6))
  expect_identical(inline$spectra$polarity, rep("-", 6))
  expect_identical(inline$peaks, lapply(spectra, storedPeaks))
})

test_that("arrays that compress far more than spectra do read as written, a count beyond them fails", {
  skip_if_not_installed("base64enc")
  # 20,000 values of which a few are not 0: a stream of about 100 bytes,
  # which takes several steps of growing room.
  n <- 20000L
  values <- numeric(n)
  values[c(1L, 777L, n)] <- c(1.5, 2.5, 3.5)
  peaks <- cbind(mz = values, intensity = rev(values))
  spectra <- list(variantSpectrum(peaks, rt = 30, compression = c(mz = "zlib", intensity = "zlib")))
  path <- tempfile(fileext = ".mzML")
  on.exit(unlink(path))
  writeVariantMzML(path, spectra)
  expect_identical(unname(readAllSpectra(path, readerOptions())$peaks[[1]]), unname(peaks))
  text <- paste(readLines(path), collapse = "\n")
  for (declared in c(n + 1L, 4L * n, 1000L * n)) {
    lying <- sub(sprintf('defaultArrayLength="%d"', n), sprintf('defaultArrayLength="%d"', declared),
                 text, fixed = TRUE)
    expect_match(readError(lying), sprintf("the m/z array declares %d values but holds %d$",
                                           declared, n), label = declared)
  }
})

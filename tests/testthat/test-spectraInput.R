test_that("a list of peak matrices is passed on as it is, with a table of spectra", {
  spectra <- list(a = cbind(c(100, 200), c(1, 2)), b = cbind(100L, 3L),
                  c = matrix(numeric(0), 0, 2),
                  d = cbind(c(300, 100), c(4, 5), c(0, 0)))
  input <- spectraInput(spectra, NULL, NULL)
  expect_identical(input$peaks, spectra)
  # The list's names are the spectra's ids.
  expect_identical(leadingColumns(input$spectra),
                   data.frame(spectrum = 1:4, id = c("a", "b", "c", "d"),
                              rt = rep(NA_real_, 4)))
  expect_identical(leadingColumns(spectraInput(unname(spectra), NULL, NULL)$spectra),
                   data.frame(spectrum = 1:4, rt = rep(NA_real_, 4)))
  expect_identical(spectraInput(spectra, c(1, 2, 3, 4), NULL)$spectra$rt,
                   c(1, 2, 3, 4))
  expect_identical(nrow(spectraInput(list(), NULL, NULL)$spectra), 0L)
})

test_that("MALDIquant objects become peak matrices with the retention times of their metadata", {
  skip_if_not_installed("MALDIquant")
  objects <- list(
    MALDIquant::createMassPeaks(mass = c(100, 200), intensity = c(1, 2),
                                metaData = list(retentionTime = 12.5)),
    MALDIquant::createMassSpectrum(mass = c(150, 151), intensity = c(3, 4)),
    MALDIquant::createMassPeaks(mass = 300, intensity = 5,
                                metaData = list(retentionTime = "PT3S"))
  )
  input <- spectraInput(objects, NULL, NULL)
  expect_identical(input$peaks, unname(peakMatrices(objects)))
  expect_identical(input$spectra$rt, c(12.5, NA, NA))
  expect_null(input$spectra$id)
  names(objects) <- c("scan=1", "scan=2", "scan=3")
  expect_identical(leadingColumns(spectraInput(objects, NULL, NULL)$spectra),
                   data.frame(spectrum = 1:3, id = names(objects),
                              rt = c(12.5, NA, NA)))
  single <- spectraInput(objects[[1]], NULL, NULL)
  expect_identical(single$peaks, list(cbind(mz = c(100, 200), intensity = c(1, 2))))
  expect_error(spectraInput(list(objects[[1]], cbind(1, 2)), NULL, NULL),
               "`spectra[[2]]` must be a MALDIquant MassSpectrum or MassPeaks object like `spectra[[1]]`, not a matrix.",
               fixed = TRUE)
})

test_that("MALDIquantForeign's mzXML reader stores the retention time where it is read", {
  skip_if_not_installed("MALDIquantForeign")
  file <- system.file("exampledata", "tiny1.mzXML3.0.mzXML",
                      package = "MALDIquantForeign")
  skip_if(!nzchar(file))
  text <- readLines(file)
  text <- sub("<scan num=\"1\"", "<scan num=\"1\" retentionTime=\"PT12.5S\"",
              text, fixed = TRUE)
  copy <- tempfile(fileext = ".mzXML")
  on.exit(unlink(copy))
  writeLines(text, copy)
  objects <- suppressWarnings(MALDIquantForeign::importMzXml(copy, verbose = FALSE))
  expect_identical(spectraInput(objects, NULL, NULL)$spectra$rt[1], 12.5)
})

test_that("a long table of peaks is split into spectra in the order of their ids", {
  table <- data.frame(spectrum = c(20, 3, 20, 3, 7),
                      mz = c(200, 100, 150, 300, 50),
                      intensity = c(1, 2, 3, 4, 5),
                      rt = c(40, 6, 40, 6, 14))
  input <- spectraInput(table, NULL, NULL)
  expect_identical(input$peaks, list(
    cbind(mz = c(100, 300), intensity = c(2, 4)),
    cbind(mz = 50, intensity = 5),
    cbind(mz = c(200, 150), intensity = c(1, 3))))
  expect_identical(leadingColumns(input$spectra),
                   data.frame(spectrum = 1:3, id = c(3, 7, 20), rt = c(6, 14, 40)))
  named <- transform(table, spectrum = c("b", "a", "b", "a", "c"), rt = NULL)
  expect_identical(spectraInput(named, NULL, NULL)$peaks[[1]][, "mz"], c(200, 150))
  expect_identical(spectraInput(named, NULL, NULL)$spectra$rt, rep(NA_real_, 3))
  levelled <- transform(named, spectrum = factor(spectrum, c("c", "b", "a", "z")))
  expect_identical(spectraInput(levelled, NULL, NULL)$peaks[[1]],
                   cbind(mz = 50, intensity = 5))
})

test_that("a long table of several files numbers the spectra of each file on its own", {
  # Two files that both number their spectra 5 and 6; in file "b" the
  # rows come in another order.
  table <- data.frame(spectrum = c(5, 6, 6, 5, 5), mz = 100,
                      intensity = c(1, 2, 3, 4, 5),
                      rt = c(10, 20, 21, 11, 11))
  for (column in c("sample", "filename")) {
    table[[column]] <- c("a", "a", "b", "b", "b")
    input <- spectraInput(table, NULL, NULL)
    expect_identical(leadingColumns(input$spectra), data.frame(
      spectrum = c(1L, 2L, 1L, 2L), id = c(5, 6, 5, 6), rt = c(10, 20, 11, 21),
      sample = c("a", "a", "b", "b")), info = column)
    expect_identical(input$peaks, list(
      cbind(mz = 100, intensity = 1), cbind(mz = 100, intensity = 2),
      cbind(mz = 100, intensity = c(4, 5)), cbind(mz = 100, intensity = 3)),
      info = column)
    table[[column]] <- NULL
  }
  table$sample <- c("a", "a", "b", "b", "b")
  traces <- extractTraces(table, 100, da = 0.01, method = "sum")
  expect_identical(unname(traces$intensity[, 1]), c(1, 2, 9, 3))
  # The retention time must agree within a spectrum of one file only.
  table$rt[3] <- 20
  expect_identical(spectraInput(table, NULL, NULL)$spectra$rt, c(10, 20, 11, 20))
  table$rt[5] <- 12
  expect_error(extractTraces(table, 100, da = 0.01),
               "`spectra$rt` must be the same in every row of a spectrum: spectrum 5 has 11 in row 4 and 12 in row 5.",
               fixed = TRUE)
})

test_that("an MS1 table of RaMS becomes one spectrum per file and retention time, in seconds", {
  table <- data.frame(rt = c(0.5, 0.5, 0.25, 0.5, 0.25),
                      mz = c(100, 200, 100, 100.5, 300),
                      int = c(1, 2, 3, 4, 5),
                      filename = c("b.mzML", "b.mzML", "b.mzML", "a.mzML", "a.mzML"))
  input <- spectraInput(table, NULL, NULL)
  expect_identical(leadingColumns(input$spectra), data.frame(
    spectrum = 1:4, rt = c(15, 30, 15, 30),
    sample = c("b.mzML", "b.mzML", "a.mzML", "a.mzML")))
  expect_identical(input$peaks, list(
    cbind(mz = 100, intensity = 3), cbind(mz = c(100, 200), intensity = c(1, 2)),
    cbind(mz = 300, intensity = 5), cbind(mz = 100.5, intensity = 4)))
  traces <- extractTraces(table, 100, da = 0.01)
  expect_identical(as.data.frame(traces)$sample, input$spectra$sample)
})

test_that("spectra that cannot be read are refused with the reason", {
  cases <- list(
    list(spectra = data.frame(scan = 1, mz = 100),
         expected = "`spectra` must be a data frame with the columns `spectrum`, `mz` and `intensity` (and `rt` in seconds when known), or an MS1 table of RaMS with `rt` (minutes), `mz`, `int` and `filename`; it has the columns `scan`, `mz`."),
    list(spectra = data.frame(spectrum = 1, mz = "100", intensity = 1),
         expected = "`spectra$mz` must be a numeric column, not a character vector."),
    list(spectra = data.frame(spectrum = c(1, NA), mz = 1:2, intensity = 1:2),
         expected = "`spectra$spectrum` must not contain missing values: row 2 is NA."),
    list(spectra = data.frame(spectrum = c(1, 1), mz = 1:2, intensity = 1:2, rt = c(5, 6)),
         expected = "`spectra$rt` must be the same in every row of a spectrum: spectrum 1 has 5 in row 1 and 6 in row 2."),
    list(spectra = data.frame(rt = c(1, NA), mz = 1:2, int = 1:2),
         expected = "`spectra$rt` must not contain missing values: row 2 is NA; in an MS1 table of RaMS the retention time tells the spectra apart."),
    list(spectra = "run.mzML",
         expected = "`spectra` must be a list of peak matrices (one per spectrum), a list of MALDIquant MassSpectrum or MassPeaks objects, a data frame of peaks, or a character vector of file paths, not a character vector.")
  )
  for (case in cases) {
    expect_error(spectraInput(case$spectra, NULL, NULL), case$expected,
                 fixed = TRUE, info = case$expected)
  }
})

test_that("a table's own spectrum ids are kept as `id`, of their own type, through subsetting, the long table and chunks", {
  # `id` gives the spectrum of each row of the table; `ids` are the
  # spectra's ids in the order extractTraces() numbers the spectra.
  cases <- list(
    list(id = c(35, 10, 20, 10), ids = c(10, 20, 35)),
    list(id = c(35L, 10L, 20L, 10L), ids = c(10L, 20L, 35L)),
    list(id = c("scan=7", "scan=12", "scan=7", "scan=3"),
         ids = c("scan=7", "scan=12", "scan=3")),
    list(id = factor(c("b", "a", "b", "c"), levels = c("c", "b", "a", "z")),
         ids = factor(c("c", "b", "a"), levels = c("c", "b", "a", "z")))
  )
  made <- list()
  for (case in cases) {
    table <- data.frame(spectrum = case$id, mz = c(100, 100.001, 99.999, 100),
                        intensity = c(1, 2, 3, 4))
    table$rt <- match(as.character(case$id), as.character(case$ids)) * 10
    traces <- extractTraces(table, c(a = 100), da = 0.01, method = "sum")
    info <- toString(case$id)
    expect_identical(leadingColumns(traces$spectra),
                     data.frame(spectrum = 1:3, id = case$ids,
                                rt = c(10, 20, 30)), info = info)
    # Each spectrum's value is the sum of the rows with its id.
    expected <- vapply(seq_along(case$ids), function(k) {
      sum(table$intensity[as.character(case$id) == as.character(case$ids[k])])
    }, numeric(1))
    expect_identical(unname(traces$intensity[, 1]), expected, info = info)
    expect_identical(traces[c(3, 1), ]$spectra$id, case$ids[c(3, 1)],
                     info = info)
    long <- as.data.frame(traces)
    expect_identical(names(long)[1:3], c("spectrum", "id", "rt"), info = info)
    expect_identical(long$id, case$ids, info = info)
    made[[length(made) + 1L]] <- list(table = table, traces = traces)
  }
  # Samples joined as the traces of files are: each keeps its own ids.
  parts <- lapply(made[c(1, 3)], function(m) {
    m$traces$spectra$sample <- "run"
    m$traces
  })
  parts[[2]]$spectra$sample <- "other"
  joined <- Quelvarine:::combineSamples(parts)
  expect_identical(joined$spectra$id, c("10", "20", "35", "scan=7", "scan=12", "scan=3"))
  expect_identical(as.data.frame(joined)$id, joined$spectra$id)
  skip_if_not_installed("future")
  for (m in made) {
    expect_identical(extractTraces(m$table, c(a = 100), da = 0.01,
                                   method = "sum", chunkSize = 1),
                     m$traces)
  }
})

test_that("every form of input gives each spectrum's details, its tic and base peak as plain R computes them", {
  skip_if_not_installed("MALDIquant")
  peaks <- list(cbind(c(100, 200, 300), c(5, 9, 9)),
                matrix(numeric(0), 0, 2),
                cbind(c(150, 250), c(NA, 4)),
                cbind(c(300, 100), c(2L, 7L), c(0, 0)),
                cbind(c(101, 102), c(-3, -1)))
  objects <- list(
    MALDIquant::createMassPeaks(c(100, 200, 300), c(5, 9, 9), metaData = list(
      msLevel = 2, polarity = "-", centroided = 1, precursorMz = 432.1)),
    MALDIquant::createMassSpectrum(c(101, 102), c(1, 8), metaData = list(
      msLevel = 1, polarity = "positive")),
    MALDIquant::createMassPeaks(150, 4, metaData = list(msLevel = 1.5,
                                                        polarity = "up")))
  long <- data.frame(spectrum = c(2, 1, 2, 1), mz = c(10, 20, 30, 40),
                     intensity = c(3, 5, 3, 1))
  rams <- data.frame(rt = c(0.5, 0.25, 0.5), mz = c(10, 20, 30),
                     int = c(1, 2, 6), polarity = c(-1, 1, -1))
  unknown <- function(n) list(msLevel = rep(NA_integer_, n),
                              polarity = rep(NA_character_, n),
                              centroided = rep(NA, n),
                              precursorMz = rep(NA_real_, n))
  cases <- list(
    list(spectra = peaks, peaks = peaks, known = unknown(5)),
    list(spectra = objects, peaks = peakMatrices(objects),
         known = list(msLevel = c(2L, 1L, NA), polarity = c("-", "+", NA),
                      centroided = c(TRUE, NA, NA),
                      precursorMz = c(432.1, NA, NA))),
    list(spectra = long,
         peaks = list(cbind(c(20, 40), c(5, 1)), cbind(c(10, 30), c(3, 3))),
         known = unknown(2)),
    list(spectra = rams, peaks = list(cbind(20, 2), cbind(c(10, 30), c(1, 6))),
         known = list(msLevel = c(1L, 1L), polarity = c("+", "-"),
                      centroided = c(NA, NA), precursorMz = c(NA_real_, NA)))
  )
  for (case in cases) {
    table <- spectraInput(case$spectra, NULL, NULL)$spectra
    n <- length(case$peaks)
    info <- class(case$spectra)[1]
    lead <- names(leadingColumns(table))
    expect_identical(names(table), c(lead, spectrumDetailNames), info = info)
    expect_identical(as.list(table[names(case$known)]), case$known, info = info)
    expect_identical(table$isolationLower, rep(NA_real_, n), info = info)
    expect_identical(table$isolationUpper, rep(NA_real_, n), info = info)
    expect_identical(as.list(table[summaryColumns]),
                     summaryOracle(case$peaks), info = info)
  }
  # Many spectra of random sizes, ties, empty spectra and missing
  # intensities among them, against the same oracle: small spectra, taken
  # all at once, and larger ones, taken one by one.
  set.seed(3)
  for (size in c(4, 40)) {
    many <- lapply(rpois(300, size), function(n) {
      cbind(runif(n, 100, 200), sample(c(1, 2, 5, NA), n, replace = TRUE,
                                       prob = c(1, 1, 1, 0.002)))
    })
    many[c(7, 70)] <- list(matrix(numeric(0), 0, 2))
    table <- spectraInput(many, NULL, NULL)$spectra
    expect_equal(as.list(table[summaryColumns]),
                 summaryOracle(many), tolerance = 1e-15, info = size)
    expect_true(anyNA(table$tic[lengths(many) > 0]), info = size)
  }
})

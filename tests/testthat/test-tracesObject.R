# Four spectra with retention times, three targets.
tracesFixture <- function(...) {
  spectra <- list(cbind(c(100, 200, 300), c(1, 2, 3)),
                  cbind(c(100.001, 300), c(4, 5)),
                  cbind(c(200, 299.999), c(6, 7)),
                  cbind(100, 8))
  extractTraces(spectra, c(a = 100, b = 200, c = 300), da = 0.01,
                rt = c(60, 62, 64, 66), ...)
}

test_that("the object holds matrices, targets and spectra that agree", {
  traces <- tracesFixture(rtRange = cbind(61, 70))
  expect_s3_class(traces, "quelvarineTraces")
  expect_named(traces, c("intensity", "mz", "targets", "spectra", "method",
                         "missing"))
  expect_identical(dim(traces), c(4L, 3L))
  expect_identical(names(traces$targets),
                   c("label", "mz", "mzLower", "mzUpper", "rtLower", "rtUpper"))
  expect_identical(traces$targets$rtLower, c(61, 61, 61))
  expect_identical(leadingColumns(traces$spectra),
                   data.frame(spectrum = 1:4, rt = c(60, 62, 64, 66)))
  expect_identical(as.matrix(traces), traces$intensity)
  expect_identical(as.matrix(traces, "mz"), traces$mz)
  expect_identical(unname(as.matrix(traces)),
                   cbind(c(0, 4, 0, 8), c(0, 0, 6, 0), c(0, 5, 7, 0)))
  expect_error(as.matrix(traces, "area"),
               "`what` must be one of \"intensity\", \"mz\", not \"area\".",
               fixed = TRUE)
})

test_that("as.matrix() of nearest traces is what traceMatrix() gives", {
  targets <- simulatedLCMS$compounds$mz
  traces <- extractTraces(simulatedLCMS$spectra, targets, ppm = 10,
                          method = "nearest")
  native <- searchSpectra(simulatedLCMS$spectra, mzWindows(targets, ppm = 10),
                          targets)
  expect_identical(as.matrix(traces), traceMatrix(native, targets))
  expect_identical(as.matrix(traces, "mz"), traceMatrix(native, targets, "mz"))
})

test_that("subsetting keeps spectra and targets consistent", {
  traces <- tracesFixture(method = "sum")
  cases <- list(
    list(i = 2:3, j = c("c", "a"), rows = 2:3, cols = c(3L, 1L)),
    list(i = c(TRUE, FALSE, TRUE, FALSE), j = 2, rows = c(1L, 3L), cols = 2L),
    list(i = -1, j = c(TRUE, TRUE, FALSE), rows = 2:4, cols = 1:2)
  )
  for (case in cases) {
    part <- traces[case$i, case$j]
    expect_s3_class(part, "quelvarineTraces")
    expect_identical(part$intensity,
                     traces$intensity[case$rows, case$cols, drop = FALSE])
    expect_identical(part$mz, traces$mz[case$rows, case$cols, drop = FALSE])
    expect_identical(part$targets$label, traces$targets$label[case$cols])
    expect_identical(part$spectra$spectrum, case$rows)
    expect_identical(part$spectra$rt, traces$spectra$rt[case$rows])
    expect_identical(part$method, "sum")
  }
  expect_identical(dim(traces[, "b"]), c(4L, 1L))
  expect_identical(dim(traces[3, ]), c(1L, 3L))
  expect_error(traces[5, ], "`i` must select among the 4 spectra, not position 5.",
               fixed = TRUE)
  expect_error(traces[, "d"], "`j` must hold labels of the targets, not \"d\"; the labels are \"a\", \"b\", \"c\".",
               fixed = TRUE)
})

test_that("the long table is grouped by target with the columns in order", {
  traces <- tracesFixture(missing = NA)
  long <- as.data.frame(traces)
  expect_identical(names(long), c("spectrum", "rt", spectrumDetailNames,
                                  "target", "label", "mz", "intensity"))
  expect_identical(long$spectrum, rep(1:4, 3))
  expect_identical(long$rt, rep(c(60, 62, 64, 66), 3))
  expect_identical(long$target, rep(c(100, 200, 300), each = 4))
  expect_identical(long$label, rep(c("a", "b", "c"), each = 4))
  expect_identical(long$intensity, as.vector(traces$intensity))
  expect_identical(long$mz, as.vector(traces$mz))
  file <- tempfile(fileext = ".csv")
  on.exit(unlink(file))
  utils::write.csv(long, file, row.names = FALSE)
  # Columns that are all NA are read back of the type they were written.
  expect_equal(utils::read.csv(file, colClasses = vapply(long, class, "")),
               long)
  part <- as.data.frame(traces[2:3, "b"])
  expect_identical(part$spectrum, 2:3)
  expect_identical(part$intensity, c(NA, 6))
})

test_that("print() sums up each target in a few lines", {
  targets <- setNames(seq(150, 600, length.out = 25), sprintf("ion%02d", 1:25))
  traces <- extractTraces(simulatedLCMS$spectra, targets, da = 0.5,
                          rt = simulatedLCMS$rt, rtRange = cbind(60, 300),
                          method = "max")
  output <- capture.output(printed <- print(traces))
  expect_identical(printed, traces)
  expect_lte(length(output), 16L)
  expect_match(output[1], "Traces of 25 targets across 300 spectra (method \"max\", missing 0)",
               fixed = TRUE)
  expect_match(output[2], "Retention time 0 to 598 s", fixed = TRUE)
  expect_true(any(grepl("^ ion01 ", output)))
  expect_false(any(grepl("ion11", output)))
  expect_match(output[length(output)], "... and 15 more targets", fixed = TRUE)
  expect_true(any(grepl("[60, 300]", output, fixed = TRUE)))
  table <- data.frame(rt = rep(1:2, 5), mz = 100, int = 1,
                      filename = rep(sprintf("run%d.mzML", 1:5), each = 2))
  output <- capture.output(print(extractTraces(table, 100, da = 0.1)))
  expect_identical(output[3], "5 samples: run1.mzML, run2.mzML, run3.mzML, ...")
  # Traces of files without a spectrum in any target's window.
  output <- capture.output(print(extractTraces(table, 100, da = 0.1)[integer(0), ]))
  expect_identical(output[1:2], c(
    "Traces of 1 target across 0 spectra (method \"sum\", missing 0)",
    "0 samples"))
})

test_that("plot() draws against retention time when known, and can scale each trace", {
  traces <- tracesFixture()
  drawn <- recordDrawing(plot(traces))
  expect_false(drawn$visible)
  expect_identical(drawn$value, traces$intensity)
  expect_true(drawn$usr[1] < 60 && drawn$usr[1] > 59 && drawn$usr[2] > 66 &&
                drawn$usr[2] < 67)
  # One line per target against the retention times, named by label and m/z.
  expect_equal(lineProperty(drawn$calls, "x"),
               rep(list(c(60, 62, 64, 66)), 3))
  expect_identical(lineProperty(drawn$calls, "y"),
                   list(c(1, 4, 0, 8), c(2, 0, 6, 0), c(3, 5, 7, 0)))
  expect_identical(drawnLegend(drawn$calls)$text,
                   c("a (m/z 100)", "b (m/z 200)", "c (m/z 300)"))
  expect_true(all(c("Retention time (s)", "Intensity") %in%
                    drawnText(drawn$calls)))
  relative <- recordDrawing(plot(traces, relative = TRUE, legend = NULL))
  expect_identical(unname(apply(relative$value, 2, max)), c(1, 1, 1))
  expect_equal(relative$value[, "c"], traces$intensity[, "c"] / 7)
  expect_identical(lineProperty(relative$calls, "y"),
                   list(c(1, 4, 0, 8) / 8, c(2, 0, 6, 0) / 6, c(3, 5, 7, 0) / 7))
  expect_true("Relative intensity" %in% drawnText(relative$calls))
  expect_null(drawnLegend(relative$calls))
  unknown <- extractTraces(list(cbind(100, 1), cbind(100, 2), cbind(100, 3)),
                           100, da = 0.1)
  drawn <- recordDrawing(plot(unknown[2:3, ], legend = NULL))
  expect_equal(drawn$usr[1:2], c(2 - 0.04, 3 + 0.04))
  expect_equal(lineProperty(drawn$calls, "x"), list(2:3))
  expect_identical(lineProperty(drawn$calls, "y"), list(c(2, 3)))
  expect_true("Spectrum" %in% drawnText(drawn$calls))
  expect_error(recordDrawing(plot(traces, relative = NA)),
               "`relative` must be TRUE or FALSE, not a logical vector.",
               fixed = TRUE)
  expect_error(recordDrawing(plot(traces[integer(0), ])),
               "`x` must hold at least one target and one spectrum to plot.",
               fixed = TRUE)
  expect_warning(recordDrawing(plot(tracesFixture(missing = NA)[2, "b"])),
                 "`x` holds no finite intensity to plot")
})

test_that("the long table holds every spectra-table column, repeated for each target, with plain row names", {
  traces <- tracesFixture(missing = NA)
  traces$spectra$id <- factor(c("s3", "s1", "s2", "s4"))
  traces$spectra$x <- c(2L, 1L, 2L, 1L)
  traces$spectra$sample <- c("a", "a", "b", "b")
  traces$spectra$acquired <- as.Date("2024-03-01") + 0:3
  traces$spectra <- traces$spectra[c("spectrum", "id", "rt", "x", "sample",
                                     "acquired")]
  long <- as.data.frame(traces)
  # Row by row: spectrum i of target k.
  rows <- lapply(seq_len(3), function(k) {
    lapply(seq_len(4), function(i) {
      data.frame(traces$spectra[i, , drop = FALSE],
                 target = traces$targets$mz[k], label = traces$targets$label[k],
                 mz = traces$mz[i, k], intensity = traces$intensity[i, k],
                 row.names = NULL)
    })
  })
  expected <- do.call(rbind, unlist(rows, recursive = FALSE))
  rownames(expected) <- NULL
  expect_identical(long, expected)
  expect_identical(.row_names_info(long), -12L)
  expect_identical(levels(long$id), levels(traces$spectra$id))
  empty <- as.data.frame(traces[integer(0), ])
  expect_identical(names(empty), names(long))
  expect_identical(nrow(empty), 0L)
})

test_that("a logical selection of targets means the same in `[` and in the ion images", {
  traces <- imagingTraces(matrix(1:12, 4, 3), c(1, 2, 1, 2), c(1, 1, 2, 2),
                          labels = c("a", "b", "c"))
  refused <- "must be a logical vector of length 3 (one value per target) or 1 (for all or none) without NA, not one of length"
  cases <- list(
    list(c(TRUE, FALSE, TRUE), c("a", "c")),
    # A single value stands for every target, as in `[`.
    list(TRUE, c("a", "b", "c")),
    list(FALSE, character(0)),
    list(c(TRUE, FALSE), paste(refused, "2.")),
    list(c(TRUE, FALSE, TRUE, FALSE), paste(refused, "4.")),
    list(logical(0), paste(refused, "0.")),
    list(c(TRUE, NA, FALSE), paste(refused, "3 with NA.")),
    list(NA, paste(refused, "1 with NA."))
  )
  entries <- list(
    subset = list(arg = "j", call = quote(`[`),
                  run = function(j) traces[, j]$targets$label),
    ionImage = list(arg = "targets", call = quote(ionImage),
                    run = function(j) as.character(dimnames(ionImage(traces, j))$target))
  )
  for (case in cases) {
    for (entry in names(entries)) {
      label <- paste(entry, deparse(case[[1]]))
      outcome <- tryCatch(entries[[entry]]$run(case[[1]]), error = identity)
      if (inherits(outcome, "error")) {
        expect_identical(conditionMessage(outcome),
                         sprintf("`%s` %s", entries[[entry]]$arg, case[[2]]),
                         label = label)
        expect_identical(conditionCall(outcome)[[1]], entries[[entry]]$call,
                         label = label)
      } else {
        expect_identical(outcome, case[[2]], label = label)
      }
    }
  }
})

test_that("subscripts that mix signs or repeat a target are refused, naming `i` or `j`", {
  traces <- tracesFixture()
  cases <- list(
    list(quote(traces[c(-1, 2), ]),
         "`i` must be positions of spectra to keep or, all negative, of spectra to leave out, not both: it holds -1 and 2."),
    list(quote(traces[, c(-1, 2)]),
         "`j` must be positions of targets to keep or, all negative, of targets to leave out, not both: it holds -1 and 2."),
    list(quote(traces[, c(1, 1)]),
         "`j` must select each target once, but selects target 1 (\"a\") 2 times; give each target once."),
    list(quote(traces[, c("c", "a", "c", "c")]),
         "`j` must select each target once, but selects target 3 (\"c\") 3 times; give each target once."),
    list(quote(traces[5, ]),
         "`i` must select among the 4 spectra, not position 5."),
    # Leaving out a spectrum that is not there is a mistake too.
    list(quote(traces[-5, ]),
         "`i` must select among the 4 spectra, not position -5."),
    list(quote(traces[c(1, NA), ]),
         "`i` must hold whole positions of spectra, without NA, not NA (element 2)."),
    list(quote(traces[, 1.5]),
         "`j` must hold whole positions of targets, without NA, not 1.5 (element 1)."),
    list(quote(traces["1", ]),
         "`i` must be positions or a logical vector, not a character vector."),
    list(quote(traces[, factor("a")]),
         "`j` must be positions, a logical vector or labels, not a <factor> object.")
  )
  expect_error_table(cases)
  # Zeros may go with either sign, as in `[`; spectra may repeat.
  expect_identical(traces[c(0, -1), ]$spectra$spectrum, 2:4)
  expect_identical(traces[c(0, 2), "b"]$intensity, traces$intensity[2, "b", drop = FALSE])
  expect_identical(traces[c(2, 2), ]$spectra$spectrum, c(2L, 2L))
})

# Traces of MS1 and MS2 spectra interleaved in time, as a file read with
# `msLevel = NULL` gives them: the spectra table carries each level. The
# retention times are out of order, as the spectra of a table may be.
mixedLevelTraces <- function() {
  rt <- c(10, 15, 20, 25, 30, 35, 45, 40)
  level <- c(1L, 2L, 1L, 2L, 1L, 2L, 2L, 1L)
  intensity <- c(2, 0, 10, 1, 6, 0, 0, 1)
  peaks <- data.frame(spectrum = seq_along(rt), mz = 100,
                      intensity = intensity, rt = rt)
  traces <- extractTraces(peaks, c(a = 100), da = 0.01)
  traces$spectra$msLevel <- level
  traces
}

test_that("print() counts the spectra of each MS level when there are several", {
  traces <- mixedLevelTraces()
  output <- capture.output(print(traces))
  expect_identical(output[1],
                   "Traces of 1 target across 8 spectra (MS1: 4, MS2: 4) (method \"sum\", missing 0)")
  unknown <- traces
  unknown$spectra$msLevel[8] <- NA
  expect_match(capture.output(print(unknown))[1],
               "(MS1: 3, MS2: 4, level unknown: 1)", fixed = TRUE)
  switching <- traces
  switching$spectra$polarity <- rep(c("+", "-"), 4)
  expect_match(capture.output(print(switching))[1],
               "(MS1 +: 3, MS1 -: 1, MS2 +: 1, MS2 -: 3)", fixed = TRUE)
  # One level, as in memory, says nothing of levels.
  expect_match(capture.output(print(traces[traces$spectra$msLevel == 2, ]))[1],
               "across 4 spectra (method", fixed = TRUE)
})

test_that("plot() draws each MS level as its own line, in the order of retention time", {
  traces <- mixedLevelTraces()
  drawn <- recordDrawing(plot(traces))
  lines <- drawnLines(drawn$calls)
  expect_identical(lapply(lines, function(l) l$x[!is.na(l$y)]),
                   list(c(10, 20, 30, 40), c(15, 25, 35, 45)))
  expect_identical(lapply(lines, function(l) l$y[!is.na(l$y)]),
                   list(c(2, 10, 6, 1), c(0, 1, 0, 0)))
  expect_identical(drawnLegend(drawn$calls)$text,
                   c("a (m/z 100), MS1", "a (m/z 100), MS2"))
  # The levels' line types: solid and dashed, or those given; the colour
  # is the target's.
  expect_identical(unlist(lineProperty(drawn$calls, "lty")), c(1L, 2L))
  expect_identical(unlist(lineProperty(drawn$calls, "col")),
                   rep(unlist(lineProperty(drawn$calls, "col"))[1], 2))
  given <- recordDrawing(plot(traces, lty = c(3, 4), col = "red"))
  expect_identical(unlist(lineProperty(given$calls, "lty")), c(3, 4))
  expect_identical(unlist(lineProperty(given$calls, "col")), c("red", "red"))
  # One level alone is one line, still in the order of retention time.
  drawn <- recordDrawing(plot(traces[traces$spectra$msLevel == 1, ]))
  expect_identical(lineProperty(drawn$calls, "x"), list(c(10, 20, 30, 40)))
  expect_identical(lineProperty(drawn$calls, "y"), list(c(2, 10, 6, 1)))
  expect_identical(drawnLegend(drawn$calls)$text, "a (m/z 100)")
  # Several samples: one line per sample and level in each target's panel.
  both <- traces[c(1:8, 1:8), ]
  both$spectra$sample <- rep(c("s1", "s2"), each = 8)
  both$intensity[9:16, ] <- 2 * traces$intensity
  drawn <- recordDrawing(plot(both))
  lines <- drawnLines(drawn$calls)
  expect_identical(lapply(lines, `[[`, "x"),
                   rep(list(c(10, 20, 30, 40), c(15, 25, 35, 45)), 2))
  expect_identical(lapply(lines, `[[`, "y"),
                   list(c(2, 10, 6, 1), c(0, 1, 0, 0), c(4, 20, 12, 2),
                        c(0, 2, 0, 0)))
  expect_identical(drawnLegend(drawn$calls)$text,
                   c("s1, MS1", "s1, MS2", "s2, MS1", "s2, MS2"))
  expect_identical(unlist(lineProperty(drawn$calls, "lty")),
                   c(1L, 2L, 1L, 2L))
})

# "sum" and "max": the values of every window in every spectrum, read a
# block of spectra at a time (windowValues()), and the cells whose windows
# hold a peak (windowHits(), which "nearest" asks for its cells that look
# like a peak sitting on its target). Callers have checked the peaks and
# the windows; nothing here raises an error about them.

# The size of a block, in values: all columns of its spectra plus its share
# of the result and of the tables of its windows (spectrumBlocks()). The
# tables of a block (its peaks as vectors, their codes, the entries of the
# windows) are a few times its values, some tens of MB at 2^20, small beside
# a run large enough to need blocks; and 2^20 values spread the calls made
# per block (unlist(), findInterval(), the sums) over thousands of the small
# spectra of an imaging run. Measured by bench/bench-files.R on a list of
# 200,000 spectra x 200 peaks (816 MB) and 100 targets: "sum" in one call
# took 1581 MB at peak, in chunks of 10,000 spectra 1661 MB, and 3076 MB
# before it read in blocks (bench/README.md).
blockValues <- 2^20

# "sum" and "max" for every spectrum and window: the intensity and m/z
# matrices (spectra x targets), with `missing` (and the target's m/z, or NA)
# where a window holds no peak.
#
# The spectra are read a block at a time, so that the work is done across
# spectra rather than by a call per spectrum and window: imaging runs have
# very many small spectra. Blocks of sorted spectra with many rows are
# searched for the window bounds (searchBounds()), which gives every
# window's number of peaks and its first two peaks: most windows hold one
# or two, and their values are taken from there for the whole block at once
# (searchedValues()). Other blocks are read peak by peak (readBlock()). The
# windows of more peaks are then given as ranges of a vector of peaks in
# which each window's peaks lie together and in the order of their m/z
# (rows of equal m/z in their order), and each window's sum or maximum is
# taken over its own peaks by reduceWindows(), so that a sum keeps its
# digits however much larger the rest of the spectrum is. Windows that
# overlap share their peaks in that vector rather than each holding a copy,
# so that memory stays near the block and its part of the result however
# much they overlap.
windowValues <- function(peaks, lower, upper, method, targetMz, missing,
                         labels, blockSize = blockValues,
                         searchRows = NULL) {
  nSpectra <- length(peaks)
  nTargets <- length(targetMz)
  intensity <- matrix(missing, nSpectra, nTargets,
                      dimnames = list(NULL, labels))
  mz <- if (is.na(missing)) {
    rep(NA_real_, nSpectra * nTargets)
  } else {
    rep(targetMz, each = nSpectra)
  }
  dim(mz) <- c(nSpectra, nTargets)
  dimnames(mz) <- list(NULL, labels)
  codes <- windowCodes(lower, upper)
  blocks <- spectrumBlocks(peaks, blockSize, nTargets)
  for (b in seq_along(blocks$first)) {
    block <- blocks$first[b]:blocks$last[b]
    read <- readBlock(peaks, block, codes, searchRows)
    if (!is.null(read$found)) {
      values <- searchedValues(read$found, method, targetMz, missing)
      intensity[block, ] <- values$intensity
      mz[block, ] <- values$mz
    }
    windows <- read$windows
    if (length(windows$count) == 0L) {
      next
    }
    values <- reduceWindows(windows$start, windows$count, windows$mz,
                            windows$intensity, windows$row, method)
    intensity[windows$cell] <- values$intensity
    mz[windows$cell] <- values$mz
  }
  list(intensity = intensity, mz = mz)
}

# TRUE for every spectrum and window (spectra x windows) that holds a peak.
windowHits <- function(peaks, lower, upper, blockSize = blockValues,
                       searchRows = NULL) {
  hits <- matrix(FALSE, length(peaks), length(lower))
  codes <- windowCodes(lower, upper)
  blocks <- spectrumBlocks(peaks, blockSize, length(lower))
  for (b in seq_along(blocks$first)) {
    block <- blocks$first[b]:blocks$last[b]
    read <- readBlock(peaks, block, codes, searchRows)
    if (is.null(read$found)) {
      hits[read$windows$cell] <- TRUE
    } else {
      hits[block, ] <- t(read$found$count > 0)
    }
  }
  hits
}

# The window bounds as one sorted table, `bounds`, in which each lower bound
# is the largest double below it, so that both inclusive bounds of a window
# are told apart by "below": a peak lies in window q when the number of
# bounds below its m/z, its code, is at least `from[q]` (the bounds up to
# the one below the window) and at most `to[q]` (the bounds below its upper
# one). `window` lists the windows of every code, those of code k from
# `start[k + 1]`, `count[k + 1]` of them. `lowerAt` and `upperAt` are the
# places of each window's bounds in the table.
windowCodes <- function(lower, upper) {
  below <- precedingDouble(lower)
  bounds <- sort(unique(c(below, upper)))
  from <- findInterval(below, bounds)
  to <- findInterval(upper, bounds, left.open = TRUE)
  span <- to - from + 1L
  code <- sequence(span, from)
  window <- rep.int(seq_along(lower), span)
  count <- tabulate(code + 1L, length(bounds) + 1L)
  list(bounds = bounds, inside = count > 0L, count = count,
       start = cumsum(count) - count + 1L,
       window = window[order(code, window)],
       lowerAt = match(below, bounds), upperAt = match(upper, bounds))
}

# The largest double below each of `x`, which must be finite (the bound
# below -.Machine$double.xmax is -Inf). windowCodes() needs it exactly: one
# double too low and a peak just below a window counts as inside it, one too
# high and a peak on its lower bound falls out.
#
# For x >= 2^-1021, x times 1 - 2^-53 (itself a double) is x less a share
# of x between half a unit in the last place and a whole one, so it rounds
# to the double below; at a power of 2 it is exactly the double below, the
# spacing there being half as wide. Under 2^-1021 the doubles are 2^-1074
# apart (the subnormals and the binade above them), and at 2^-1022 the
# product would be a tie that rounds back to x: there x - 2^-1074 is exact,
# and it is -2^-1074 at 0. Below 0 it is the negated next double above -x,
# one unit in the last place away: 2^(e - 52) for 2^e <= -x < 2^(e + 1),
# never below 2^-1074.
precedingDouble <- function(x) {
  below <- x * (1 - 2^-53)
  small <- which(x >= 0 & x < 2^-1021)
  below[small] <- x[small] - 2^-1074
  negative <- which(x < 0)
  if (length(negative) > 0L) {
    magnitude <- -x[negative]
    # log2() may round across a power of 2 either way; powers of 2 are
    # exact, so the two steps set 2^e <= magnitude < 2^(e + 1).
    e <- floor(log2(magnitude))
    e <- e - (2^e > magnitude)
    e <- e + (2^(e + 1) <= magnitude)
    below[negative] <- -(magnitude + 2^pmax(e - 52, -1074))
  }
  below
}

# Consecutive spectra in blocks of about `blockSize` values each (all
# columns counted, and `nTargets` for the spectrum's share of the result
# and of the tables of its windows), a block holding at least one
# spectrum: the first and the last spectrum of each.
spectrumBlocks <- function(peaks, blockSize, nTargets = 0) {
  if (length(peaks) == 0L) {
    return(list(first = integer(), last = integer()))
  }
  block <- cumsum(as.vector(lengths(peaks), "double") + nTargets) %/%
    blockSize
  last <- c(which(block[-1L] != block[-length(block)]), length(block))
  list(first = c(1L, last[-length(last)] + 1L), last = last)
}

# The spectra `block` of `peaks` read for the windows: `found`, a windows x
# spectra table of every window's peaks (searchBounds()), when the block was
# searched or its windows overlap, and `windows`, the windows of several
# peaks that `found` does not settle (all windows that hold a peak when
# there is no `found`): their peaks as the ranges `start` and `count` of
# the vectors `mz` and `intensity` (with `row`, each peak's row in its
# spectrum, when they were reordered), and `cell`, the place of spectrum and
# window in a spectra x windows matrix of all spectra.
#
# Spectra of many rows beside the number of targets are searched for the
# bounds, one findInterval() call each; other spectra, and blocks with
# unsorted rows or missing m/z, are read peak by peak (scannedPeaks()).
# `searchRows` is the mean number of rows from which a block is searched;
# by default searchFrom() weighs the two readings.
readBlock <- function(peaks, block, codes, searchRows = NULL) {
  spectra <- peaks[block]
  dims <- vapply(spectra, dim, integer(2L), USE.NAMES = FALSE)
  if (is.null(searchRows)) {
    searchRows <- searchFrom(spectra, dims, codes)
  }
  nSpectra <- length(spectra)
  nTargets <- length(codes$lowerAt)
  found <- if (sum(dims[1L, ]) >= searchRows * nSpectra) {
    searchBounds(spectra, codes)
  }
  if (!is.null(found)) {
    windows <- searchedWindows(spectra, dims, found)
  } else {
    scanned <- scannedPeaks(spectra, dims, codes)
    # One entry per peak and window it lies in, unless the windows overlap
    # so much that the entries would outnumber the peaks and the cells of
    # the block: then the peaks are sorted and the windows are ranges of
    # them.
    entries <- sum(codes$count[scanned$code])
    if (entries <= length(scanned$code) + nSpectra * as.double(nTargets)) {
      windows <- entryWindows(scanned, codes, entries, nTargets)
    } else {
      found <- sortedBounds(scanned, nSpectra, codes)
      windows <- found$windows
      found$windows <- NULL
    }
  }
  # In double: the numbers may pass the largest integer.
  windows$cell <- (block[1L] - 1) + windows$spectrum +
    (windows$window - 1) * as.double(length(peaks))
  windows$spectrum <- windows$window <- NULL
  list(found = found, windows = windows)
}

# The mean number of rows per spectrum from which the search of the bounds
# costs less than reading the block peak by peak. A search costs a call per
# spectrum and a share per target (its windows' cells); reading peak by
# peak costs a share per row and more per entry, a peak in a window, which
# the entries of a few of the block's spectra estimate. In rows of the
# reading peak by peak: searchFixedRows plus searchRowsPerTarget per
# target, against a row plus searchRowsPerEntry per entry per row.
# Measured by bench/sum-readings.R on sorted spectra of about 1e6 rows per
# call (AMD EPYC VM, R 4.2.2, 3 to 5 interleaved rounds), windows of +-0.01
# on m/z 100 to 2,000. Where the windows hold almost no peak, the two broke
# even at about 540 rows for 1 target, 1,700 to 2,100 for 20 to 100 and
# 3,900 for 200, and beyond 4,000 from 400 on (the search costing 9 to 17
# times more at 100 rows). Where a quarter of the peaks are compounds that
# half the targets hit, at 490 to 860 rows for 1 to 20 targets, 180 to 480
# for 50 to 200, and below 100 from 400 targets on; there the former
# switch, 400 rows plus 2 per bound, cost up to 1.8 times.
# The entries per row are estimated from searchSampleSpectra spectra spread
# over the block (its first, middle and last), a findInterval() call each;
# the break-even points above were measured with this estimate.
searchFixedRows <- 650
searchRowsPerTarget <- 10
searchRowsPerEntry <- 40
searchSampleSpectra <- 3L
searchFrom <- function(spectra, dims, codes) {
  nSpectra <- length(spectra)
  sample <- unique(round(seq(1, nSpectra,
                             length.out = min(searchSampleSpectra, nSpectra))))
  entries <- vapply(spectra[sample], function(p) {
    code <- findInterval(p[, 1L], c(-Inf, codes$bounds, Inf),
                         left.open = TRUE, all.inside = TRUE)
    sum(codes$count[code], na.rm = TRUE)
  }, numeric(1))
  perRow <- sum(entries) / max(1, sum(dims[1L, sample]))
  (searchFixedRows + searchRowsPerTarget * length(codes$lowerAt)) /
    (1 + searchRowsPerEntry * perRow)
}

# Every peak of the block placed among the bounds: all peaks as one vector,
# each m/z given its code by one findInterval() call, whatever the order of
# the rows, and those that lie in a window kept: their m/z, intensity, row,
# spectrum and code plus 1. A missing m/z gets no code and lies in no
# window.
scannedPeaks <- function(spectra, dims, codes) {
  rows <- dims[1L, ]
  # Each matrix lies column after column in `values`.
  values <- unlist(spectra, use.names = FALSE)
  size <- rows * dims[2L, ]
  at <- sequence(rows, cumsum(size) - size + 1L)
  mz <- values[at]
  # The bounds between -Inf and Inf, kept inside, give the code plus 1.
  code <- findInterval(mz, c(-Inf, codes$bounds, Inf), left.open = TRUE,
                       all.inside = TRUE)
  hit <- which(codes$inside[code])
  ends <- cumsum(rows)
  spectrum <- findInterval(hit, ends, left.open = TRUE) + 1L
  list(mz = as.vector(mz[hit], "double"),
       intensity = as.vector(values[at[hit] + rows[spectrum]], "double"),
       row = hit - ends[spectrum] + rows[spectrum],
       spectrum = spectrum, code = code[hit])
}

# The windows of a block read peak by peak, from one entry per peak and
# window (`entries` of them), grouped by window and, within a window, in
# the order of the peaks' m/z.
entryWindows <- function(scanned, codes, entries, nTargets) {
  code <- scanned$code
  scanned$code <- NULL
  windows <- codes$count[code]
  if (entries > length(code)) {
    # Overlapping windows: an entry for each window of a peak.
    peak <- rep.int(seq_along(code), windows)
    scanned <- lapply(scanned, `[`, peak)
    window <- codes$window[sequence(windows, codes$start[code])]
  } else {
    window <- codes$window[codes$start[code]]
  }
  n <- length(window)
  if (n == 0L) {
    return(list(start = integer(), count = integer(), spectrum = integer(),
                window = integer()))
  }
  # In double: the numbers may pass the largest integer.
  key <- (scanned$spectrum - 1) * as.double(nTargets) + window
  peakMz <- scanned$mz
  # Entries come in the order of the rows, which gives each window's peaks
  # together and in order of m/z, unless rows are unsorted or windows
  # overlap.
  change <- key[-1L] != key[-n]
  same <- which(!change)
  reordered <- is.unsorted(key) || any(peakMz[same + 1L] < peakMz[same])
  row <- NULL
  if (reordered) {
    order <- order(key, peakMz, method = "radix")
    key <- key[order]
    scanned <- lapply(scanned, `[`, order)
    window <- window[order]
    change <- key[-1L] != key[-n]
    row <- scanned$row
  }
  start <- c(1L, which(change) + 1L)
  list(start = start, count = diff(c(start, n + 1L)), mz = scanned$mz,
       intensity = scanned$intensity, row = row,
       spectrum = scanned$spectrum[start], window = window[start])
}

# The peaks of a block read peak by peak (scannedPeaks()) sorted by
# spectrum and m/z, and the table that searchBounds() gives, found by one
# findInterval() call over them all: each window of a spectrum is the range
# of the peaks whose spectrum and code lie between its bounds'. `windows`
# are those of more than two peaks, or of more than one when the rows were
# reordered, which leaves the ties of "max" to the rows.
sortedBounds <- function(scanned, nSpectra, codes) {
  n <- length(scanned$code)
  spectrum <- scanned$spectrum
  reordered <- any(spectrum[-1L] == spectrum[-n] &
                     scanned$mz[-1L] < scanned$mz[-n])
  if (reordered) {
    order <- order(spectrum, scanned$mz, method = "radix")
    scanned <- lapply(scanned, `[`, order)
    spectrum <- scanned$spectrum
  }
  # One key orders spectrum and code together; in double, it is exact while
  # the block's spectra times its codes stay below 2^53.
  codeSpan <- length(codes$bounds) + 1
  key <- (spectrum - 1) * codeSpan + scanned$code
  base <- (seq_len(nSpectra) - 1) * codeSpan
  before <- findInterval(outer(codes$lowerAt, base, "+"), key)
  count <- findInterval(outer(codes$upperAt, base, "+"), key) - before
  dim(before) <- dim(count) <- c(length(codes$lowerAt), nSpectra)
  first <- before + 1
  found <- list(count = count, before = before,
                firstMz = scanned$mz[first], secondMz = scanned$mz[first + 1],
                firstIntensity = scanned$intensity[first],
                secondIntensity = scanned$intensity[first + 1])
  for (part in c("firstMz", "secondMz", "firstIntensity", "secondIntensity")) {
    dim(found[[part]]) <- dim(count)
  }
  cells <- which(count > if (reordered) 1 else 2)
  nTargets <- nrow(count)
  found$windows <- list(start = before[cells] + 1, count = count[cells],
                        mz = scanned$mz, intensity = scanned$intensity,
                        row = if (reordered) scanned$row,
                        spectrum = (cells - 1L) %/% nTargets + 1L,
                        window = (cells - 1L) %% nTargets + 1L)
  found
}

# The bounds looked up in each spectrum, sorted by m/z without missing
# values, by one findInterval() call; the same call takes out the first two
# peaks of every window. NULL when a spectrum is not sorted. Otherwise
# windows x spectra matrices: `count`, the number of peaks in each window,
# `before`, the number of rows below it, and the m/z and intensity of its
# first and second peak (meaningless where it holds fewer).
searchBounds <- function(spectra, codes) {
  bounds <- codes$bounds
  nBounds <- length(bounds)
  nTargets <- length(codes$lowerAt)
  # Each spectrum is read by a call, so every operation in it counts: the
  # rows of the first two peaks of a window lie one and two past the
  # bound below it, and are never 0, which the index would drop.
  lowerAt <- rep.int(codes$lowerAt, 2L)
  step <- rep(1:2, each = nTargets)
  search <- function(p) {
    mz <- p[, 1L]
    position <- findInterval(bounds, mz)
    at <- position[lowerAt] + step
    c(position, mz[at], p[at + length(mz)])
  }
  # findInterval() refuses unsorted m/z and missing values.
  found <- tryCatch(
    vapply(spectra, search, numeric(nBounds + 4L * nTargets),
           USE.NAMES = FALSE),
    error = function(e) NULL)
  if (is.null(found)) {
    return(NULL)
  }
  before <- found[codes$lowerAt, , drop = FALSE]
  part <- function(k) {
    found[nBounds + (k - 1L) * nTargets + seq_len(nTargets), , drop = FALSE]
  }
  list(count = found[codes$upperAt, , drop = FALSE] - before, before = before,
       firstMz = part(1L), secondMz = part(2L), firstIntensity = part(3L),
       secondIntensity = part(4L))
}

# The searched windows of more than two peaks as ranges: of their own
# peaks laid end to end, taken from the spectra by a call per spectrum that
# holds any, or, when the windows overlap so much that these would
# outnumber the rows of the block, of all the block's peaks.
searchedWindows <- function(spectra, dims, found) {
  cells <- which(found$count > 2)
  nTargets <- nrow(found$count)
  count <- as.integer(found$count[cells])
  window <- (cells - 1L) %% nTargets + 1L
  spectrum <- (cells - 1L) %/% nTargets + 1L
  before <- as.integer(found$before[cells])
  if (length(cells) == 0L) {
    return(list(start = integer(), count = integer(), spectrum = integer(),
                window = integer()))
  }
  rows <- dims[1L, ]
  if (sum(as.double(count)) > sum(rows)) {
    values <- unlist(spectra, use.names = FALSE)
    size <- rows * dims[2L, ]
    offset <- cumsum(size) - size
    at <- sequence(rows, offset + 1L)
    return(list(start = (cumsum(rows) - rows)[spectrum] + before + 1L,
                count = count,
                mz = as.vector(values[at], "double"),
                intensity = as.vector(values[at + rep.int(rows, rows)],
                                      "double"),
                spectrum = spectrum, window = window))
  }
  peakRows <- sequence(count, before + 1L)
  bySpectrum <- split(peakRows, rep.int(spectrum, count))
  ids <- as.integer(names(bySpectrum))
  values <- unlist(.mapply(function(p, r) c(p[r], p[r + dim(p)[1L]]),
                           list(spectra[ids], bySpectrum), NULL),
                   use.names = FALSE)
  n <- lengths(bySpectrum, use.names = FALSE)
  offset <- cumsum(2L * n) - 2L * n
  list(start = cumsum(count) - count + 1L, count = count,
       mz = as.vector(values[sequence(n, offset + 1L)], "double"),
       intensity = as.vector(values[sequence(n, offset + n + 1L)], "double"),
       spectrum = spectrum, window = window)
}

# The values of the searched windows that hold one or two peaks, taken from
# their first two peaks by reduceWindows(), and of the empty ones: spectra x
# windows matrices. Windows of more peaks hold their first peak here, for
# the values of their ranges to replace.
searchedValues <- function(found, method, targetMz, missing) {
  count <- found$count
  intensity <- found$firstIntensity
  mz <- found$firstMz
  unknown <- count > 0 & is.na(intensity)
  two <- which(count == 2)
  if (length(two) > 0L) {
    pairs <- reduceWindows(
      seq.int(1L, by = 2L, length.out = length(two)), rep.int(2L, length(two)),
      as.vector(rbind(mz[two], found$secondMz[two]), "double"),
      as.vector(rbind(intensity[two], found$secondIntensity[two]), "double"),
      NULL, method)
    intensity[two] <- pairs$intensity
    mz[two] <- pairs$mz
    unknown[two] <- FALSE
  }
  empty <- which(count == 0)
  intensity[empty] <- missing
  mz[empty] <- if (is.na(missing)) {
    NA_real_
  } else {
    targetMz[(empty - 1L) %% length(targetMz) + 1L]
  }
  unknown <- which(unknown)
  intensity[unknown] <- NA_real_
  mz[unknown] <- NA_real_
  list(intensity = t(intensity), mz = t(mz))
}

# Sum or maximum of windows given as ranges of the peaks: `count` peaks
# (at least 1) from `start`, in the order of their m/z. `row`, when given,
# is each peak's row in its spectrum, for the ties of "max" in spectra
# whose peaks were reordered. A missing intensity in a window makes its
# values NA.
#
# The maximum is that of the two ranges of a power of 2 of peaks that
# cover the window from its two ends (rangeBest()). Sums are accumulated
# one position within the windows at a time, over the windows that reach
# that far, in the order of the peaks. The m/z of a sum is the mean of the
# peaks' m/z weighted by their intensities scaled by the power of 2 that
# brings the window's largest absolute intensity into [1, 2): a power of 2
# changes no digit of the products and sums, unless they would overflow or
# fall below the normal doubles, which the scaling prevents.
reduceWindows <- function(start, count, peakMz, peakIntensity, row, method) {
  # A window of one peak has that peak's values, which is most windows of a
  # spectrum that holds only the peaks inside windows, as the file reader
  # hands them on for "sum" and "max".
  several <- which(count > 1L)
  if (length(several) == length(count)) {
    return(reduceSeveral(start, count, peakMz, peakIntensity, row, method))
  }
  total <- peakIntensity[start]
  centre <- peakMz[start]
  unknown <- which(is.na(total))
  total[unknown] <- NA_real_
  centre[unknown] <- NA_real_
  if (length(several) > 0L) {
    start <- start[several]
    count <- count[several]
    # The tables of the maxima run over every peak given, so the peaks of
    # these windows are taken out, unless the windows share so many that
    # their copies would outnumber all the peaks.
    if (sum(as.double(count)) <= length(peakMz)) {
      at <- sequence(count, start)
      peakMz <- peakMz[at]
      peakIntensity <- peakIntensity[at]
      row <- row[at]
      start <- cumsum(count) - count + 1L
    }
    values <- reduceSeveral(start, count, peakMz, peakIntensity, row, method)
    total[several] <- values$intensity
    centre[several] <- values$mz
  }
  list(intensity = total, mz = centre)
}

# reduceWindows() for windows of any number of peaks.
reduceSeveral <- function(start, count, peakMz, peakIntensity, row, method) {
  last <- start + count - 1L
  absent <- c(0L, cumsum(is.na(peakIntensity)))
  unknown <- absent[last + 1L] > absent[start]
  if (method == "max") {
    best <- rangeBest(start, last, peakIntensity, row)
    total <- peakIntensity[best]
    centre <- peakMz[best]
  } else {
    magnitude <- abs(peakIntensity)
    magnitude[is.na(magnitude)] <- 0
    largest <- magnitude[rangeBest(start, last, magnitude, NULL)]
    exponent <- numeric(length(largest))
    scaled <- which(is.finite(largest) & largest > 0)
    # As in precedingDouble(): 2^e <= largest < 2^(e + 1) exactly, whatever
    # way log2() rounds.
    e <- floor(log2(largest[scaled]))
    e <- e - (2^e > largest[scaled])
    e <- e + (2^(e + 1) <= largest[scaled])
    exponent[scaled] <- e
    # 2^-e is a double for e >= -1023; below, x is scaled up, which is
    # exact in any number of steps.
    up <- which(exponent < -1023)
    factor <- 2^-exponent
    factor[up] <- 2^1023
    rest <- rep.int(1, length(exponent))
    rest[up] <- 2^(-exponent[up] - 1023)
    if (length(up) == 0L) {
      rest <- NULL
    }
    sums <- windowSums(start, count, peakMz, peakIntensity, factor, rest)
    total <- sums$total
    weighted <- sums$weighted
    weight <- sums$weight
    centre <- weighted / weight
    # The mean of one peak is its own m/z, which the division need not give
    # back to the last digit.
    single <- which(count == 1L)
    centre[single] <- peakMz[start[single]]
    # Weights that cancel, or an infinite intensity, give no mean; the
    # peaks' plain mean m/z stands in.
    unweighted <- which(!unknown & !is.finite(centre))
    centre[unweighted] <- vapply(unweighted, function(k) {
      mean(peakMz[start[k] + seq_len(count[k]) - 1L])
    }, numeric(1))
    # Rounding may carry the mean of weights of one sign past the window's
    # first or last peak; weights of both signs may put it anywhere.
    low <- peakMz[start]
    high <- peakMz[last]
    outside <- which(!unknown & (centre < low | centre > high))
    oneSign <- vapply(outside, function(k) {
      x <- peakIntensity[start[k] + seq_len(count[k]) - 1L]
      all(x >= 0) || all(x <= 0)
    }, NA)
    outside <- outside[oneSign]
    centre[outside] <- pmin(pmax(centre[outside], low[outside]),
                            high[outside])
  }
  unknown <- which(unknown)
  total[unknown] <- NA_real_
  centre[unknown] <- NA_real_
  list(intensity = total, mz = centre)
}

# Sequential sums over the windows of reduceWindows(): the intensities, the
# weights (the intensities times `factor` and, unless NULL, `rest`) and the
# weights times the m/z. The windows are taken in decreasing order of their
# number of peaks, so that those that reach a position are the first ones.
windowSums <- function(start, count, peakMz, peakIntensity, factor, rest) {
  order <- order(count, decreasing = TRUE, method = "radix")
  start <- start[order]
  factor <- factor[order]
  rest <- rest[order]
  scale <- if (is.null(rest)) {
    function(x, s) x * factor[s]
  } else {
    function(x, s) x * factor[s] * rest[s]
  }
  n <- length(start)
  total <- peakIntensity[start]
  weight <- scale(total, seq_len(n))
  weighted <- weight * peakMz[start]
  # reach[d] windows hold more than d peaks.
  reach <- rev(cumsum(rev(tabulate(count))))[-1L]
  for (depth in seq_along(reach)) {
    s <- seq_len(reach[depth])
    at <- start[s] + depth
    x <- peakIntensity[at]
    w <- scale(x, s)
    if (reach[depth] == n) {
      total <- total + x
      weight <- weight + w
      weighted <- weighted + w * peakMz[at]
    } else {
      total[s] <- total[s] + x
      weight[s] <- weight[s] + w
      weighted[s] <- weighted[s] + w * peakMz[at]
    }
  }
  total[order] <- total
  weight[order] <- weight
  weighted[order] <- weighted
  list(total = total, weight = weight, weighted = weighted)
}

# The place of the largest of `x` between `first` and `last` (places of
# `x`, first <= last), the first among equals, or, given `row`, the one of
# the first row. A table holds the best of every range of 2^k places for
# one k at a time; a range of n places is covered by the two of 2^k places
# at its ends, 2^k <= n < 2^(k + 1); without `row`, `a` lies before `b`
# or at it wherever two are weighed. Missing values lose to every other
# (their windows' values are NA).
rangeBest <- function(first, last, x, row) {
  x[is.na(x)] <- -Inf
  better <- function(a, b) {
    wins <- x[b] > x[a]
    if (!is.null(row)) {
      wins <- wins | (x[b] == x[a] & row[b] < row[a])
    }
    wins <- which(wins)
    a[wins] <- b[wins]
    a
  }
  # k for 2^k <= n < 2^(k + 1), 0 for n = 1: windows are ranges of integer
  # places, so n < 2^31.
  level <- findInterval(last - first + 1L, 2^(0:30)) - 1L
  best <- first
  table <- seq_along(x)
  for (k in seq_len(max(0L, level))) {
    half <- 2L^(k - 1L)
    table <- better(table[seq_len(length(table) - half)],
                    table[seq.int(half + 1L, length.out = length(table) - half)])
    at <- which(level == k)
    best[at] <- better(table[first[at]], table[last[at] - 2L * half + 1L])
  }
  best
}

# A fuzz of corrupt files for the package's own reader, for test-fuzz.R and
# tools/fuzz-long.R: small valid mzML, mzXML, .mzML.gz and imzML files
# (written with helper-mzml-writer.R and helper-imzml-writer.R) broken one
# way per case, read through extractTraces() as a user reads them. Each case
# must give a clean error of the file (a quelvarineFileError that names the
# file and says what is wrong with it), as a DTD that declares attributes
# and an element nested inside its like always must, or a read: the same
# traces as the whole file where the damage cannot change what is read (a
# cut after the document's end, a flip that a zlib or gzip checksum would
# catch), else traces of the right shape. A crash ends the run, which is what the
# sanitizers' runs of the fuzz look for.

# The fixtures: for each, the bytes of the XML (and of the .ibd), its file
# extension, and the traces of the whole file.
qv_file_fixtures <- function() {
  set.seed(31)
  peaks <- function(n) {
    cbind(mz = sort(stats::runif(n, 100, 1000)), intensity = stats::rlnorm(n, 8, 2))
  }
  spectra <- list(
    variantSpectrum(peaks(12), rt = 30, compression = c(mz = "zlib", intensity = "zlib")),
    variantSpectrum(peaks(6), rt = 45, msLevel = 2L, precursorMz = 500.25,
                    isolation = c(500.25, 1, 1), precision = c(mz = 64L, intensity = 32L),
                    compression = c(mz = "none", intensity = "zlib")),
    variantSpectrum(peaks(9), rt = 60, polarity = "-", precision = c(mz = 32L, intensity = 32L)),
    variantSpectrum(peaks(7), rt = 75, compression = c(mz = "zlib", intensity = "none"))
  )
  dir <- tempfile("qv-file-fuzz-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  grid <- data.frame(x = c(1L, 2L, 1L, 2L), y = c(1L, 1L, 2L, 2L), z = 1L)
  imaging <- lapply(spectra, `[[`, "peaks")
  shared <- imaging[[1]][, 1]
  continuous <- lapply(seq_along(imaging), function(i) {
    cbind(mz = shared, intensity = stats::rlnorm(length(shared), 8, 2))
  })
  written <- list(
    mzML = function(path) writeVariantMzML(path, spectra, paramGroups = TRUE),
    mzXML = function(path) writeVariantMzXML(path, spectra),
    `mzML.gz` = function(path) writeVariantMzML(path, spectra, indexed = TRUE),
    imzML = function(path) {
      writeVariantImzML(path, imaging, grid, "processed",
                        compression = c(mz = "zlib", intensity = "zlib"), pixelSize = 20)
    },
    `continuous imzML` = function(path) {
      writeVariantImzML(path, continuous, grid[1:2], "continuous",
                        precision = c(mz = 32L, intensity = 64L))
    }
  )
  fixtures <- lapply(names(written), function(name) {
    extension <- if (grepl("imzML", name)) ".imzML" else paste0(".", name)
    path <- file.path(dir, paste0("whole", extension))
    written[[name]](path)
    ibd <- if (grepl("imzML", name)) readBin(ibdPath(path), "raw", file.size(ibdPath(path)))
    bytes <- readBin(path, "raw", file.size(path))
    list(name = name, extension = extension, bytes = bytes, ibd = ibd,
         ibdZlib = name == "imzML", text = if (name != "mzML.gz") rawToChar(bytes),
         traces = qv_file_read(path))
  })
  names(fixtures) <- names(written)
  fixtures
}

# The traces of a file as a user gets them, every level read.
qv_file_read <- function(path) {
  extractTraces(path, mz = c(250, 500, 750), da = 100, method = "sum", msLevel = NULL)
}

# The places where a truncation cuts a fixture: after every element's
# start and end ("<" and ">") of the XML; for a .gz, every 97th byte; for
# an .ibd, at the start and end of every array and a byte inside it.
qv_file_cuts <- function(fixture) {
  if (is.null(fixture$text)) {
    return(list(xml = unique(c(seq.int(0L, length(fixture$bytes) - 1L, by = 97L),
                               length(fixture$bytes) - c(1L, 8L))), ibd = integer()))
  }
  ibd <- if (!is.null(fixture$ibd)) {
    offsets <- as.numeric(regmatches(fixture$text, gregexpr(
      '(?<=name="external offset" value=")[0-9]+', fixture$text, perl = TRUE))[[1]])
    sort(unique(pmin(length(fixture$ibd) - 1L, c(0L, 8L, offsets, offsets + 3L))))
  }
  marks <- gregexpr("[<>]", fixture$text)[[1]]
  list(xml = sort(unique(c(marks - 1L, marks))), ibd = as.integer(ibd))
}

# The length of a fixture's XML up to the end of its root element: a cut
# there or after reads the whole file.
qv_file_root_end <- function(text) {
  closing <- regexpr("</(mzML|mzXML|indexedmzML)>\\s*$", text)
  closing + nchar(sub("\\s*$", "", regmatches(text, closing))) - 1L
}

# The runs of base64 in a fixture's XML (start and length, 1-based, of the
# characters between > and <).
qv_file_base64 <- function(text) {
  runs <- gregexpr("(?<=>)[A-Za-z0-9+/]{8,}=*(?=<)", text, perl = TRUE)[[1]]
  if (runs[1] < 0L) NULL else data.frame(start = as.integer(runs),
                                         length = attr(runs, "match.length"))
}

# The lengths, offsets and counts a file declares, as the regular
# expressions that find their values.
qv_file_declarations <- c(
  'defaultArrayLength="[^"]*"', 'encodedLength="[^"]*"', 'peaksCount="[^"]*"',
  'compressedLen="[^"]*"', 'count="[^"]*"', 'precision="[^"]*"',
  'name="external offset" value="[^"]*"', 'name="external array length" value="[^"]*"',
  'name="external encoded length" value="[^"]*"'
)

# The lies told in a declaration.
qv_file_lies <- c("0", "1", "-1", "7", "13", "2147483647", "2147483648", "4294967296",
                  "9223372036854775807", "18446744073709551616", "1e300", "-0", "",
                  "12abc", "0x10", " 5", "NaN", "99999999999999999999999999")

# Attribute declarations of a DTD, whose defaults would change what a file
# says: each must be refused.
qv_file_attlists <- c(
  '<!ATTLIST cvParam unitAccession CDATA "UO:0000031">',
  '<!ATTLIST cvParam value CDATA "2">',
  '<!ATTLIST spectrum defaultArrayLength CDATA "1">',
  '<!ATTLIST scan msLevel CDATA "2" polarity CDATA "-">',
  '<!ATTLIST peaks precision CDATA "64" compressionType CDATA "zlib">',
  '<!ELEMENT mzML ANY><!ATTLIST binaryDataArray arrayLength CDATA #IMPLIED>'
)

# The elements that hold one thing each, and what may be put inside one to
# nest it where the format allows none: a copy of an element of the file
# (`copy` TRUE) or the element `inner`. mzXML's scans nest legitimately.
qv_file_nestings <- list(
  mzML = list(list(outer = "spectrum", copy = TRUE), list(outer = "binaryDataArray", copy = TRUE),
              list(outer = "precursor", copy = TRUE), list(outer = "selectedIon", copy = TRUE),
              list(outer = "isolationWindow", copy = TRUE), list(outer = "scan", copy = TRUE),
              list(outer = "binary", inner = "<a/>")),
  mzXML = list(list(outer = "peaks", inner = "scan"), list(outer = "precursorMz", inner = "scan"),
               list(outer = "peaks", inner = "<peaks/>"), list(outer = "precursorMz", inner = "<a/>"))
)

# `text` with an element nested inside another of its kind, among the
# spectra (a chromatogram's are skipped whole): a nesting of
# qv_file_nestings drawn at random, at a start tag drawn at random.
qv_file_nest <- function(text) {
  mzxml <- grepl("<mzXML", text, fixed = TRUE)
  spectraEnd <- regexpr("<chromatogramList|</spectrumList>|</msRun>", text)
  starts <- function(name) {
    found <- gregexpr(sprintf("<%s( [^>]*[^/])?>", name), text)[[1]]
    keep <- found > 0L & found < spectraEnd
    list(at = found[keep], length = attr(found, "match.length")[keep])
  }
  elements <- function(name) {
    found <- gregexpr(sprintf("(?s)<%s[ >].*?</%s>", name, name), text, perl = TRUE)[[1]]
    keep <- found > 0L & found < spectraEnd
    substring(text, found[keep], found[keep] + attr(found, "match.length")[keep] - 1L)
  }
  nestings <- Filter(function(n) length(starts(n$outer)$at) > 0L,
                     qv_file_nestings[[if (mzxml) "mzXML" else "mzML"]])
  nesting <- nestings[[sample.int(length(nestings), 1L)]]
  inner <- if (isTRUE(nesting$copy)) {
    copies <- elements(nesting$outer)
    copies[sample.int(length(copies), 1L)]
  } else if (identical(nesting$inner, "scan")) {
    scans <- elements("scan")
    scans[sample.int(length(scans), 1L)]
  } else {
    nesting$inner
  }
  found <- starts(nesting$outer)
  pick <- sample.int(length(found$at), 1L)
  end <- found$at[pick] + found$length[pick]
  list(text = paste0(substr(text, 1L, end - 1L), inner, substr(text, end, nchar(text))),
       where = sprintf("%s inside <%s> %d", substr(inner, 1L, 30L), nesting$outer, pick))
}

# Flips one bit of `bytes` at `at` (1-based).
qv_flip <- function(bytes, at, bit) {
  bytes[at] <- xor(bytes[at], as.raw(bitwShiftL(1L, bit)))
  bytes
}

# The kinds of damage done to a fixture, in turn. Cuts are the most cases,
# so that a run of a few minutes makes them all. A .gz is cut or flipped as
# bytes (its CRC catches a flip); an mzML or mzXML file has no .ibd, and an
# imzML file no base64.
qv_file_kinds <- function(fixture) {
  kinds <- c("truncate", "truncate", "flip base64", "flip zlib", "lie", "truncate ibd",
             "flip ibd", "pad zlib", "bomb text", "group refs", "dtd attributes",
             "nest")
  if (is.null(fixture$text)) {
    return(ifelse(kinds %in% c("truncate", "truncate ibd", "lie"), "truncate", "flip gzip"))
  }
  if (is.null(fixture$ibd)) {
    kinds[kinds %in% c("truncate ibd", "flip ibd")] <- "truncate"
  } else {
    kinds[kinds == "flip base64"] <- "flip ibd"
  }
  if (is.null(qv_file_zlib_runs(fixture$text))) kinds[kinds == "pad zlib"] <- "bomb text"
  if (!grepl("<referenceableParamGroupRef", fixture$text, fixed = TRUE)) {
    kinds[kinds == "group refs"] <- "bomb text"
  }
  kinds
}

# The runs of base64 (as qv_file_base64()) that hold zlib streams, or NULL.
qv_file_zlib_runs <- function(text) {
  runs <- qv_file_base64(text)
  if (is.null(runs)) return(NULL)
  zlib <- runs[vapply(seq_len(nrow(runs)), function(i) {
    decoded <- base64enc::base64decode(substr(text, runs$start[i],
                                              runs$start[i] + runs$length[i] - 1L))
    length(decoded) > 2L && decoded[1] == as.raw(0x78)
  }, NA), ]
  if (nrow(zlib) == 0L) NULL else zlib
}

# `text` with the characters from `start` to `end` replaced by `replacement`.
qv_splice <- function(text, start, end, replacement) {
  paste0(substr(text, 1L, start - 1L), replacement, substr(text, end + 1L, nchar(text)))
}

# A long run of text inside a text field: an array's base64, an mzXML
# precursorMz, a number or an id in an attribute. Whitespace inside the
# base64 changes nothing read.
qv_file_bomb <- function(text) {
  fields <- c(binary = "(?<=>)[A-Za-z0-9+/]{8,}=*(?=<)",
              precursor = "(?<=<precursorMz)[^>]*>[^<]*(?=</precursorMz>)",
              value = '(?<=value=")[0-9.eE+-]+(?=")', id = '(?<= id=")[^"]*(?=")')
  found <- lapply(fields, function(field) gregexpr(field, text, perl = TRUE)[[1]])
  found <- found[vapply(found, function(f) f[1] > 0L, NA)]
  field <- sample(names(found), 1L)
  at <- sample(length(found[[field]]), 1L)
  start <- found[[field]][at]
  length <- attr(found[[field]], "match.length")[at]
  run <- strrep(sample(c(" ", "\n", "A", "1", "x"), 1L), sample(c(300L, 5000L, 60000L), 1L))
  where <- start + if (field == "precursor") length else sample(0:length, 1L)
  list(text = qv_splice(text, where, where - 1L, run),
       where = sprintf("%d characters of %s in the %s at %d", nchar(run),
                       deparse(substr(run, 1L, 1L)), field, where),
       same = field == "binary" && grepl("^\\s", run))
}

# Case `seed` of the run: a fixture, one kind of damage and where it is
# done. The cuts of qv_file_cuts() are taken in turn, so that a long run
# cuts every fixture at every element.
qv_file_case <- function(seed, fixtures) {
  set.seed(seed)
  fixture <- fixtures[[(seed - 1L) %% length(fixtures) + 1L]]
  step <- (seed - 1L) %/% length(fixtures)
  kinds <- qv_file_kinds(fixture)
  slot <- step %% length(kinds)
  kind <- kinds[slot + 1L]
  # How many cases of this kind the fixture had before this one.
  slots <- which(kinds == kind) - 1L
  turn <- (step %/% length(kinds)) * length(slots) + sum(slots < slot)
  cuts <- qv_file_cuts(fixture)
  bytes <- fixture$bytes
  ibd <- fixture$ibd
  same <- FALSE
  # Whether the damage must be refused, never read.
  refused <- FALSE
  where <- ""
  if (kind == "dtd attributes") {
    declaration <- sample(qv_file_attlists, 1L)
    root <- if (grepl("<mzXML", fixture$text, fixed = TRUE)) "mzXML" else "mzML"
    bytes <- charToRaw(sub("(<[?]xml[^>]*[?]>)", sprintf("\\1\n<!DOCTYPE %s [%s]>", root, declaration),
                           fixture$text))
    where <- declaration
    refused <- TRUE
  } else if (kind == "nest") {
    nested <- qv_file_nest(fixture$text)
    bytes <- charToRaw(nested$text)
    where <- nested$where
    refused <- TRUE
  } else if (kind == "truncate") {
    cut <- cuts$xml[turn %% length(cuts$xml) + 1L]
    bytes <- bytes[seq_len(cut)]
    where <- sprintf("after byte %d of %d", cut, length(fixture$bytes))
    same <- !is.null(fixture$text) && cut >= qv_file_root_end(fixture$text)
  } else if (kind == "truncate ibd") {
    cut <- cuts$ibd[turn %% length(cuts$ibd) + 1L]
    ibd <- ibd[seq_len(cut)]
    where <- sprintf(".ibd after byte %d of %d", cut, length(fixture$ibd))
  } else if (kind == "flip ibd") {
    at <- sample.int(length(ibd), 1L)
    ibd <- qv_flip(ibd, at, sample(0:7, 1L))
    where <- sprintf(".ibd byte %d", at)
  } else if (kind == "flip gzip") {
    # The header's flags and time, and the trailer's sizes, are read by
    # nobody but a gzip reader: leave the first ten bytes.
    at <- sample(11:length(bytes), 1L)
    bytes <- qv_flip(bytes, at, sample(0:7, 1L))
    where <- sprintf("byte %d", at)
  } else if (kind == "flip base64") {
    runs <- qv_file_base64(fixture$text)
    run <- runs[sample.int(nrow(runs), 1L), ]
    at <- run$start + sample.int(run$length, 1L) - 1L
    bytes <- qv_flip(bytes, at, sample(0:7, 1L))
    where <- sprintf("base64 byte %d", at)
  } else if (kind == "pad zlib") {
    # A zlib array inflated and stored again after empty blocks: what no
    # compressor writes past a few blocks, which reads as before or fails.
    zlib <- qv_file_zlib_runs(fixture$text)
    run <- zlib[sample.int(nrow(zlib), 1L), ]
    stream <- base64enc::base64decode(substr(fixture$text, run$start, run$start + run$length - 1L))
    blocks <- sample(c(0L, 1L, 3L, 40L, 20000L), 1L)
    padded <- base64enc::base64encode(qv_padded_zlib(memDecompress(stream, "gzip"), blocks))
    bytes <- charToRaw(qv_splice(fixture$text, run$start, run$start + run$length - 1L, padded))
    where <- sprintf("%d empty blocks before the array at %d", blocks, run$start)
    same <- NA
  } else if (kind == "bomb text") {
    bomb <- qv_file_bomb(fixture$text)
    bytes <- charToRaw(bomb$text)
    where <- bomb$where
    same <- bomb$same
  } else if (kind == "group refs") {
    # A reference repeated (which changes nothing), or made to another
    # group of the file or to one it does not declare.
    refs <- gregexpr('<referenceableParamGroupRef ref="[^"]*"/>', fixture$text)[[1]]
    at <- sample(length(refs), 1L)
    ref <- substr(fixture$text, refs[at], refs[at] + attr(refs, "match.length")[at] - 1L)
    ids <- regmatches(fixture$text, gregexpr('(?<=<referenceableParamGroup id=")[^"]*',
                                             fixture$text, perl = TRUE))[[1]]
    times <- sample(c(2L, 500L), 1L)
    other <- sprintf('<referenceableParamGroupRef ref="%s"/>', sample(c(ids, "undeclared"), 1L))
    repeated <- sample(c(TRUE, FALSE), 1L)
    replacement <- if (repeated) strrep(ref, times) else other
    bytes <- charToRaw(qv_splice(fixture$text, refs[at], refs[at] + nchar(ref) - 1L, replacement))
    where <- sprintf("%s at %d as %s", ref, refs[at],
                     if (repeated) sprintf("%d of it", times) else other)
    same <- repeated
  } else if (kind == "flip zlib") {
    # A bit of a zlib array flipped and encoded again: valid base64 around a
    # corrupt stream, which the stream's checksum catches.
    zlib <- qv_file_zlib_runs(fixture$text)
    if (is.null(zlib)) {
      # imzML's zlib arrays are in the .ibd: its bytes after the UUID.
      at <- sample(17:length(ibd), 1L)
      ibd <- qv_flip(ibd, at, sample(0:7, 1L))
      where <- sprintf(".ibd byte %d", at)
      same <- if (fixture$ibdZlib) NA else FALSE
    } else {
      run <- zlib[sample.int(nrow(zlib), 1L), ]
      stream <- base64enc::base64decode(substr(fixture$text, run$start, run$start + run$length - 1L))
      at <- sample.int(length(stream), 1L)
      text <- paste0(substr(fixture$text, 1L, run$start - 1L),
                     base64enc::base64encode(qv_flip(stream, at, sample(0:7, 1L))),
                     substr(fixture$text, run$start + run$length, nchar(fixture$text)))
      bytes <- charToRaw(text)
      where <- sprintf("zlib byte %d of the array at %d", at, run$start)
      same <- NA
    }
  } else {
    found <- gregexpr(paste(qv_file_declarations, collapse = "|"), fixture$text)[[1]]
    pick <- sample.int(length(found), 1L)
    start <- found[pick]
    declared <- substr(fixture$text, start, start + attr(found, "match.length")[pick] - 1L)
    lie <- sample(c(qv_file_lies, as.character(sample.int(200L, 1L))), 1L)
    lied <- sub('"[^"]*"$', sprintf('"%s"', lie), declared)
    text <- paste0(substr(fixture$text, 1L, start - 1L), lied,
                   substr(fixture$text, start + nchar(declared), nchar(fixture$text)))
    bytes <- charToRaw(text)
    where <- sprintf("%s for %s", lied, declared)
  }
  # A checksum guards a gzip stream and a zlib array: a flipped bit there is
  # an error, or one that changes nothing read.
  if (kind == "flip gzip" || (kind == "flip ibd" && fixture$ibdZlib)) {
    same <- NA
  }
  list(seed = seed, fixture = fixture, kind = kind, where = where, bytes = bytes,
       ibd = ibd, same = same, refused = refused)
}

# What reading a case gives: "read" or "error", its message and the
# failures' reason, the warnings, and whether the traces are those of the
# whole file.
qv_file_observe <- function(case) {
  dir <- tempfile("qv-file-case-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  # Named as the whole file was, for the sample of its traces.
  path <- file.path(dir, paste0("whole", case$fixture$extension))
  writeBin(case$bytes, path)
  if (!is.null(case$ibd)) writeBin(case$ibd, ibdPath(path))
  warnings <- character()
  outcome <- withCallingHandlers(
    tryCatch(list(kind = "read", traces = qv_file_read(path)),
             error = function(e) list(kind = "error", condition = e)),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  outcome$path <- path
  outcome$warnings <- warnings
  outcome
}

# Why a case's outcome is wrong, or NULL when it is right.
qv_file_fault <- function(case, outcome) {
  # A file that keeps no spectrum says so, and an imzML file whose pixel
  # size is no size; nothing else warns.
  told <- grepl("no spectrum that the reading options keep", outcome$warnings, fixed = TRUE) |
    grepl("gives a pixel size of .* not finite and above 0", outcome$warnings)
  stray <- outcome$warnings[!told]
  if (length(stray) > 0L) {
    return(paste("a warning:", stray[1]))
  }
  if (outcome$kind == "error") {
    condition <- outcome$condition
    if (!inherits(condition, "quelvarineFileError")) {
      return(paste("an error that is not the file's:", conditionMessage(condition)))
    }
    reason <- condition$failures$message
    if (!identical(condition$failures$file, outcome$path) ||
        !grepl(outcome$path, conditionMessage(condition), fixed = TRUE)) {
      return(paste("an error that does not name the file:", conditionMessage(condition)))
    }
    if (length(reason) != 1L || !nzchar(reason) ||
        grepl("std::|basic_string|bad_alloc|internal error|memDecompress|<unknown>", reason)) {
      return(paste("an unclear reason:", reason))
    }
    if (isTRUE(case$same)) {
      return(paste("an error where the whole file's traces were due:", reason))
    }
    return(NULL)
  }
  if (case$refused) {
    return("a read of a file that must be refused")
  }
  traces <- outcome$traces
  if (isTRUE(case$same) || is.na(case$same)) {
    if (!identical(traces, case$fixture$traces)) {
      return("traces other than the whole file's")
    }
    return(NULL)
  }
  shaped <- inherits(traces, "quelvarineTraces") && is.double(traces$intensity) &&
    nrow(traces$intensity) == nrow(traces$spectra) && ncol(traces$intensity) == 3L &&
    identical(dim(traces$mz), dim(traces$intensity))
  if (!shaped) "traces of the wrong shape" else NULL
}

# Runs the cases of seeds first, first + 1, ... until `count` are done or
# `seconds` have passed; returns how many ran, the failures described, a
# tally of the outcomes and, for each fixture, how many of its cuts were
# made.
qv_file_fuzz <- function(first, count, seconds) {
  fixtures <- qv_file_fixtures()
  deadline <- Sys.time() + seconds
  tried <- 0L
  failed <- character()
  outcomes <- character()
  made <- stats::setNames(integer(length(fixtures)), names(fixtures))
  while (tried < count && Sys.time() < deadline) {
    case <- qv_file_case(first + tried, fixtures)
    if (case$kind %in% c("truncate", "truncate ibd")) {
      made[case$fixture$name] <- made[case$fixture$name] + 1L
    }
    outcome <- qv_file_observe(case)
    fault <- qv_file_fault(case, outcome)
    if (!is.null(fault)) {
      failed <- c(failed, sprintf("seed %d (%s, %s, %s): %s", case$seed, case$fixture$name,
                                  case$kind, case$where, fault))
    }
    reason <- if (outcome$kind == "error") {
      message <- gsub(outcome$path, "<file>", conditionMessage(outcome$condition), fixed = TRUE)
      if (inherits(outcome$condition, "quelvarineFileError")) {
        message <- gsub(outcome$path, "<file>", outcome$condition$failures$message, fixed = TRUE)
      }
      message <- sub("^spectrum [0-9]+ \\([^)]*\\): ", "", message)
      sub("^(.{0,50}).*", "\\1", gsub("[0-9]+", "#", message))
    } else {
      "read"
    }
    outcomes <- c(outcomes, paste0(case$fixture$name, ", ", case$kind, ": ", reason))
    tried <- tried + 1L
  }
  # The cuts made of each fixture's, in turn from the first.
  cuts <- vapply(fixtures, function(f) length(unlist(qv_file_cuts(f))), 0L)
  list(tried = tried, failed = failed, outcomes = table(outcomes),
       cuts = rbind(made = pmin(made, cuts), of = cuts))
}

# A zlib stream of `bytes` in one stored block after `blocks` empty stored
# blocks: a few values that take as many bytes of stream as one likes, and
# inflate to no more than themselves.
qv_padded_zlib <- function(bytes, blocks) {
  bytes <- as.raw(bytes)
  n <- length(bytes)
  # Each block starts on a byte: its 3 header bits and 5 of padding, then
  # its length and the length's complement, little endian.
  empty <- rep(as.raw(c(0x00, 0x00, 0x00, 0xff, 0xff)), blocks)
  last <- c(as.raw(0x01), writeBin(c(n, bitwXor(n, 0xffff)), raw(), size = 2L,
                                   endian = "little"))
  a <- (1 + cumsum(as.integer(bytes))) %% 65521
  b <- sum(a) %% 65521
  adler <- writeBin(as.integer(c(b %/% 256, b %% 256, a[n] %/% 256, a[n] %% 256)), raw(),
                    size = 1L)
  if (n == 0L) adler <- as.raw(c(0, 0, 0, 1))
  c(as.raw(c(0x78, 0x01)), empty, last, bytes, adler)
}

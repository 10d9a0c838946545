# Peak memory of reading files whose declarations lie about what they hold:
# each file is written here, then read by extractTraces() in a fresh R
# process, whose peak resident memory (VmHWM) and elapsed time are taken.
#
# Run from the repository root:   Rscript bench/bench-bombs.R
# Set QUELVARINE_LIB to a library holding the installed package when it is
# not on the default library path. With QUELVARINE_BASELINE_LIB set to a
# library holding another build, that build reads the same files in the
# same run. Needs Linux (/proc) and about 1 GB of temporary disk.

libraries <- c(current = Sys.getenv("QUELVARINE_LIB", ""),
               baseline = Sys.getenv("QUELVARINE_BASELINE_LIB", ""))
libraries <- libraries[names(libraries) == "current" | nzchar(libraries)]
dir <- tempfile("qv-bombs-")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE))

cvParam <- function(accession, value = "") {
  sprintf('<cvParam cvRef="MS" accession="%s" name="p" value="%s"/>', accession, value)
}

base64 <- function(bytes) {
  if (length(bytes) == 0L) "" else base64enc::base64encode(bytes)
}

array <- function(kind, text, zlib = FALSE) {
  c("<binaryDataArray>", cvParam("MS:1000523"),
    cvParam(if (zlib) "MS:1000574" else "MS:1000576"),
    cvParam(if (kind == "mz") "MS:1000514" else "MS:1000515"),
    "<binary>", text, "</binary></binaryDataArray>")
}

spectrum <- function(i, length, mz, intensity, zlib = FALSE, params = cvParam("MS:1000511", "1")) {
  c(sprintf('<spectrum index="%d" id="scan=%d" defaultArrayLength="%s">', i - 1L, i, length),
    params, "<scanList>", "<scan>", cvParam("MS:1000016", i), "</scan></scanList>",
    '<binaryDataArrayList count="2">', array("mz", mz, zlib), array("intensity", intensity, zlib),
    "</binaryDataArrayList></spectrum>")
}

mzmlHead <- function(groups = character()) {
  c('<?xml version="1.0" encoding="utf-8"?>',
    '<mzML xmlns="http://psi.hupo.org/ms/mzml" version="1.1.0">', groups,
    '<run id="run"><spectrumList count="1">')
}
mzmlTail <- "</spectrumList></run></mzML>"

# A zlib stream of `bytes` after `blocks` empty stored blocks.
paddedZlib <- function(bytes, blocks) {
  n <- length(bytes)
  a <- (1 + cumsum(as.integer(bytes))) %% 65521
  b <- sum(a) %% 65521
  c(as.raw(c(0x78, 0x01)), rep(as.raw(c(0, 0, 0, 0xff, 0xff)), blocks),
    as.raw(1), writeBin(c(n, bitwXor(n, 0xffff)), raw(), size = 2L, endian = "little"), bytes,
    writeBin(as.integer(c(b %/% 256, b %% 256, a[n] %/% 256, a[n] %% 256)), raw(), size = 1L))
}

# Writes `pieces` calls of piece() between `head` and `tail` to `path`
# (gzip-compressed when it ends in .gz), so that a file of a GiB is never
# held whole.
writeFile <- function(path, head, tail, piece = NULL, pieces = 0L) {
  connection <- if (grepl("\\.gz$", path)) gzfile(path, "w", compression = 1) else file(path, "w")
  on.exit(close(connection))
  writeLines(head, connection)
  for (k in seq_len(pieces)) writeLines(piece(k), connection)
  writeLines(tail, connection)
  path
}

gib <- 2^30
mib <- 2^20
one <- base64(writeBin(1, raw(), endian = "little"))
block <- strrep("A", mib)

files <- list()
# One array that declares 1 value and holds 1 GiB of base64.
files$text <- list(
  what = "mzML.gz, an array of 1 value declared, 1 GiB of base64",
  path = writeFile(file.path(dir, "text.mzML.gz"),
                   c(mzmlHead(), '<spectrum index="0" id="scan=1" defaultArrayLength="1">',
                     cvParam("MS:1000511", "1"), '<binaryDataArrayList count="2">',
                     head(array("mz", ""), -2), "<binary>"),
                   c("</binary></binaryDataArray>", array("intensity", one),
                     "</binaryDataArrayList></spectrum>", mzmlTail),
                   function(k) block, gib / mib))
# 1 GiB of spaces in the precursorMz of an MS2 scan, read at MS1.
scan <- function(num, level, peaks) {
  sprintf('<scan num="%d" msLevel="%d" peaksCount="1" retentionTime="PT%dS">', num, level, num)
}
peaks <- sprintf('<peaks precision="32" byteOrder="network" contentType="m/z-int">%s</peaks>',
                 base64(writeBin(c(500, 10), raw(), size = 4L, endian = "big")))
files$precursor <- list(
  what = "mzXML.gz, 1 GiB of spaces in an MS2 scan's precursorMz",
  path = writeFile(file.path(dir, "precursor.mzXML.gz"),
                   c('<?xml version="1.0"?>', '<mzXML><msRun scanCount="2">',
                     scan(1L, 1L), peaks, "</scan>", scan(2L, 2L), "<precursorMz>"),
                   c("500.25</precursorMz>", peaks, "</scan></msRun></mzXML>"),
                   function(k) strrep(" ", mib), gib / mib))
# Arrays of 3 values padded to 2 MB, declaring 100 million.
three <- writeBin(c(499.5, 500, 500.5), raw(), endian = "little")
padded <- base64(paddedZlib(three, 150000L))
files$padded <- list(
  what = "mzML of 2 MB, zlib arrays of 3 values padded, 100,000,000 declared",
  path = writeFile(file.path(dir, "padded.mzML"),
                   c(mzmlHead(), spectrum(1L, "100000000", padded, padded, zlib = TRUE)),
                   mzmlTail))
ibdStream <- paddedZlib(three, 300000L)
uuid <- as.raw(0:15)
writeBin(c(uuid, ibdStream, ibdStream), file.path(dir, "padded.ibd"))
external <- function(kind, offset) {
  c("<binaryDataArray>", cvParam("MS:1000523"), cvParam("MS:1000574"),
    cvParam(if (kind == "mz") "MS:1000514" else "MS:1000515"),
    cvParam("IMS:1000102", offset), cvParam("IMS:1000103", "100000000"),
    cvParam("IMS:1000104", length(ibdStream)), "<binary/></binaryDataArray>")
}
files$ibd <- list(
  what = "imzML, .ibd of 3 MB, zlib arrays of 3 values padded, 100,000,000 declared",
  path = writeFile(file.path(dir, "padded.imzML"),
                   c(mzmlHead(),
                     '<spectrum index="0" id="p1" defaultArrayLength="0">',
                     '<scanList><scan>', cvParam("IMS:1000050", 1), cvParam("IMS:1000051", 1),
                     '</scan></scanList><binaryDataArrayList count="2">',
                     external("mz", 16), external("intensity", 16 + length(ibdStream)),
                     "</binaryDataArrayList></spectrum>"),
                   mzmlTail))
# Two million spectra without peaks.
emptySpectrum <- function(i) {
  sprintf(paste0('<spectrum index="%d" id="s%d" defaultArrayLength="0">%s<scanList><scan>%s',
                 '</scan></scanList></spectrum>'), i - 1L, i, cvParam("MS:1000511", "1"),
          cvParam("MS:1000016", i))
}
files$empty <- list(
  what = "mzML.gz, 2,000,000 spectra without peaks",
  path = writeFile(file.path(dir, "empty.mzML.gz"), mzmlHead(), mzmlTail,
                   function(k) emptySpectrum((k - 1L) * 1000L + seq_len(1000L)), 2000L))
# A group of 16,000 cvParams referenced by each of 16,000 spectra.
g <- 16000L
group <- c('<referenceableParamGroupList count="1"><referenceableParamGroup id="g">',
           sprintf('<cvParam cvRef="MS" accession="MS:9%06d" name="p" value="%d"/>', seq_len(g),
                   seq_len(g)),
           cvParam("MS:1000511", "1"), "</referenceableParamGroup></referenceableParamGroupList>")
files$groups <- list(
  what = "mzML.gz, a group of 16,000 params referenced by 16,000 spectra",
  path = writeFile(file.path(dir, "groups.mzML.gz"), mzmlHead(group), mzmlTail,
                   function(i) {
                     half <- writeBin(500, raw(), endian = "little")
                     spectrum(i, 1L, base64(half), base64(half),
                              params = '<referenceableParamGroupRef ref="g"/>')
                   }, g))

# The peak resident memory (MB) and elapsed seconds of reading `path` in a
# fresh R process with the package of `lib`, and what the reading gave.
measure <- function(lib, path) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    if (nzchar(lib)) sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "suppressPackageStartupMessages(library(Quelvarine))",
    "started <- proc.time()[['elapsed']]",
    if (!is.null(path)) sprintf(paste0(
      "outcome <- tryCatch({traces <- extractTraces(%s, mz = 500, da = 1); ",
      "sprintf('read, %%d spectra', nrow(traces$spectra))}, ",
      "error = function(e) substr(conditionMessage(e), 1, 160))"), deparse(path))
    else "outcome <- 'nothing read'",
    "elapsed <- proc.time()[['elapsed']] - started",
    "status <- readLines('/proc/self/status')",
    "peak <- as.numeric(gsub('[^0-9]', '', grep('^VmHWM', status, value = TRUE))) / 1024",
    "cat(sprintf('%.0f\\t%.2f\\t%s\\n', peak, elapsed, gsub('\\n', ' ', outcome)))"
  ), script)
  fields <- strsplit(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                             stdout = TRUE), "\t")[[1]]
  list(peak = as.numeric(fields[1]), seconds = as.numeric(fields[2]), outcome = fields[3])
}

cat("| file | size on disk | build | peak RSS | above R | seconds | outcome |\n")
cat("|---|---|---|---|---|---|---|\n")
for (build in names(libraries)) {
  idle <- measure(libraries[[build]], NULL)
  cat(sprintf("| R with the package loaded, nothing read | | %s | %.0f MB | | | |\n", build, idle$peak))
  for (file in files) {
    got <- measure(libraries[[build]], file$path)
    size <- file.size(file$path)
    if (grepl("imzML$", file$path)) size <- size + file.size(sub("imzML$", "ibd", file$path))
    cat(sprintf("| %s | %.2f MB | %s | %.0f MB | %.0f MB | %.2f | %s |\n", file$what, size / 1e6,
                build, got$peak, got$peak - idle$peak, got$seconds,
                gsub(dir, "<dir>", got$outcome, fixed = TRUE)))
  }
}

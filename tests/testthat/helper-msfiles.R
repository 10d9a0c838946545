# Writers of small, valid mzML 1.1 and mzXML 3.2 files, for the tests and the
# benchmarks (bench/bench-files.R sources this file), and of imzML files
# through MALDIquantForeign. Each spectrum is an MS1
# scan; `spectra` is a list of two-column matrices (m/z, intensity) and `rt`
# their retention times in seconds. mzML stores the scan start time in
# minutes, with its unit, as instruments' converters commonly do; mzXML stores
# it as an xs:duration in seconds ("PT12.5S").

# base64 of the doubles of `x`, little-endian (mzML) or network order (mzXML),
# optionally zlib-compressed.
encodeDoubles <- function(x, endian = "little", compress = FALSE) {
  bytes <- writeBin(as.double(x), raw(), size = 8L, endian = endian)
  if (compress) {
    bytes <- memCompress(bytes, type = "gzip")
  }
  base64enc::base64encode(bytes)
}

# Seventeen significant digits, so that the number read back is the number
# written.
formatExact <- function(x) {
  sprintf("%.17g", x)
}

writeMzML <- function(path, spectra, rt, compress = FALSE, centroided = TRUE) {
  stopifnot(is.list(spectra), length(rt) == length(spectra))
  compression <- if (compress) {
    '<cvParam cvRef="MS" accession="MS:1000574" name="zlib compression" value=""/>'
  } else {
    '<cvParam cvRef="MS" accession="MS:1000576" name="no compression" value=""/>'
  }
  representation <- if (centroided) {
    '<cvParam cvRef="MS" accession="MS:1000127" name="centroid spectrum" value=""/>'
  } else {
    '<cvParam cvRef="MS" accession="MS:1000128" name="profile spectrum" value=""/>'
  }
  array <- function(values, accession, name, unit) {
    encoded <- encodeDoubles(values, "little", compress)
    c(sprintf('<binaryDataArray encodedLength="%d">', nchar(encoded)),
      '<cvParam cvRef="MS" accession="MS:1000523" name="64-bit float" value=""/>',
      compression,
      sprintf('<cvParam cvRef="MS" accession="%s" name="%s" value="" %s/>',
              accession, name, unit),
      sprintf("<binary>%s</binary>", encoded),
      "</binaryDataArray>")
  }
  connection <- file(path, open = "w", encoding = "UTF-8")
  on.exit(close(connection))
  writeLines(c(
    '<?xml version="1.0" encoding="utf-8"?>',
    '<mzML xmlns="http://psi.hupo.org/ms/mzml" version="1.1.0" id="written">',
    '<cvList count="2">',
    '<cv id="MS" fullName="Proteomics Standards Initiative Mass Spectrometry Ontology" version="4.1.0" URI="psi-ms.obo"/>',
    '<cv id="UO" fullName="Unit Ontology" version="09:04:2014" URI="unit.obo"/>',
    '</cvList>',
    '<fileDescription><fileContent>',
    '<cvParam cvRef="MS" accession="MS:1000579" name="MS1 spectrum" value=""/>',
    '</fileContent></fileDescription>',
    '<softwareList count="1"><software id="writer" version="1"/></softwareList>',
    '<instrumentConfigurationList count="1"><instrumentConfiguration id="IC"/></instrumentConfigurationList>',
    '<dataProcessingList count="1"><dataProcessing id="DP"><processingMethod order="1" softwareRef="writer"/></dataProcessing></dataProcessingList>',
    '<run id="run" defaultInstrumentConfigurationRef="IC">',
    sprintf('<spectrumList count="%d" defaultDataProcessingRef="DP">', length(spectra))
  ), connection)
  for (i in seq_along(spectra)) {
    peaks <- spectra[[i]]
    writeLines(c(
      sprintf('<spectrum index="%d" id="scan=%d" defaultArrayLength="%d">',
              i - 1L, i, nrow(peaks)),
      '<cvParam cvRef="MS" accession="MS:1000511" name="ms level" value="1"/>',
      '<cvParam cvRef="MS" accession="MS:1000579" name="MS1 spectrum" value=""/>',
      representation,
      '<scanList count="1">',
      '<cvParam cvRef="MS" accession="MS:1000795" name="no combination" value=""/>',
      '<scan>',
      sprintf(paste0('<cvParam cvRef="MS" accession="MS:1000016" name="scan start time" ',
                     'value="%s" unitCvRef="UO" unitAccession="UO:0000031" unitName="minute"/>'),
              formatExact(rt[i] / 60)),
      '</scan>',
      '</scanList>',
      '<binaryDataArrayList count="2">',
      array(peaks[, 1], "MS:1000514", "m/z array",
            'unitCvRef="MS" unitAccession="MS:1000040" unitName="m/z"'),
      array(peaks[, 2], "MS:1000515", "intensity array",
            'unitCvRef="MS" unitAccession="MS:1000131" unitName="number of detector counts"'),
      '</binaryDataArrayList>',
      '</spectrum>'
    ), connection)
  }
  writeLines(c('</spectrumList>', '</run>', '</mzML>'), connection)
  invisible(path)
}

writeMzXML <- function(path, spectra, rt, compress = FALSE, centroided = TRUE) {
  stopifnot(is.list(spectra), length(rt) == length(spectra))
  connection <- file(path, open = "w", encoding = "UTF-8")
  on.exit(close(connection))
  writeLines(c(
    '<?xml version="1.0" encoding="ISO-8859-1"?>',
    '<mzXML xmlns="http://sashimi.sourceforge.net/schema_revision/mzXML_3.2">',
    sprintf('<msRun scanCount="%d">', length(spectra)),
    '<parentFile fileName="written" fileType="RAWData" fileSha1="0000000000000000000000000000000000000000"/>',
    sprintf('<dataProcessing centroided="%d"><software type="conversion" name="writer" version="1"/></dataProcessing>',
            as.integer(centroided))
  ), connection)
  for (i in seq_along(spectra)) {
    peaks <- spectra[[i]]
    interleaved <- as.vector(t(peaks[, 1:2, drop = FALSE]))
    bytes <- writeBin(as.double(interleaved), raw(), size = 8L, endian = "big")
    compressedLength <- 0L
    if (compress) {
      bytes <- memCompress(bytes, type = "gzip")
      compressedLength <- length(bytes)
    }
    writeLines(c(
      sprintf(paste0('<scan num="%d" msLevel="1" peaksCount="%d" polarity="+" ',
                     'retentionTime="PT%sS" centroided="%d">'),
              i, nrow(peaks), formatExact(rt[i]), as.integer(centroided)),
      sprintf(paste0('<peaks precision="64" byteOrder="network" contentType="m/z-int" ',
                     'compressionType="%s" compressedLen="%d">%s</peaks>'),
              if (compress) "zlib" else "none", compressedLength,
              base64enc::base64encode(bytes)),
      '</scan>'
    ), connection)
  }
  writeLines(c('</msRun>', '</mzXML>'), connection)
  invisible(path)
}

# An imzML file (processed, its .ibd beside it), written by
# MALDIquantForeign's exporter, with spectrum i at the pixel x[i], y[i] as
# given, whole or not; an NA leaves that position out of the file.
writeImzML <- function(path, spectra, x, y) {
  absent <- list(x = which(is.na(x)), y = which(is.na(y)))
  x[absent$x] <- 1
  y[absent$y] <- 1
  objects <- lapply(seq_along(spectra), function(i) {
    MALDIquant::createMassPeaks(
      mass = spectra[[i]][, 1], intensity = spectra[[i]][, 2],
      metaData = list(imaging = list(pos = c(x = x[i], y = y[i]))))
  })
  MALDIquantForeign::exportImzMl(objects, path, processed = TRUE)
  lines <- readLines(path)
  # The exporter writes one position of each axis per spectrum, in order.
  dropped <- unlist(lapply(c("x", "y"), function(axis) {
    grep(sprintf('name="position %s"', axis), lines)[absent[[axis]]]
  }))
  writeLines(if (length(dropped) > 0L) lines[-dropped] else lines, path)
  invisible(path)
}

# Random sorted centroided spectra with a fixed seed: `nSpectra` spectra of
# `nPeaks` peaks between `mzFrom` and `mzTo`, retention times every `step`
# seconds from `start`.
simulatedRun <- function(nSpectra, nPeaks, seed, mzFrom = 100, mzTo = 1000,
                         start = 30, step = 0.75) {
  set.seed(seed)
  spectra <- lapply(seq_len(nSpectra), function(i) {
    mz <- sort(stats::runif(nPeaks, mzFrom, mzTo))
    cbind(mz = mz, intensity = stats::rlnorm(nPeaks, 8, 2))
  })
  list(spectra = spectra, rt = start + step * (seq_len(nSpectra) - 1L))
}

# A FIFO named like a mass spectrometry file. Nothing is ever written to it:
# a reader that opened it would wait for a writer for ever.
makeFifo <- function(path) {
  status <- system2("mkfifo", shQuote(path))
  stopifnot(identical(status, 0L))
  path
}

# Kills, from a background R, the process that reads `path`, `times` times
# over: it looks in /proc for a process that holds the file open and sends
# it SIGKILL. The file must take its reader seconds (writeSlowMzML()). A
# killed process may hold the file for a moment longer, so it is not
# counted again. The result is the ids of the processes killed, NA where
# none was found within `wait` seconds.
killReader <- function(path, times = 1, wait = 60) {
  callr::r_bg(function(path, times, wait) {
    killed <- integer()
    killOne <- function() {
      deadline <- Sys.time() + wait
      while (Sys.time() < deadline) {
        pids <- setdiff(as.integer(list.files("/proc", "^[0-9]+$")),
                        c(Sys.getpid(), killed))
        for (pid in pids) {
          handles <- list.files(file.path("/proc", pid, "fd"), full.names = TRUE)
          if (path %in% suppressWarnings(Sys.readlink(handles))) {
            tools::pskill(pid, tools::SIGKILL)
            killed[length(killed) + 1L] <<- pid
            return(pid)
          }
        }
        Sys.sleep(0.02)
      }
      NA_integer_
    }
    vapply(seq_len(times), function(i) killOne(), integer(1))
  }, list(path = normalizePath(path), times = times, wait = wait))
}

# Writers of small mzML 1.1 and mzXML 3.2 files in the variants the package's
# reader takes, and the values each variant stores, for the reader's tests.
# A spectrum is a list made by variantSpectrum(); the writers take a list of
# them. encodeDoubles() and formatExact() come from helper-msfiles.R.

variantSpectrum <- function(peaks, rt = NA_real_, msLevel = 1L, polarity = "+",
                            centroided = TRUE, precursorMz = NA_real_,
                            isolation = NULL,
                            precision = c(mz = 64L, intensity = 64L),
                            compression = c(mz = "none", intensity = "none")) {
  list(peaks = peaks, rt = rt, msLevel = msLevel, polarity = polarity,
       centroided = centroided, precursorMz = precursorMz,
       isolation = isolation, precision = precision, compression = compression)
}

# What a file holds of `values` written at `precision` bits.
storedValues <- function(values, precision) {
  if (precision == 64L) {
    return(as.double(values))
  }
  readBin(writeBin(as.double(values), raw(), size = 4L), "double",
          n = length(values), size = 4L)
}

# The peaks a spectrum's file holds: each array at its own precision.
storedPeaks <- function(spectrum) {
  peaks <- spectrum$peaks
  cbind(mz = storedValues(peaks[, 1], spectrum$precision[["mz"]]),
        intensity = storedValues(peaks[, 2], spectrum$precision[["intensity"]]))
}

encodeArray <- function(values, precision, compression, endian = "little") {
  bytes <- writeBin(as.double(values), raw(), size = precision %/% 8L,
                    endian = endian)
  if (compression == "zlib") {
    bytes <- memCompress(bytes, type = "gzip")
  }
  # base64enc gives no string at all for no bytes.
  if (length(bytes) == 0L) "" else base64enc::base64encode(bytes)
}

cvParam <- function(accession, name, value = "", unit = NULL) {
  unitText <- if (is.null(unit)) "" else
    sprintf(' unitCvRef="UO" unitAccession="%s" unitName="%s"', unit[[1]], unit[[2]])
  sprintf('<cvParam cvRef="MS" accession="%s" name="%s" value="%s"%s/>',
          accession, name, value, unitText)
}

arrayParams <- function(kind, precision, compression) {
  c(if (precision == 64L) cvParam("MS:1000523", "64-bit float")
    else cvParam("MS:1000521", "32-bit float"),
    if (compression == "zlib") cvParam("MS:1000574", "zlib compression")
    else cvParam("MS:1000576", "no compression"),
    if (kind == "mz") cvParam("MS:1000514", "m/z array")
    else cvParam("MS:1000515", "intensity array"))
}

arrayGroupId <- function(kind, precision, compression) {
  sprintf("%s%d%s", kind, precision, compression)
}

writeLinesTo <- function(path, lines) {
  connection <- if (grepl("\\.gz$", path)) gzfile(path, "w") else file(path, "w")
  on.exit(close(connection))
  writeLines(lines, connection)
  invisible(path)
}

# rtUnit: "minute", "second" or NA (no scan start time). paramGroups: the
# arrays' encodings and the spectra's representation through
# referenceableParamGroupRef. indexed: inside the indexedmzML wrapper. A
# path ending in .gz is written gzip-compressed. `chromatogram` adds a
# chromatogram list, which the reader skips.
writeVariantMzML <- function(path, spectra, rtUnit = "minute",
                             paramGroups = FALSE, indexed = FALSE,
                             chromatogram = TRUE) {
  kinds <- c("mz", "intensity")
  groups <- character()
  if (paramGroups) {
    combinations <- expand.grid(kind = kinds, precision = c(32L, 64L),
                                compression = c("none", "zlib"),
                                stringsAsFactors = FALSE)
    groups <- c("<referenceableParamGroupList count=\"10\">",
      unlist(lapply(seq_len(nrow(combinations)), function(i) {
        with(combinations[i, ], c(
          sprintf('<referenceableParamGroup id="%s">',
                  arrayGroupId(kind, precision, compression)),
          arrayParams(kind, precision, compression),
          "</referenceableParamGroup>"))
      })),
      '<referenceableParamGroup id="centroid">',
      cvParam("MS:1000127", "centroid spectrum"), "</referenceableParamGroup>",
      '<referenceableParamGroup id="profile">',
      cvParam("MS:1000128", "profile spectrum"), "</referenceableParamGroup>",
      "</referenceableParamGroupList>")
  }
  spectrumLines <- function(spectrum, i) {
    peaks <- spectrum$peaks
    representation <- if (is.na(spectrum$centroided)) character() else {
      name <- if (spectrum$centroided) "centroid" else "profile"
      if (paramGroups) sprintf('<referenceableParamGroupRef ref="%s"/>', name)
      else if (spectrum$centroided) cvParam("MS:1000127", "centroid spectrum")
      else cvParam("MS:1000128", "profile spectrum")
    }
    polarity <- switch(spectrum$polarity %in% c("+", "-") + 1L, character(),
      if (spectrum$polarity == "+") cvParam("MS:1000130", "positive scan")
      else cvParam("MS:1000129", "negative scan"))
    time <- if (is.na(rtUnit) || is.na(spectrum$rt)) character() else {
      if (rtUnit == "minute") {
        cvParam("MS:1000016", "scan start time", formatExact(spectrum$rt / 60),
                c("UO:0000031", "minute"))
      } else {
        cvParam("MS:1000016", "scan start time", formatExact(spectrum$rt),
                c("UO:0000010", "second"))
      }
    }
    precursor <- if (is.na(spectrum$precursorMz)) character() else c(
      '<precursorList count="1"><precursor>',
      if (!is.null(spectrum$isolation)) c("<isolationWindow>",
        cvParam("MS:1000827", "isolation window target m/z", formatExact(spectrum$isolation[1])),
        cvParam("MS:1000828", "isolation window lower offset", formatExact(spectrum$isolation[2])),
        cvParam("MS:1000829", "isolation window upper offset", formatExact(spectrum$isolation[3])),
        "</isolationWindow>"),
      '<selectedIonList count="1"><selectedIon>',
      cvParam("MS:1000744", "selected ion m/z", formatExact(spectrum$precursorMz)),
      "</selectedIon></selectedIonList>",
      '<activation>', cvParam("MS:1000133", "collision-induced dissociation"),
      "</activation></precursor></precursorList>")
    arrays <- unlist(lapply(seq_along(kinds), function(column) {
      kind <- kinds[column]
      precision <- spectrum$precision[[kind]]
      compression <- spectrum$compression[[kind]]
      encoded <- encodeArray(peaks[, column], precision, compression)
      c(sprintf('<binaryDataArray encodedLength="%d">', nchar(encoded)),
        if (paramGroups) sprintf('<referenceableParamGroupRef ref="%s"/>',
                                 arrayGroupId(kind, precision, compression))
        else arrayParams(kind, precision, compression),
        sprintf("<binary>%s</binary>", encoded), "</binaryDataArray>")
    }))
    c(sprintf('<spectrum index="%d" id="scan=%d" defaultArrayLength="%d">',
              i - 1L, i, nrow(peaks)),
      cvParam("MS:1000511", "ms level", spectrum$msLevel),
      representation, polarity,
      '<scanList count="1">', cvParam("MS:1000795", "no combination"),
      "<scan>", time, "</scan>", "</scanList>",
      precursor,
      '<binaryDataArrayList count="2">', arrays, "</binaryDataArrayList>",
      "</spectrum>")
  }
  chromatogramLines <- if (chromatogram) c(
    '<chromatogramList count="1">',
    '<chromatogram index="0" id="TIC" defaultArrayLength="2">',
    cvParam("MS:1000235", "total ion current chromatogram"),
    '<binaryDataArrayList count="2">',
    '<binaryDataArray encodedLength="24">', arrayParams("mz", 64L, "none"),
    sprintf("<binary>%s</binary>", encodeArray(c(1, 2), 64L, "none")),
    "</binaryDataArray>",
    '<binaryDataArray encodedLength="24">', arrayParams("intensity", 64L, "none"),
    sprintf("<binary>%s</binary>", encodeArray(c(3, 4), 64L, "none")),
    "</binaryDataArray>",
    "</binaryDataArrayList></chromatogram></chromatogramList>")
  body <- c(
    '<mzML xmlns="http://psi.hupo.org/ms/mzml" version="1.1.0" id="written">',
    '<cvList count="2"><cv id="MS" fullName="MS" URI="psi-ms.obo"/>',
    '<cv id="UO" fullName="UO" URI="unit.obo"/></cvList>',
    "<fileDescription><fileContent>",
    cvParam("MS:1000579", "MS1 spectrum"), "</fileContent></fileDescription>",
    groups,
    '<softwareList count="1"><software id="writer" version="1"/></softwareList>',
    '<instrumentConfigurationList count="1"><instrumentConfiguration id="IC"/></instrumentConfigurationList>',
    '<dataProcessingList count="1"><dataProcessing id="DP"><processingMethod order="1" softwareRef="writer"/></dataProcessing></dataProcessingList>',
    '<run id="run" defaultInstrumentConfigurationRef="IC">',
    sprintf('<spectrumList count="%d" defaultDataProcessingRef="DP">', length(spectra)),
    unlist(Map(spectrumLines, spectra, seq_along(spectra))),
    "</spectrumList>", chromatogramLines, "</run>", "</mzML>")
  if (indexed) {
    body <- c(
      '<indexedmzML xmlns="http://psi.hupo.org/ms/mzml">', body,
      '<indexList count="1"><index name="spectrum">',
      sprintf('<offset idRef="scan=%d">0</offset>', seq_along(spectra)),
      "</index></indexList>", "<indexListOffset>0</indexListOffset>",
      "<fileChecksum>0</fileChecksum>", "</indexedmzML>")
  }
  writeLinesTo(path, c('<?xml version="1.0" encoding="utf-8"?>', body))
}

# Each spectrum at its m/z array's precision and compression, both values of
# a peak stored alike. `nested`: each MS2 scan inside the MS1 scan before it.
writeVariantMzXML <- function(path, spectra, nested = FALSE) {
  scanLines <- function(spectrum, i) {
    peaks <- spectrum$peaks
    precision <- spectrum$precision[["mz"]]
    compression <- spectrum$compression[["mz"]]
    interleaved <- as.vector(t(peaks[, 1:2, drop = FALSE]))
    encoded <- encodeArray(interleaved, precision, compression, "big")
    c(sprintf(paste0('<scan num="%d" msLevel="%d" peaksCount="%d"%s%s%s>'),
              i, spectrum$msLevel, nrow(peaks),
              if (is.na(spectrum$polarity)) "" else sprintf(' polarity="%s"', spectrum$polarity),
              if (is.na(spectrum$rt)) "" else sprintf(' retentionTime="PT%sS"', formatExact(spectrum$rt)),
              if (is.na(spectrum$centroided)) "" else sprintf(' centroided="%d"', as.integer(spectrum$centroided))),
      if (!is.na(spectrum$precursorMz)) sprintf(
        '<precursorMz precursorIntensity="1"%s>%s</precursorMz>',
        if (is.null(spectrum$isolation)) "" else
          sprintf(' windowWideness="%s"', formatExact(spectrum$isolation[2] + spectrum$isolation[3])),
        formatExact(spectrum$precursorMz)),
      sprintf(paste0('<peaks precision="%d" byteOrder="network" contentType="m/z-int" ',
                     'compressionType="%s" compressedLen="0">%s</peaks>'),
              precision, compression, encoded))
  }
  scans <- Map(scanLines, spectra, seq_along(spectra))
  levels <- vapply(spectra, `[[`, 0L, "msLevel")
  lines <- character()
  for (i in seq_along(scans)) {
    closesLater <- nested && levels[i] == 1L && i < length(scans) && levels[i + 1L] > 1L
    inside <- nested && levels[i] > 1L && i > 1L
    lines <- c(lines, scans[[i]], if (!closesLater) "</scan>")
    endsGroup <- inside && (i == length(scans) || levels[i + 1L] == 1L)
    if (endsGroup) lines <- c(lines, "</scan>")
  }
  writeLinesTo(path, c(
    '<?xml version="1.0" encoding="ISO-8859-1"?>',
    '<mzXML xmlns="http://sashimi.sourceforge.net/schema_revision/mzXML_3.2">',
    sprintf('<msRun scanCount="%d">', length(spectra)),
    '<parentFile fileName="written" fileType="RAWData" fileSha1="0000000000000000000000000000000000000000"/>',
    lines, "</msRun>", "</mzXML>"))
}

# The reader's whole-file options, with `...` replacing some.
readerOptions <- function(...) {
  utils::modifyList(list(msLevel = NULL, polarity = NA_integer_,
                         rtLower = -Inf, rtUpper = Inf, chunkPeaks = 1e6),
                    list(...))
}

# An .mzML.gz file that is small to keep and slow to read: one spectrum
# with a peak at m/z 100, and before it, inside the spectrum list, `blanks`
# bytes of spaces (a multiple of 2^24) or `spectra` spectra without peaks
# (a multiple of 10,000). The filling is one block compressed once and
# repeated as gzip members, which a gzip reader reads as one stream, so
# that a gigabyte of spaces costs a megabyte of file and a moment to write.
writeSlowMzML <- function(path, blanks = 0, spectra = 0) {
  plain <- tempfile(fileext = ".mzML")
  on.exit(unlink(plain))
  writeVariantMzML(plain, list(variantSpectrum(cbind(c(100, 200), c(1, 2)), rt = 1)),
                   chromatogram = FALSE)
  text <- paste(readLines(plain), collapse = "\n")
  at <- regexpr("<spectrum ", text, fixed = TRUE)
  gzipMember <- function(text) {
    file <- tempfile(fileext = ".gz")
    on.exit(unlink(file))
    connection <- gzfile(file, "wb")
    writeChar(text, connection, eos = NULL)
    close(connection)
    readBin(file, "raw", file.size(file))
  }
  empty <- paste0('<spectrum index="0" id="empty" defaultArrayLength="0">',
                  cvParam("MS:1000511", "ms level", 1L), "</spectrum>")
  fills <- c(if (blanks > 0) rep(list(gzipMember(strrep(" ", 2^24))), blanks / 2^24),
             if (spectra > 0) rep(list(gzipMember(strrep(empty, 1e4))), spectra / 1e4))
  writeBin(c(gzipMember(substr(text, 1L, at - 1L)), unlist(fills),
             gzipMember(substr(text, at, nchar(text)))), path)
  invisible(path)
}

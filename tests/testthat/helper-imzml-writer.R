# A writer of small imzML files (the XML and its .ibd) in the variants the
# package's reader takes, for its tests: continuous or processed, 32- or
# 64-bit, zlib or not, encodings inline or through referenceable param
# groups, with or without a pixel size and a z position. storedValues()
# and writeLinesTo() come from helper-mzml-writer.R.

imsParam <- function(accession, name, value = "") {
  sprintf('<cvParam cvRef="IMS" accession="%s" name="%s" value="%s"/>',
          accession, name, value)
}

# The .ibd beside `path` (.imzML or .imzML.gz), its extension in the case
# of the imzML's.
ibdPath <- function(path) {
  extension <- regmatches(path, regexpr("\\.imzML(\\.gz)?$", path, ignore.case = TRUE))
  base <- substr(path, 1L, nchar(path) - nchar(extension))
  paste0(base, if (grepl("IMZML", extension, fixed = TRUE)) ".IBD" else ".ibd")
}

# `peaks`: a list of two-column matrices (in a continuous file they share
# the first one's m/z); `positions`: a data frame of x, y and optionally z;
# `pixelSize`: NULL, one number (x alone) or two; `zlib` compresses an
# array's bytes. Returns the path; the UUID is written into both files.
writeVariantImzML <- function(path, peaks, positions, mode = "processed",
                              precision = c(mz = 64L, intensity = 64L),
                              compression = c(mz = "none", intensity = "none"),
                              paramGroups = TRUE, pixelSize = NULL,
                              uuid = "0123456789abcdef0011223344556677",
                              zlib = function(bytes) memCompress(bytes, type = "gzip")) {
  uuidBytes <- as.raw(strtoi(substring(uuid, seq(1, 31, 2), seq(2, 32, 2)), 16L))
  blocks <- list(uuidBytes)
  offset <- 16
  append <- function(values, kind) {
    bytes <- writeBin(as.double(values), raw(), size = precision[[kind]] %/% 8L,
                      endian = "little")
    if (compression[[kind]] == "zlib") {
      bytes <- zlib(bytes)
    }
    at <- offset
    blocks[[length(blocks) + 1L]] <<- bytes
    offset <<- offset + length(bytes)
    c(offset = at, values = length(values), bytes = length(bytes))
  }
  shared <- if (mode == "continuous") append(peaks[[1]][, 1], "mz")
  encoding <- function(kind) {
    if (paramGroups) {
      sprintf('<referenceableParamGroupRef ref="%s"/>', kind)
    } else {
      arrayParams(kind, precision[[kind]], compression[[kind]])
    }
  }
  arrayLines <- function(kind, at) {
    c('<binaryDataArray encodedLength="0">', encoding(kind),
      imsParam("IMS:1000102", "external offset", format(at[["offset"]], scientific = FALSE)),
      imsParam("IMS:1000103", "external array length", at[["values"]]),
      imsParam("IMS:1000104", "external encoded length", at[["bytes"]]),
      "<binary/>", "</binaryDataArray>")
  }
  spectrumLines <- unlist(lapply(seq_along(peaks), function(i) {
    mzAt <- if (is.null(shared)) append(peaks[[i]][, 1], "mz") else shared
    intensityAt <- append(peaks[[i]][, 2], "intensity")
    z <- if (!is.null(positions$z)) {
      imsParam("IMS:1000052", "position z", positions$z[i])
    }
    c(sprintf('<spectrum id="Scan=%d" index="%d" defaultArrayLength="0">', i, i - 1L),
      '<scanList count="1"><scan>',
      imsParam("IMS:1000050", "position x", positions$x[i]),
      imsParam("IMS:1000051", "position y", positions$y[i]), z,
      '</scan></scanList>', '<binaryDataArrayList count="2">',
      arrayLines("mz", mzAt), arrayLines("intensity", intensityAt),
      '</binaryDataArrayList>', '</spectrum>')
  }))
  groups <- if (paramGroups) {
    c('<referenceableParamGroupList count="2">',
      unlist(lapply(c("mz", "intensity"), function(kind) {
        c(sprintf('<referenceableParamGroup id="%s">', kind),
          arrayParams(kind, precision[[kind]], compression[[kind]]),
          '</referenceableParamGroup>')
      })), '</referenceableParamGroupList>')
  }
  settings <- if (!is.null(pixelSize)) {
    c('<scanSettingsList count="1"><scanSettings id="settings">',
      imsParam("IMS:1000046", "pixel size (x)", pixelSize[1]),
      if (length(pixelSize) > 1L) imsParam("IMS:1000047", "pixel size y", pixelSize[2]),
      '</scanSettings></scanSettingsList>')
  }
  modeParam <- if (mode == "continuous") {
    imsParam("IMS:1000030", "continuous")
  } else {
    imsParam("IMS:1000031", "processed")
  }
  lines <- c(
    '<?xml version="1.0" encoding="ISO-8859-1"?>',
    '<mzML xmlns="http://psi.hupo.org/ms/mzml" version="1.1">',
    '<fileDescription><fileContent>',
    imsParam("IMS:1000080", "universally unique identifier",
             sprintf("{%s-%s-%s-%s-%s}", substr(uuid, 1, 8), substr(uuid, 9, 12),
                     substr(uuid, 13, 16), substr(uuid, 17, 20), substr(uuid, 21, 32))),
    modeParam, '</fileContent></fileDescription>', groups, settings,
    '<run id="run">', sprintf('<spectrumList count="%d">', length(peaks)),
    spectrumLines, '</spectrumList>', '</run>', '</mzML>')
  writeBin(do.call(c, blocks), ibdPath(path))
  writeLinesTo(path, lines)
}

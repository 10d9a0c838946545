# decodeArray(): base64, zlib, IEEE floats and MS-Numpress, one array at a
# time, against R's own writeBin()/memCompress() and against numpress files
# that OpenMS wrote (fixtures/numpress/README.md).

encodeFloats <- function(values, precision, bigEndian) {
  writeBin(values, raw(), size = precision / 8,
           endian = if (bigEndian) "big" else "little")
}

# base64enc gives character(0) for no bytes.
base64Of <- function(bytes) {
  if (length(bytes) == 0L) "" else base64enc::base64encode(bytes)
}

bitsOf <- function(values) writeBin(as.double(values), raw())

test_that("raw arrays decode to the values written, bit for bit", {
  set.seed(1)
  values <- c(rnorm(50) * 10^runif(50, -30, 30), NaN, NA, Inf, -Inf, -0, 0,
              .Machine$double.xmin, .Machine$double.xmax, 1e-320)
  cases <- expand.grid(precision = c(32L, 64L), bigEndian = c(FALSE, TRUE),
                       compression = c("none", "zlib"),
                       wrapped = c(FALSE, TRUE), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    bytes <- encodeFloats(values, case$precision, case$bigEndian)
    # R stores a 32-bit value by C's conversion, as the decoder reads it back.
    expected <- readBin(bytes, "double", length(values),
                        size = case$precision / 8,
                        endian = if (case$bigEndian) "big" else "little")
    if (case$compression == "zlib") bytes <- memCompress(bytes, "gzip")
    text <- base64enc::base64encode(bytes,
                                    linewidth = if (case$wrapped) 76L,
                                    newline = "\r\n")
    for (declared in c(length(values), NA)) {
      decoded <- decodeArray(text, case$precision, case$compression, "none",
                             case$bigEndian, declared)
      expect_identical(bitsOf(decoded), bitsOf(expected),
                       label = paste(paste(case, collapse = " "), declared))
    }
  }
  empty <- list(list("", "none"), list(base64Of(
    memCompress(raw(0), "gzip")), "zlib"))
  for (case in empty) {
    expect_identical(decodeArray(case[[1]], 64L, case[[2]], expected = 0),
                     double(0))
  }
})

test_that("undecoded bytes, as imzML stores them, decode like base64 text", {
  values <- c(1.5, -2.25, 1e10)
  for (precision in c(32L, 64L)) {
    bytes <- encodeFloats(values, precision, FALSE)
    expect_identical(decodeArray(bytes, precision, expected = 3),
                     decodeArray(base64Of(bytes), precision,
                                 expected = 3))
    expect_identical(decodeArray(memCompress(bytes, "gzip"), precision,
                                 "zlib", expected = 3), values)
  }
})

# Hand-made numpress arrays: the fixed point is a big-endian double, the
# first two linear values little-endian 32-bit integers, and the half-byte
# code a header h (h <= 8: h leading zero half-bytes dropped; h > 8: h - 8
# leading 0xf ones) and then the remaining half-bytes, least significant
# first, high half of each byte first, padded with a zero half.
fixedPointBytes <- function(fixedPoint) {
  writeBin(fixedPoint, raw(), size = 8, endian = "big")
}
int32Bytes <- function(values) {
  writeBin(as.integer(values), raw(), size = 4, endian = "little")
}

# Integers 100000, 100010; residues 0 (half-byte 8), +1 (7 1), -1 (f f),
# then one zero half-byte of padding.
linearExample <- c(fixedPointBytes(1000), int32Bytes(c(100000, 100010)),
                   as.raw(c(0x87, 0x1f, 0xf0)))
linearValues <- c(100000, 100010, 100020, 100031, 100041) / 1000
# 0 (8), 5 (7 5), 300 = 0x12c (5 c 2 1), 70000 = 0x11170 (3 0 7 1 1 1), pad.
picExample <- as.raw(c(0x87, 0x55, 0xc2, 0x13, 0x07, 0x11, 0x10))
picValues <- c(0, 5, 300, 70000)
slofStored <- c(0L, 693L, 65535L)
slofExample <- c(fixedPointBytes(1000),
                 writeBin(slofStored, raw(), size = 2, endian = "little"))
slofValues <- exp(slofStored / 1000) - 1

test_that("numpress arrays decode by the published layout, with or without zlib", {
  cases <- list(list("linear", linearExample, linearValues),
                list("pic", picExample, picValues),
                list("slof", slofExample, slofValues))
  for (case in cases) {
    for (compression in c("none", "zlib")) {
      bytes <- case[[2]]
      if (compression == "zlib") bytes <- memCompress(bytes, "gzip")
      decoded <- decodeArray(base64Of(bytes), 64L, compression,
                             case[[1]], expected = length(case[[3]]))
      expect_equal(decoded, case[[3]], tolerance = 1e-15,
                   label = paste(case[[1]], compression))
    }
  }
  # The first two linear values are unsigned; an array of one value, or of
  # none, stops after them.
  expect_identical(decodeArray(base64Of(
    c(fixedPointBytes(2), as.raw(c(0, 0x28, 0x6b, 0xee)))), numpress = "linear"),
    4e9 / 2)
  expect_identical(decodeArray(base64Of(fixedPointBytes(2)),
                               numpress = "linear", expected = 0), double(0))
})

# The arrays of one of the fixture files, as base64 text with what its
# cvParams say of it, spectrum by spectrum.
fixtureArrays <- function(name) {
  text <- paste(readLines(test_path("fixtures", "numpress", name),
                          warn = FALSE), collapse = "\n")
  spectra <- strsplit(text, "<spectrum ", fixed = TRUE)[[1]][-1]
  arrays <- lapply(seq_along(spectra), function(spectrum) {
    arrayTexts <- strsplit(spectra[[spectrum]], "<binaryDataArray ",
                      fixed = TRUE)[[1]][-1]
    lapply(arrayTexts, function(arrayText) {
      has <- function(accession) grepl(accession, arrayText, fixed = TRUE)
      numpress <- c(none = "none", linear = "MS:1002312|MS:1002746",
                    pic = "MS:1002313|MS:1002747", slof = "MS:1002314|MS:1002748")
      list(spectrum = spectrum,
           kind = if (has("MS:1000514")) "mz" else "intensity",
           precision = if (has("MS:1000521")) 32L else 64L,
           compression = if (grepl("MS:1000574|MS:100274[678]", arrayText)) "zlib"
                         else "none",
           numpress = names(numpress)[c(FALSE, vapply(numpress[-1], grepl,
                                                      NA, arrayText))][1],
           binary = sub(".*<binary>([^<]*)</binary>.*", "\\1", arrayText))
    })
  })
  do.call(c, arrays)
}

numpressFixedPoint <- function(array) {
  bytes <- base64enc::base64decode(array$binary)
  if (array$compression == "zlib") bytes <- memDecompress(bytes, "gzip")
  readBin(bytes[1:8], "double", endian = "big")
}

test_that("numpress arrays that OpenMS wrote decode to the source values within numpress's rounding", {
  source <- fixtureArrays("source.mzML")
  # OpenMS holds intensities as 32-bit floats, whatever it writes them as.
  sourceValues <- lapply(source, function(array) {
    values <- decodeArray(array$binary, array$precision, array$compression)
    if (array$kind == "mz") return(values)
    readBin(writeBin(values, raw(), size = 4), "double", length(values), 4)
  })
  key <- function(array) paste(array$spectrum, array$kind)
  names(sourceValues) <- vapply(source, key, "")
  seen <- character(0)
  for (name in c("linear-pic.mzML", "slof.mzML", "linear-slof-zlib.mzML")) {
    for (array in fixtureArrays(name)) {
      original <- sourceValues[[key(array)]]
      scheme <- if (is.na(array$numpress)) "none" else array$numpress
      decoded <- decodeArray(array$binary, array$precision, array$compression,
                             scheme, expected = length(original))
      label <- paste(name, key(array), scheme, array$compression)
      seen <- union(seen, paste(scheme, array$compression))
      if (scheme == "linear") {
        # Each value is its own multiple of the fixed point, rounded.
        fixedPoint <- numpressFixedPoint(array)
        expect_equal(decoded * fixedPoint, floor(original * fixedPoint + 0.5),
                     tolerance = 1e-14, label = label)
      } else if (scheme == "pic") {
        expect_identical(decoded, floor(original + 0.5), label = label)
      } else if (scheme == "slof") {
        fixedPoint <- numpressFixedPoint(array)
        expect_lte(max(abs(log1p(decoded) - log1p(original))),
                   0.5 / fixedPoint * (1 + 1e-9), label = label)
      } else {
        expect_identical(decoded, original, label = label)
      }
    }
  }
  expect_setequal(seen, c("none none", "none zlib", "linear none",
                          "linear zlib", "pic none", "slof none", "slof zlib"))
})

zlibOf <- function(values) memCompress(encodeFloats(values, 64L, FALSE), "gzip")
tenValues <- base64Of(zlibOf(as.double(1:10)))
truncatedZlib <- base64Of(head(zlibOf(as.double(1:10)), -6))
corruptZlib <- local({
  bytes <- zlibOf(as.double(1:10))
  bytes[[2]] <- xor(bytes[[2]], as.raw(0xff))
  base64Of(bytes)
})
trailingZlib <- base64Of(c(zlibOf(as.double(1:10)), as.raw(1:3)))
zlibBomb <- base64Of(memCompress(raw(1e6), "gzip"))
linearBomb <- base64Of(memCompress(c(linearExample, raw(1e5)), "gzip"))
nineBytes <- base64Of(as.raw(1:9))
cutLinear <- base64Of(head(linearExample, -1))
cutHeader <- base64Of(c(head(linearExample, 16), as.raw(0x08)))
noFixedPoint <- base64Of(as.raw(1:5))
oneAndAHalf <- base64Of(c(fixedPointBytes(1000), as.raw(1:6)))
negativeFixedPoint <- base64Of(c(fixedPointBytes(-1), tail(linearExample, -8)))
nanFixedPoint <- base64Of(c(fixedPointBytes(NaN), tail(slofExample, -8)))
oddSlof <- base64Of(head(slofExample, -1))
cutPic <- base64Of(head(picExample, -2))
picText <- base64Of(picExample)

test_that("corrupt or lying arrays give an error that says what is wrong", {
  expect_error_table(list(
    list(quote(decodeArray("AAA*AAAA")),
         "the array has a bad base64 character at position 4"),
    list(quote(decodeArray("AAAA\nAA=A")),
         "the array has base64 data after its padding at position 9"),
    list(quote(decodeArray("AA==AAAA")),
         "the array has base64 data after its padding at position 5"),
    list(quote(decodeArray("AAAAA===")),
         "the array has misplaced base64 padding at position 6"),
    list(quote(decodeArray("AAAAAAAAAAA")),
         "the array has base64 text that ends inside a group of four characters"),
    list(quote(decodeArray(nineBytes)),
         "the array holds 9 bytes, not a whole number of 8-byte values"),
    list(quote(decodeArray(nineBytes, 32L)),
         "the array holds 9 bytes, not a whole number of 4-byte values"),
    list(quote(decodeArray(nineBytes, 16L)),
         "the array has a precision of 16 bits; only 32 and 64 are read"),
    list(quote(decodeArray(tenValues, 64L, "zlib", expected = 11)),
         "the array declares 11 values but holds 10"),
    list(quote(decodeArray(tenValues, 64L, "zlib", expected = 9)),
         "the array inflates to more than the 72 bytes that its values can fill"),
    list(quote(decodeArray(truncatedZlib, 64L, "zlib")),
         "the array has a truncated zlib stream"),
    list(quote(decodeArray(corruptZlib, 64L, "zlib")),
         "the array has a corrupt zlib stream (incorrect header check)"),
    list(quote(decodeArray(trailingZlib, 64L, "zlib")),
         "the array has 3 bytes after the end of its zlib stream"),
    list(quote(decodeArray(zlibBomb, 64L, "zlib", expected = 10)),
         "the array inflates to more than the 80 bytes that its values can fill"),
    list(quote(decodeArray(linearBomb, 64L, "zlib", "linear", expected = 2)),
         "the array inflates to more than the 16 bytes that its values can fill"),
    list(quote(decodeArray(cutLinear, numpress = "linear")),
         "the array has a numpress value cut short at byte 18"),
    list(quote(decodeArray(cutHeader, numpress = "linear")),
         "the array has a numpress value cut short at byte 17"),
    list(quote(decodeArray(cutPic, numpress = "pic")),
         "the array has a numpress value cut short at byte 4"),
    list(quote(decodeArray(noFixedPoint, numpress = "slof")),
         "the array has numpress data cut short in its fixed point"),
    list(quote(decodeArray(oneAndAHalf, numpress = "linear")),
         "the array has numpress data cut short in its first two values"),
    list(quote(decodeArray(negativeFixedPoint, numpress = "linear")),
         "the array has a numpress fixed point of -1, not a positive number"),
    list(quote(decodeArray(nanFixedPoint, numpress = "slof")),
         "the array has a numpress fixed point of nan, not a positive number"),
    list(quote(decodeArray(oddSlof, numpress = "slof")),
         "the array has numpress slof data of 13 bytes, not 8 plus two per value"),
    list(quote(decodeArray(picText, numpress = "pic", expected = 5)),
         "the array declares 5 values but holds 4")
  ))
})

test_that("arrays of a declared count, decoded where they stay, fail as any other", {
  # The count decides the room that plain values are decoded into, and the
  # room that zlib inflates into: text or streams that do not fill it
  # exactly take the general path's message.
  plain64 <- base64Of(encodeFloats(as.double(1:10), 64L, FALSE))
  plain32 <- base64Of(encodeFloats(as.double(1:10), 32L, TRUE))
  wrapped <- base64enc::base64encode(encodeFloats(as.double(1:10), 64L, FALSE),
                                     linewidth = 8L, newline = "\n")
  zlib32 <- base64Of(memCompress(encodeFloats(as.double(1:10), 32L, FALSE), "gzip"))
  expect_error_table(list(
    list(quote(decodeArray(plain64, 64L, expected = 9)),
         "the array declares 9 values but holds 10"),
    list(quote(decodeArray(plain64, 64L, expected = 11)),
         "the array declares 11 values but holds 10"),
    list(quote(decodeArray(plain32, 32L, bigEndian = TRUE, expected = 9)),
         "the array declares 9 values but holds 10"),
    list(quote(decodeArray(plain64, 32L, expected = 10)),
         "the array declares 10 values but holds 20"),
    list(quote(decodeArray(wrapped, 64L, expected = 9)),
         "the array declares 9 values but holds 10"),
    list(quote(decodeArray(paste0(plain64, "*"), 64L, expected = 1)),
         "the array has a bad base64 character at position 109"),
    list(quote(decodeArray(substr(plain64, 1L, 105L), 64L, expected = 10)),
         "the array has base64 text that ends inside a group of four characters"),
    list(quote(decodeArray(zlib32, 32L, "zlib", expected = 11)),
         "the array declares 11 values but holds 10"),
    list(quote(decodeArray(zlib32, 32L, "zlib", expected = 9)),
         "the array inflates to more than the 36 bytes that its values can fill")
  ))
  expect_identical(decodeArray(wrapped, 64L, expected = 10), as.double(1:10))
  expect_identical(decodeArray(zlib32, 32L, "zlib", expected = 10), as.double(1:10))
})

test_that("random and damaged arrays decode or fail with the decoder's error", {
  set.seed(20)
  valid <- list(
    list(tenValues, 64L, "zlib", "none", 10),
    list(base64Of(encodeFloats(c(1, 2, 3), 32L, TRUE)), 32L, "none", "none", 3),
    list(base64Of(linearExample), 64L, "none", "linear", 5),
    list(base64Of(memCompress(picExample, "gzip")), 64L, "zlib", "pic", 4),
    list(base64Of(slofExample), 64L, "none", "slof", 3))
  damage <- function(bytes) {
    switch(sample(3, 1),
           head(bytes, sample(length(bytes), 1) - 1L),
           { at <- sample(length(bytes), 1)
             bytes[at] <- xor(bytes[at], as.raw(bitwShiftL(1L, sample(0:7, 1))))
             bytes },
           as.raw(sample(0:255, sample(0:64, 1), TRUE)))
  }
  unexpected <- character(0)
  for (i in seq_len(3000)) {
    case <- valid[[sample(length(valid), 1)]]
    bytes <- damage(base64enc::base64decode(case[[1]]))
    text <- if (i %% 3 == 0) {
      paste(sample(c(LETTERS, "=", "/", "+", " ", "*"), sample(0:40, 1), TRUE),
            collapse = "")
    } else {
      base64Of(bytes)
    }
    declared <- if (i %% 2 == 0) case[[5]] else NA
    outcome <- tryCatch(
      decodeArray(text, case[[2]], case[[3]], case[[4]], expected = declared),
      error = conditionMessage)
    fine <- if (is.character(outcome)) {
      startsWith(outcome, "the array ")
    } else {
      is.double(outcome) && (is.na(declared) || length(outcome) == declared)
    }
    if (!fine) unexpected <- c(unexpected, paste(case[[4]], text))
  }
  expect_identical(unexpected, character(0))
})

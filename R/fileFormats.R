# What a file is: the formats of the package's own reader told by the file's
# name or, when its name does not say, by its first bytes; the formats that
# MALDIquantForeign::import() takes by their names; and what the head of a
# file shows, for the messages about a file no reader takes.

# The bytes of a file's head, after gunzip, that are searched for its root
# element: the XML declaration, comments and a DOCTYPE come before it, and
# an imzML file's imaging terms (its cvList, its fileContent) soon after.
headBytes <- 16384L

# The bytes searched for numpress arrays: an mzML file's array encodings
# are in its referenceableParamGroups or its first spectrum, past its
# description of the instrument and the software, which may be long.
numpressHeadBytes <- 2^20

# "mzML", "mzXML" or "imzML" when the file's name says it is one, plain or
# gzip-compressed; NA otherwise.
formatByName <- function(path) {
  format <- regmatches(path, regexec("\\.(mzML|mzXML|imzML)(\\.gz)?$", path,
                                     ignore.case = TRUE))
  vapply(format, function(found) {
    if (length(found) == 0L) {
      return(NA_character_)
    }
    c(mzml = "mzML", mzxml = "mzXML", imzml = "imzML")[[tolower(found[2])]]
  }, "", USE.NAMES = FALSE)
}

# The first `bytes` of a file, gunzipped when it is gzip-compressed (gzfile()
# reads a plain file as it is); no bytes for what is not a regular file
# with some (a directory; a pipe, whose bytes a read would take from its
# reader), or cannot be read.
fileHead <- function(path, bytes = headBytes) {
  if (!isTRUE(file.size(path) > 0) || dir.exists(path)) {
    return(raw())
  }
  connection <- tryCatch(suppressWarnings(gzfile(path, "rb")),
                         error = function(e) NULL)
  if (is.null(connection)) {
    return(raw())
  }
  on.exit(close(connection))
  tryCatch(suppressWarnings(readBin(connection, "raw", bytes)),
           error = function(e) raw())
}

# The head as text: NUL bytes dropped (a UTF-16 file's ASCII then reads as
# such), every other byte kept as it is.
headText <- function(head) {
  if (length(head) == 0L) {
    return("")
  }
  text <- rawToChar(head[head != as.raw(0L)])
  Encoding(text) <- "bytes"
  text
}

# The local name of the root element of the XML in `text` (the start of a
# file), past a byte-order mark, the XML declaration, processing
# instructions, comments and a DOCTYPE; NA when the text does not start as
# XML or its root lies beyond it.
rootElement <- function(text) {
  prolog <- paste0("(?s)^(\\xEF\\xBB\\xBF|\\s+|<\\?.*?\\?>|<!--.*?-->|",
                   "<!DOCTYPE[^\\[>]*(\\[.*?\\])?\\s*>)")
  repeat {
    rest <- sub(prolog, "", text, perl = TRUE, useBytes = TRUE)
    if (identical(rest, text)) {
      break
    }
    text <- rest
  }
  root <- regmatches(text, regexec("^<([A-Za-z_][A-Za-z0-9_.:-]*)", text,
                                   perl = TRUE, useBytes = TRUE))[[1]]
  if (length(root) == 0L) {
    return(NA_character_)
  }
  sub("^.*:", "", root[2])
}

# The format of the package's own reader that a file holds by its first
# bytes: "mzML" (also in its indexed wrapper), "mzXML", or "imzML" (mzML
# that names the imaging terms); NA for anything else.
formatByContent <- function(path) {
  text <- headText(fileHead(path))
  root <- rootElement(text)
  if (is.na(root)) {
    return(NA_character_)
  }
  if (root %in% c("mzML", "indexedmzML")) {
    imaging <- grepl("accession=\"IMS:|<cv [^>]*id=\"IMS\"", text, perl = TRUE,
                     useBytes = TRUE)
    return(if (imaging) "imzML" else "mzML")
  }
  if (root == "mzXML") "mzXML" else NA_character_
}

# The format of the package's own reader that a file is: by its name, else
# by its first bytes; NA for other files.
nativeFormat <- function(path) {
  format <- formatByName(path)
  if (is.na(format)) formatByContent(path) else format
}

# What a file that no reader here takes shows of itself, for the message:
# its root element, or that it is no XML.
describeHead <- function(path) {
  head <- fileHead(path)
  if (length(head) == 0L) {
    return("it is empty or cannot be read")
  }
  root <- rootElement(headText(head))
  if (is.na(root)) "it is not XML" else
    sprintf("it is XML with the root element <%s>", root)
}

# MALDIquantForeign's table of the formats it imports (their types and
# name patterns), or NULL when it is not installed.
maldiquantFormats <- function() {
  tryCatch(utils::getFromNamespace("importFormats", "MALDIquantForeign"),
           error = function(e) NULL)
}

# Whether MALDIquantForeign::import() takes the file by its name, as it
# does: one of its formats (`importArgs$type` when given), after it has
# unpacked a compressed file (".csv.gz"); TRUE for an archive (zip, tar),
# whose files it chooses by their names once unpacked. FALSE when
# MALDIquantForeign is not installed.
maldiquantReadsName <- function(path, read) {
  formats <- maldiquantFormats()
  if (is.null(formats)) {
    return(FALSE)
  }
  type <- read$importArgs$type
  if (is.character(type) && length(type) == 1L && type != "auto") {
    return(TRUE)
  }
  name <- basename(path)
  if (grepl("\\.(zip|tar(\\.(bz2|bzip2|gz|lzma|xz))?)$", name,
            ignore.case = TRUE)) {
    return(TRUE)
  }
  name <- sub("\\.(bz2|bzip2|gz|lzma|xz)$", "", name, ignore.case = TRUE)
  any(vapply(formats$pattern, grepl, NA, x = name, ignore.case = TRUE))
}

# Whether the file's arrays are compressed with MS-Numpress, as its head
# shows: the numpress terms, alone or with zlib.
usesNumpress <- function(path) {
  grepl("accession=\"MS:(100231[234]|100274[678])\"",
        headText(fileHead(path, numpressHeadBytes)),
        perl = TRUE, useBytes = TRUE)
}

# What a file holds, whatever the reading options keep, and what the user is
# told of a file that the options keep nothing of: what it holds and what
# to give instead, never an option already given.

# `groups`: a data frame of the file's mass spectra by level and polarity
# (`msLevel`, NA for spectra without one; `polarity`, "+", "-" or NA;
# `spectra`, their count; `precursorLow` and `precursorHigh`, the span of
# the precursors of MS2 and higher spectra, NA when none names one).
# `ungrouped`: mass spectra beyond the groups the package's own reader tells
# apart; `other`: spectra without m/z; `chromatograms`: the stored
# chromatograms. NA where the reader does not say (the other packages').
fileContents <- function(groups, ungrouped = 0, other = NA_real_,
                         chromatograms = NA_real_) {
  list(groups = groups, ungrouped = ungrouped, other = other,
       chromatograms = chromatograms)
}

# The contents of a file read whole by another package's reader, from its
# spectra table: a spectrum without a level counts as MS1, as
# keptSpectra() counts it.
contentsOfSpectra <- function(spectra) {
  n <- nrow(spectra)
  level <- if (is.null(spectra$msLevel)) rep.int(1L, n) else spectra$msLevel
  level[is.na(level)] <- 1L
  polarity <- if (is.null(spectra$polarity)) {
    rep.int(NA_character_, n)
  } else {
    as.character(spectra$polarity)
  }
  column <- function(name) {
    if (is.null(spectra[[name]])) rep.int(NA_real_, n) else spectra[[name]]
  }
  windowed <- !is.na(column("isolationLower")) & !is.na(column("isolationUpper"))
  low <- ifelse(windowed, column("isolationLower"), column("precursorMz"))
  high <- ifelse(windowed, column("isolationUpper"), column("precursorMz"))
  low[level < 2L] <- NA
  high[level < 2L] <- NA
  key <- paste(level, polarity)
  first <- which(!duplicated(key))
  span <- function(values, pick) {
    vapply(first, function(i) {
      inGroup <- values[key == key[i]]
      if (all(is.na(inGroup))) NA_real_ else pick(inGroup, na.rm = TRUE)
    }, 0)
  }
  fileContents(plainTable(list(
    msLevel = level[first], polarity = polarity[first],
    spectra = vapply(first, function(i) sum(key == key[i]), 0),
    precursorLow = span(low, min), precursorHigh = span(high, max))))
}

# The sentence that says what a file holds, of which the reading options
# `read` and the request's retention-time windows kept no spectrum, and
# what to give instead; `name` is its subject ("It", or the file's name).
# `span`: the retention times of its spectra of the levels and polarity
# asked for, NA when not known.
emptyFileReason <- function(name, contents, read, request, span = NA_real_) {
  groups <- contents$groups
  if (sum(groups$spectra) + contents$ungrouped == 0) {
    return(paste0(name, " ", noMassSpectra(contents), "."))
  }
  levelKept <- if (is.null(read$msLevel)) {
    rep.int(TRUE, nrow(groups))
  } else {
    groups$msLevel %in% read$msLevel
  }
  if (!any(levelKept)) {
    known <- sort(unique(groups$msLevel))
    give <- if (!is.null(read$precursorMz) && identical(known, 1L) &&
                !anyNA(groups$msLevel)) {
      "so none for `precursorMz` to choose: leave `precursorMz` out and give msLevel = 1"
    } else if (anyNA(groups$msLevel) || length(known) == 0L) {
      "give msLevel = NULL for all"
    } else {
      sprintf("give msLevel = %s, or msLevel = NULL for all",
              deparse1(as.numeric(known)))
    }
    return(sprintf("%s holds %s, none of the levels asked for%s %s.",
                   name, levelCounts(groups),
                   if (startsWith(give, "so ")) "," else ":", give))
  }
  polarityKept <- if (is.null(read$polarity)) {
    rep.int(TRUE, nrow(groups))
  } else {
    groups$polarity %in% read$polarity
  }
  if (!any(levelKept & polarityKept)) {
    present <- unique(groups$polarity[levelKept])
    stated <- sort(present[!is.na(present)])
    which <- c(if (length(stated) > 0L) sprintf("of polarity %s",
                 paste0("\"", stated, "\"", collapse = " or ")),
               if (anyNA(present)) "stating no polarity")
    give <- if (length(stated) == 1L) {
      sprintf("give polarity = \"%s\", or leave `polarity` out for both", stated)
    } else {
      "leave `polarity` out for both"
    }
    return(sprintf("%s holds %s, all %s: %s.", name,
                   levelCounts(groups[levelKept, , drop = FALSE]),
                   paste(which, collapse = " or "), give))
  }
  chosen <- groups[levelKept & polarityKept, , drop = FALSE]
  if (!is.null(read$precursorMz) && all(!is.na(chosen$msLevel) & chosen$msLevel >= 2L)) {
    count <- levelCounts(chosen)
    if (all(is.na(chosen$precursorLow))) {
      return(sprintf(
        "%s holds %s, which name no precursor, so `precursorMz` keeps none of them: leave `precursorMz` out for all.",
        name, count))
    }
    return(sprintf(
      "%s holds %s, whose precursors lie from %s to %s m/z, none at the `precursorMz` given (%s): give precursors of the file, or leave `precursorMz` out for all.",
      name, count, formatMz(min(chosen$precursorLow, na.rm = TRUE)),
      formatMz(max(chosen$precursorHigh, na.rm = TRUE)),
      paste(formatMz(utils::head(read$precursorMz, 3L)), collapse = ", ")))
  }
  if (request$rtWindowed) {
    taken <- if (length(span) == 2L && all(is.finite(span))) {
      sprintf(", taken from %s to %s s", formatMz(span[1]), formatMz(span[2]))
    } else {
      ""
    }
    return(sprintf(
      "%s holds %s, all outside every target's `rtRange`%s: widen `rtRange` or leave it out.",
      name, levelCounts(chosen), taken))
  }
  sprintf("%s holds %s, none of which the reading options keep.", name,
          levelCounts(chosen))
}

# What a file without a mass spectrum holds instead, and that it has
# nothing to extract.
noMassSpectra <- function(contents) {
  left <- c(if (isTRUE(contents$chromatograms > 0)) {
    plural(contents$chromatograms, "stored chromatogram")
  }, if (isTRUE(contents$other > 0)) {
    sprintf("%s without m/z (a UV or other detector's)",
            if (contents$other == 1) "1 spectrum" else
              sprintf("%.0f spectra", contents$other))
  })
  if (length(left) == 0L) {
    return("holds no spectra: there is nothing to extract from it")
  }
  sprintf("holds no mass spectra, only %s, which the package does not read (see ?readingFiles): there is nothing to extract from it",
          paste(left, collapse = " and "))
}

# "2 MS1 and 40 MS2 spectra", "1 MS2 spectrum", "5 spectra without a level".
levelCounts <- function(groups) {
  noun <- function(n) if (n == 1) "spectrum" else "spectra"
  known <- sort(unique(groups$msLevel[!is.na(groups$msLevel)]))
  counts <- vapply(known, function(level) {
    sum(groups$spectra[groups$msLevel %in% level])
  }, 0)
  text <- if (length(known) > 0L) {
    paste(joinWithAnd(sprintf("%.0f MS%d", counts, known)), noun(sum(counts)))
  }
  unleveled <- sum(groups$spectra[is.na(groups$msLevel)])
  if (unleveled > 0) {
    text <- c(text, sprintf("%.0f %s without a level", unleveled, noun(unleveled)))
  }
  joinWithAnd(text)
}

joinWithAnd <- function(parts) {
  if (length(parts) <= 1L) {
    return(paste(parts, collapse = ""))
  }
  paste(paste(parts[-length(parts)], collapse = ", "), "and",
        parts[length(parts)])
}

formatMz <- function(x) {
  format(x, digits = 8L, trim = TRUE)
}

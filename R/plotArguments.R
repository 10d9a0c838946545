# The checks of the arguments that shape a plot: line colours, types, widths
# and ends, the legend's position, titles and axis labels, the further
# graphics arguments of the line plots, and the arguments of plot() that do
# not apply to ion images. Every plot path calls the same checks, so that
# plotTraces(), plot() of one or several samples and the ion images take the
# same values and refuse the others with the same messages, naming the
# user's argument.

# The checks that every plot of lines makes of its style arguments, so that
# plotTraces() and each path of plot() take the same values and refuse the
# others with the same messages.
checkLineStyle <- function(col, lty, lwd, legend, call) {
  checkLegendPosition(legend, call)
  if (!is.null(col)) {
    checkColours(col, call)
  }
  checkLineTypes(lty, call)
  checkLineWidths(lwd, call)
}

checkLineWidths <- function(lwd, call) {
  checkNumericVector(lwd, "lwd", call, minimum = 0)
  checkNonEmpty(lwd, "lwd", call)
}

checkRelative <- function(relative, call) {
  if (!is.logical(relative) || length(relative) != 1L || is.na(relative)) {
    abortArgument(sprintf("`relative` must be TRUE or FALSE, not %s.",
                          describeValue(relative)), call)
  }
  invisible(relative)
}

# Titles and axis labels: NULL for none, one string, or an expression as
# graphics::plotmath() draws it. A number or several strings would be drawn
# as something else than the user meant, or on top of one another.
checkTitles <- function(titles, call) {
  for (arg in names(titles)) {
    title <- titles[[arg]]
    if (is.null(title) || is.language(title) ||
          (is.character(title) && !is.object(title) && length(title) == 1L &&
             !is.na(title))) {
      next
    }
    abortArgument(sprintf(
      "`%s` must be NULL, one character string or an expression, not %s%s.",
      arg, if (is.character(title) && length(title) == 1L) {
        "NA"
      } else {
        describeValue(title)
      },
      if (is.atomic(title) && !is.null(title) && length(title) != 1L) {
        sprintf(" of length %d", length(title))
      } else {
        ""
      }), call)
  }
  invisible(titles)
}

# The keywords graphics::legend() places a legend by.
legendPositions <- c("topright", "top", "topleft", "left", "bottomleft",
                     "bottom", "bottomright", "right", "center")

checkLegendPosition <- function(legend, call) {
  if (is.null(legend) ||
        (is.character(legend) && length(legend) == 1L &&
           legend %in% legendPositions)) {
    return(invisible(legend))
  }
  given <- if (is.character(legend) && length(legend) == 1L) {
    encodeString(legend, quote = "\"")
  } else {
    describeValue(legend)
  }
  abortArgument(sprintf(
    "`legend` must be NULL or one of %s, not %s%s.",
    paste0("\"", legendPositions, "\"", collapse = ", "), given,
    if (is.character(legend) && length(legend) > 1L) {
      sprintf(" of length %d", length(legend))
    } else {
      ""
    }), call)
}

# Graphics reads a numbered colour or line type as a C int, so numbers are
# kept to whole values that fit one; past that the device code misbehaves
# (a line type of 1e10 crashes R).
isWholeInt <- function(x) {
  x >= 0 & x <= .Machine$integer.max & x == trunc(x)
}

# Colours as graphics takes them: names, "#RRGGBB(AA)" codes and palette
# numbers. NA, which graphics draws as nothing, is refused: a trace that
# should not show is better given "transparent" on purpose.
checkColours <- function(col, call, arg = "col") {
  # A bare NA is logical; it is refused as the missing colour it stands for.
  if (is.logical(col) && length(col) > 0L && all(is.na(col))) {
    col <- as.character(col)
  }
  if (!(is.character(col) || is.numeric(col)) || is.object(col) ||
        length(dim(col)) > 1L) {
    abortArgument(sprintf(
      "`%s` must be a character or numeric vector of colours, not %s.", arg,
      describeValue(col)), call)
  }
  checkNonEmpty(col, arg, call)
  missing <- which(is.na(col))
  if (length(missing) > 0L) {
    abortArgument(sprintf(
      "`%s` must not contain missing values: element %d is NA. Use \"transparent\" for what should not show.",
      arg, missing[1]), call)
  }
  valid <- if (is.numeric(col)) {
    isWholeInt(col)
  } else {
    vapply(col, function(colour) {
      tryCatch({
        grDevices::col2rgb(colour)
        TRUE
      }, error = function(e) FALSE)
    }, logical(1), USE.NAMES = FALSE)
  }
  if (!all(valid)) {
    abortInvalidElement(col, which(!valid)[1], paste0("`", arg, "`",
      " must hold colour names, \"#RRGGBB\" codes or palette numbers (whole numbers from 0 to %d)"),
      call)
  }
  invisible(col)
}

# Line types as graphics takes them: numbers (0 is blank, 1 to 6 the
# numbered dash patterns, higher numbers repeat them), names, and codes of
# 2, 4, 6 or 8 hexadecimal digits other than 0 giving the lengths of dashes
# and gaps.
lineTypeNames <- c("blank", "solid", "dashed", "dotted", "dotdash",
                   "longdash", "twodash")

checkLineTypes <- function(lty, call) {
  if (!(is.character(lty) || is.numeric(lty)) || is.object(lty) ||
        length(dim(lty)) > 1L) {
    abortArgument(sprintf(
      "`lty` must be a numeric or character vector of line types, not %s.",
      describeValue(lty)), call)
  }
  checkNonEmpty(lty, "lty", call)
  checkNoMissing(lty, "lty", call)
  valid <- if (is.numeric(lty)) {
    isWholeInt(lty)
  } else {
    lty %in% lineTypeNames | grepl("^([1-9A-Fa-f]{2}){1,4}$", lty)
  }
  if (!all(valid)) {
    abortInvalidElement(lty, which(!valid)[1],
      "`lty` must hold line types (whole numbers from 0 to %d, names such as \"dashed\" or codes such as \"44\")",
      call)
  }
  invisible(lty)
}

# `wanted` is the start of the message, with a %d for the largest int.
abortInvalidElement <- function(x, i, wanted, call) {
  shown <- if (is.character(x)) {
    encodeString(x[i], quote = "\"")
  } else {
    format(x[i])
  }
  abortArgument(sprintf(paste0(wanted, ", not %s (element %d)."),
                        .Machine$integer.max, shown, i), call)
}

# The names of the further arguments `extra`, every one of which must be
# named: one given by position would land on whichever argument of the
# drawing function comes next. `kind` says in the message what they are.
extraArgumentNames <- function(extra, kind, call) {
  given <- names(extra)
  if (is.null(given)) {
    given <- rep("", length(extra))
  }
  unnamed <- which(!nzchar(given))
  if (length(unnamed) > 0L) {
    abortArgument(sprintf(
      "`...` must hold named %s, not an unnamed value (element %d).", kind,
      unnamed[1]), call)
  }
  given
}

# The further arguments go to the graphics functions by name. One given by
# position would land on whichever of their arguments comes next, and `type`
# (or a prefix of it, which graphics would match to it) would fight the
# lines that are drawn and the legend shows. The axis limits and the log
# axes are checked here, where the message can name them, rather than left
# to graphics::plot.window(); abbreviations that graphics would match to
# them are written out, so that the drawing sees them too. Returns `extra`.
checkGraphicsArguments <- function(extra, x, call, arguments = plotArguments) {
  given <- extraArgumentNames(
    extra, "graphics arguments, such as `xlim = c(0, 10)`", call)
  typed <- which(nchar(given) >= 2L & startsWith("type", given))
  if (length(typed) > 0L) {
    abortArgument(sprintf(
      "`%s` must not be given: traces are always drawn as lines.",
      given[typed[1]]), call)
  }
  for (full in c("xlim", "ylim", "log")) {
    short <- nchar(given) >= (if (full == "log") 2L else 3L) &
      startsWith(full, given)
    given[short] <- full
  }
  twice <- anyDuplicated(given)
  if (twice > 0L) {
    abortArgument(sprintf("`%s` must be given once, not twice.",
                          given[twice]), call)
  }
  names(extra) <- given
  checkPlotTypos(given, arguments, call)
  for (arg in intersect(names(lineEnds), given)) {
    checkLineEnds(extra[[arg]], arg, lineEnds[[arg]], call)
  }
  log <- extra[["log"]]
  if (!is.null(log) && !(is.character(log) && !is.object(log) &&
                           length(log) == 1L && log %in% logAxes)) {
    abortArgument(sprintf(
      "`log` must be one of \"\" (no log axis), \"x\", \"y\" or \"xy\", not %s.",
      if (is.character(log) && length(log) == 1L) {
        encodeString(log, quote = "\"")
      } else {
        describeValue(log)
      }), call)
  }
  for (axis in c("x", "y")) {
    arg <- paste0(axis, "lim")
    limits <- extra[[arg]]
    onLog <- !is.null(log) && grepl(axis, log)
    if (!is.null(limits)) {
      checkNumericVector(limits, arg, call, lengths = 2L,
                         lengthHint = "2 (the two ends of the axis)")
      if (onLog && any(limits <= 0)) {
        abortArgument(sprintf(
          "`%s` must be above 0 on a log axis (`log = \"%s\"`), not %s, %s.",
          arg, log, format(limits[1]), format(limits[2])), call)
      }
    }
    if (axis == "x" && onLog && is.null(limits) && !any(x > 0)) {
      abortArgument(
        "`log` must not hold \"x\" here: no x value is above 0, so a log x axis has nothing to show; leave \"x\" out of `log`.",
        call)
    }
  }
  extra
}

logAxes <- c("", "x", "y", "xy", "yx")

# The arguments of plot() of traces; plotTraces() has its own.
plotArguments <- c("relative", "col", "lty", "lwd", "legend", "xlab", "ylab",
                   "main")

# A further argument that lies near an argument of the plot (`Main`,
# `mian`) is a typo, which graphics would only warn about, from inside,
# while the plot goes on without it. Names that graphics takes are left
# alone; the list of its parameters is asked for only for a near name, as
# par() opens a device when none is open.
checkPlotTypos <- function(given, arguments, call) {
  graphicsNames <- NULL
  for (name in given) {
    near <- nearArgument(name, arguments)
    if (is.null(near)) {
      next
    }
    if (is.null(graphicsNames)) {
      graphicsNames <- c(names(graphics::par()),
                         names(formals(graphics::plot.default)),
                         names(formals(graphics::matplot)),
                         names(formals(graphics::plot.window)),
                         names(formals(graphics::title)),
                         names(formals(graphics::axis)))
    }
    if (!name %in% graphicsNames) {
      abortArgument(sprintf(
        "`%s` is not an argument of the plot nor a graphics parameter; did you mean `%s`?",
        name, near), call)
    }
  }
}

# The ends and joins of lines, by the names graphics takes or by number;
# like a line type, a number is read as a C int, and past one R crashes.
lineEnds <- list(lend = c("round", "butt", "square"),
                 ljoin = c("round", "mitre", "bevel"))

checkLineEnds <- function(value, arg, styles, call) {
  single <- (is.character(value) || is.numeric(value)) && !is.object(value) &&
    length(value) == 1L && !is.na(value)
  if (single && (if (is.numeric(value)) isWholeInt(value) else value %in% styles)) {
    return(invisible(value))
  }
  abortArgument(sprintf(
    "`%s` must be a whole number from 0 to %d or one of %s, not %s.", arg,
    .Machine$integer.max, paste0("\"", styles, "\"", collapse = ", "),
    if (single && is.character(value)) {
      encodeString(value, quote = "\"")
    } else if (single) {
      format(value)
    } else if (is.atomic(value) && length(value) != 1L) {
      sprintf("%s of length %d", describeValue(value), length(value))
    } else if (is.atomic(value) && !is.object(value) && is.na(value)) {
      "NA"
    } else {
      describeValue(value)
    }), call)
}

# The further arguments of plot() for ion images: those of plotIonImages()
# other than the ones plot() has itself, by their full names (as R would
# match them in a call). Arguments of the line plots are refused with what
# to do instead, rather than dropped.
ionImageOptions <- function(extra, call) {
  given <- extraArgumentNames(
    extra, "arguments of plotIonImages() for ion images, such as `targets = 1`",
    call)
  full <- ionImageArguments[pmatch(given, ionImageArguments,
                                   duplicates.ok = TRUE)]
  unknown <- which(is.na(full))
  if (length(unknown) > 0L) {
    refuseForIonImages(given[unknown[1]], call)
  }
  twice <- anyDuplicated(full)
  if (twice > 0L) {
    abortArgument(sprintf("`%s` must be given once, not twice.", full[twice]),
                  call)
  }
  names(extra) <- full
  extra
}

ionImageArguments <- c("targets", "scale", "clip", "zlim", "naColour",
                       "perPage", "ask", "sparse", "transform", "overlay",
                       "pixelSize", "normalize", "sample")

# Refuses the first of `args` (names of arguments given to plot()) as not
# applying to ion images, saying why and what to do.
refuseForIonImages <- function(args, call) {
  if (length(args) == 0L) {
    return(invisible(NULL))
  }
  arg <- args[1]
  why <- switch(arg,
    relative = "each image has a colour scale of its own, set by `scale`, `clip` or `zlim`): leave it out",
    lty = ,
    lwd = "they have no lines): leave it out",
    legend = "each image has its colour bar): leave it out",
    log = "their colour scale is linear): leave it out, and set the scale with `clip` or `zlim`",
    xlim = ,
    ylim = "each image spans its pixel grid): leave it out, or subset `x` by pixel to show part of the images, for example `x[x$spectra$x <= 20, ]`",
    type = "they are drawn as pixels): leave it out",
    sprintf("plot() of traces with pixel coordinates takes `col`, `main`, `xlab`, `ylab` and the arguments of plotIonImages(): %s): leave it out",
            paste0("`", ionImageArguments, "`", collapse = ", ")))
  abortArgument(sprintf("`%s` does not apply to ion images (%s.", arg, why),
                call)
}

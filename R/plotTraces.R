#' Plot traces
#'
#' Draws one line per target against the spectrum index or against a vector
#' such as the retention time of every spectrum, with base graphics and a
#' legend naming the targets.
#'
#' `NaN`, `NA` and infinite values leave gaps in the lines (as do values of
#' at most 0 on a log y axis). When no value at all can be drawn, the plot
#' is the empty frame, with the legend, over the x values and `ylim` (0 to
#' 1, or 1 to 10 on a log axis, unless given), and a warning says so: a
#' script that plots many runs goes on, and the empty plot shows which run
#' had nothing to draw.
#'
#' @inheritParams traceMatrix
#' @param x `NULL` or a `numeric` vector with one value per spectrum, for
#'   example the retention times; `NULL` plots against the spectrum index.
#'   Dates and times are refused: give them as numbers, for example with
#'   `as.numeric()`.
#' @param what `character(1)`: `"intensity"` or `"mz"`, as in
#'   [traceMatrix()].
#' @param labels `character` with one label per target for the legend, for
#'   example compound names; `NULL` labels the targets by their m/z.
#' @param col `NULL`, or a `character` vector of colour names or
#'   `"#RRGGBB"` codes, or a `numeric` vector of palette numbers (whole, from
#'   0), recycled over the targets; `NULL` picks one distinct colour per
#'   target. `NA` is refused; use `"transparent"` to hide a trace.
#' @param lty `numeric` or `character` line types, recycled over the
#'   targets: whole numbers from 0 (blank) as in [graphics::par()], names
#'   such as `"dashed"`, or codes of 2, 4, 6 or 8 hexadecimal digits such as
#'   `"44"`.
#' @param lwd `numeric` line widths, at least 0, recycled over the targets.
#' @param legend `character(1)` position of the legend as understood by
#'   [graphics::legend()] (`"topright"`, `"topleft"`, ...), or `NULL` for no
#'   legend.
#' @param xlab,ylab,main Axis labels and title: `NULL` for none,
#'   `character(1)`, or an expression as [grDevices::plotmath] draws it.
#' @param ... Further arguments to [graphics::matplot()], by name, such as
#'   `xlim`, `ylim`, `log` or `las`. `xlim` and `ylim` are `numeric(2)`,
#'   finite, in either order (a decreasing pair reverses the axis), and above
#'   0 on a log axis; `log` is `""`, `"x"`, `"y"` or `"xy"`. Unless `ylim` is
#'   given, the y axis of a plot with a legend reaches high enough above the
#'   highest value to keep the legend clear of the lines. `type` is refused:
#'   the traces are always drawn as lines, which the legend shows. The same
#'   arguments, checked alike, are taken by `plot()` of a traces object (see
#'   [quelvarineTraces]).
#' @return The plotted matrix, as from [traceMatrix()], invisibly.
#' @importFrom graphics legend matplot
#' @importFrom grDevices hcl
#' @export
#' @examples
#' spectra <- lapply(1:30, function(scan) {
#'   cbind(mz = c(100.0004, 200.0002),
#'         intensity = c(1e4 * dnorm(scan, 12, 3), 5e3 * dnorm(scan, 20, 4)))
#' })
#' targets <- c(100, 200)
#' traces <- searchSpectra(spectra, mzWindows(targets, ppm = 10), targets)
#' plotTraces(traces, targets)
#' plotTraces(traces, targets, x = seq(60, by = 2, length.out = 30),
#'            labels = c("first", "second"), xlab = "Retention time (s)")
plotTraces <- function(traces, targetMz, x = NULL,
                       what = c("intensity", "mz"), labels = NULL, col = NULL,
                       lty = 1, lwd = 1.5, legend = "topright",
                       xlab = if (is.null(x)) "Spectrum" else "Retention time",
                       ylab = if (what == "mz") "m/z" else "Intensity",
                       main = NULL, ...) {
  call <- sys.call()
  # The default label depends on whether `x` was given, so it is settled
  # before `x` is replaced by the spectrum index.
  force(xlab)
  what <- matchChoice(what, "what", c("intensity", "mz"), call)
  checkTitles(list(main = main, xlab = xlab, ylab = ylab), call)
  plot <- checkPlot(traces, targetMz, x, what, labels, col, lty, lwd, legend,
                    list(...), call)
  drawTraces(plot, xlab, ylab, main, call)
  invisible(plot$values)
}

# Checks the arguments of plotTraces() and settles what is drawn: the matrix
# of values, the x value of every spectrum, and a label, colour, line type
# and width for every target.
checkPlot <- function(traces, targetMz, x, what, labels, col, lty, lwd,
                      legend, extra, call) {
  checkTraces(traces, targetMz, call)
  values <- traceColumns(traces, targetMz, what)
  nTargets <- ncol(values)
  if (nTargets == 0L || nrow(values) == 0L) {
    abortArgument("`traces` must hold at least one target and one spectrum to plot.",
                  call)
  }
  if (is.null(x)) {
    x <- seq_len(nrow(values))
  } else {
    checkNumericVector(x, "x", call, lengths = nrow(values),
                       lengthHint = sprintf("%d (one per spectrum)",
                                            nrow(values)))
    x <- as.vector(x)
  }
  if (is.null(labels)) {
    labels <- colnames(values)
  } else if (!is.character(labels) || length(labels) != nTargets) {
    abortArgument(sprintf(
      "`labels` must be a character vector with one label per target (%d), not %s of length %d.",
      nTargets, describeValue(labels), length(labels)), call)
  }
  plotSettings(values, what, x, labels, col, lty, lwd, legend, extra, call,
               arguments = setdiff(names(formals(plotTraces)), "..."))
}

# Checks the style arguments and settles them for drawTraces(): a colour,
# line type and width for every column of `values`, drawn against `x`.
# `arg` names the traces in drawTraces()' warning.
plotSettings <- function(values, what, x, labels, col, lty, lwd, legend,
                         extra, call, arg = "traces",
                         arguments = plotArguments) {
  nTargets <- ncol(values)
  checkLineStyle(col, lty, lwd, legend, call)
  checkGraphicsArguments(extra, x, call, arguments)
  if (is.null(col)) {
    col <- distinctColours(nTargets)
  }
  list(values = values, what = what, x = x, labels = labels, legend = legend,
       col = rep_len(as.vector(col), nTargets),
       lty = rep_len(as.vector(lty), nTargets),
       lwd = rep_len(as.vector(lwd), nTargets), extra = extra, arg = arg)
}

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

checkNoMissing <- function(x, arg, call) {
  missing <- which(is.na(x))
  if (length(missing) > 0L) {
    abortArgument(sprintf(
      "`%s` must not contain missing values: element %d is %s.", arg,
      missing[1], format(x[missing[1]])), call)
  }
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

# Whether the further graphics arguments ask for a log `axis` ("x", "y").
isLogAxis <- function(extra, axis) {
  is.character(extra[["log"]]) && grepl(axis, extra[["log"]])
}

# The warning of a plot with nothing to draw. `panels` names the panels
# left empty when others are drawn, NULL when the whole plot is empty.
warnNothingToPlot <- function(arg, what, logY, call, panels = NULL) {
  warning(simpleWarning(sprintf(
    "`%s` holds no %sfinite %s to plot%s%s; %s.", arg,
    if (logY) "positive " else "", if (what == "mz") "m/z" else "intensity",
    if (logY) " on a log scale" else "",
    if (is.null(panels)) "" else paste(" for", paste(panels, collapse = ", ")),
    if (is.null(panels)) {
      "the plot is left empty"
    } else if (length(panels) == 1L) {
      "its panel is left empty"
    } else {
      "their panels are left empty"
    }), call))
}

# Draws what checkPlot() settled. The axes are set up once: a legend at the
# top gets room above the lines, and values with nothing to draw get an
# empty frame and a warning instead of graphics' error about the y limits.
drawTraces <- function(plot, xlab, ylab, main, call) {
  extra <- plot$extra
  logY <- isLogAxis(extra, "y")
  values <- plot$values
  if (logY) {
    # Values of at most 0 leave gaps on a log axis, as NA does.
    values[!is.na(values) & values <= 0] <- NA
  }
  if (!any(is.finite(values))) {
    warnNothingToPlot(plot$arg, plot$what, logY, call)
    if (is.null(extra[["ylim"]])) {
      extra$ylim <- if (logY) c(1, 10) else c(0, 1)
    }
  } else if (!is.null(plot$legend) && is.null(extra[["ylim"]]) && !logY) {
    # On a log scale the stretch would be of the wrong kind; leave it alone.
    extra$ylim <- roomForLegend(plot$x, values, plot$labels,
                                plot$legend, extra[["xlim"]])
  }
  do.call(graphics::matplot,
          c(list(plot$x, values, type = "l", col = plot$col,
                 lty = plot$lty, lwd = plot$lwd, xlab = xlab, ylab = ylab,
                 main = main), extra))
  if (!is.null(plot$legend)) {
    graphics::legend(plot$legend, legend = plot$labels, col = plot$col,
                     lty = plot$lty, lwd = plot$lwd, bty = "n",
                     inset = legendInset)
  }
}

# graphics::plot.window() widens each axis by 4% of its data range on either
# side (xaxs and yaxs "r", the default), so the plot region spans
# 1 + 2 * axisPadding data ranges.
axisPadding <- 0.04
# The legend's distance from the edge of the plot region (its `inset`), and
# the gap kept between the lowest entry and the lines below it, as fractions
# of the plot region.
legendInset <- 0.01
legendGap <- 0.02
# graphics::legend() makes its box wider than the widest label by
# (x.intersp + 1) character widths beside the text, seg.len for the line of
# each key and half a character at the edge; with the defaults, 1 + 1 + 2 +
# 0.5 characters.
legendExtraChars <- 4.5

# A y range whose top leaves the lines that run under a legend at the top of
# the plot clear of it, or NULL when the default range already does. The box
# of graphics::legend() is estimated from the label widths before anything is
# drawn, so that the axes can be set up once.
roomForLegend <- function(x, values, labels, position, xlim) {
  if (!position %in% c("topright", "topleft", "top")) {
    return(NULL)
  }
  finite <- is.finite(values)
  if (!any(finite)) {
    return(NULL)
  }
  yRange <- range(values[finite])
  xRange <- if (is.null(xlim)) range(x) else range(xlim)
  xLeft <- xRange[1] - axisPadding * diff(xRange)
  xSpan <- (1 + 2 * axisPadding) * diff(xRange)
  # Width and height of the box as fractions of the plot region.
  charWidth <- graphics::par("cin")[1] * graphics::par("cex")
  width <- (max(graphics::strwidth(labels, units = "inches")) +
              legendExtraChars * charWidth) / graphics::par("pin")[1] +
    legendInset
  height <- (length(labels) + 1) * graphics::par("csi") /
    graphics::par("pin")[2] + legendInset + legendGap
  if (height >= 0.9) {
    return(NULL)
  }
  covered <- switch(position,
    topright = x >= xLeft + (1 - width) * xSpan,
    topleft = x <= xLeft + width * xSpan,
    top = abs(x - (xLeft + xSpan / 2)) <= width * xSpan / 2
  )
  under <- values[covered, , drop = FALSE]
  under <- under[is.finite(under)]
  if (length(under) == 0L) {
    return(NULL)
  }
  # With the range [yRange[1], top], the region runs from axisPadding ranges
  # below yRange[1] to axisPadding ranges above top, and the box takes its
  # upper `height` of 1 + 2 * axisPadding ranges. The highest value under the
  # box stays below it when
  #   max(under) - yRange[1] <= (top - yRange[1]) *
  #     (1 + axisPadding - (1 + 2 * axisPadding) * height).
  needed <- yRange[1] + (max(under) - yRange[1]) /
    (1 + axisPadding - (1 + 2 * axisPadding) * height)
  if (needed <= yRange[2]) {
    return(NULL)
  }
  c(yRange[1], needed)
}

# Evenly spaced hues at equal chroma and luminance stay apart from one another
# and readable on white for any number of targets.
distinctColours <- function(n) {
  grDevices::hcl(h = seq(15, 375, length.out = n + 1L)[seq_len(n)], c = 90,
                 l = 50)
}

# The width and height in inches of the plot region of each panel of a grid
# of `layout` (rows, columns) panels with margins `mar` (in lines) under an
# outer margin of `outerTop` lines at the top, on the current device.
# graphics shrinks the text, and with it the margins, of a grid of 2 x 2
# panels by 0.83 and of one with 3 or more rows or columns by 0.66.
panelRegion <- function(layout, mar, outerTop = 0) {
  device <- graphics::par("din")
  shrink <- if (max(layout) >= 3L) 0.66 else if (prod(layout) > 2L) 0.83 else 1
  line <- graphics::par("csi") * shrink
  c(device[1] / layout[2] - sum(mar[c(2, 4)]) * line,
    (device[2] - outerTop * line) / layout[1] - sum(mar[c(1, 3)]) * line)
}

# The least width and height, in inches, of a panel's plot region: below
# that a panel shows too little to read, and at 0 graphics stops with
# "figure margins too large".
smallestPanel <- 0.5

formatInches <- function(size) {
  sprintf("%s x %s in", format(signif(size[1], 3)), format(signif(size[2], 3)))
}

# What a plot drew, read back from the device's display list, so that the
# plot tests check the lines, colours, titles and images that reach the
# device rather than what the plot function returned.

# Draws `expr` on a device that writes nothing and returns what it drew:
# the graphics calls recorded in the display list, each as its C entry
# point's name and its arguments, the user coordinates of the last plot, and
# the value of `expr` and whether it was visible.
recordDrawing <- function(expr) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  result <- withVisible(expr)
  entries <- grDevices::recordPlot()[[1]]
  list(value = result$value, visible = result$visible,
       usr = graphics::par("usr"),
       calls = lapply(entries, function(entry) {
         list(name = entry[[2]][[1]]$name, args = entry[[2]][-1])
       }))
}

# The text of every title, margin text and text drawn by `calls`.
drawnText <- function(calls) {
  texts <- Filter(function(call) call$name %in% c("C_title", "C_mtext", "C_text"),
                  calls)
  unlist(lapply(texts, function(call) {
    Filter(function(arg) is.character(arg) || is.expression(arg), call$args)
  }))
}

# The lines (and the points of one-spectrum samples) drawn by `calls`, in
# the order drawn: their coordinates, colour, line type and width, as
# graphics::plot.xy() passes them to the device.
drawnLines <- function(calls) {
  drawn <- Filter(function(call) {
    call$name == "C_plotXY" && call$args[[2]] %in% c("l", "p")
  }, calls)
  lapply(drawn, function(call) {
    list(x = call$args[[1]]$x, y = call$args[[1]]$y, type = call$args[[2]],
         lty = call$args[[4]], col = call$args[[5]], lwd = call$args[[8]])
  })
}

# One property (`x`, `y`, `col`, `lty`, `lwd`) of every line drawn.
lineProperty <- function(calls, property) {
  lapply(drawnLines(calls), `[[`, property)
}

# The first legend drawn by `calls`: the text of its entries and the
# colour, type and width of their keys (graphics::legend() draws the keys
# as segments, then the text).
drawnLegend <- function(calls) {
  keys <- which(vapply(calls, function(call) {
    call$name == "C_segments" && !is.null(call$args$col)
  }, logical(1)))
  if (length(keys) == 0L) {
    return(NULL)
  }
  key <- calls[[keys[1]]]
  list(text = calls[[keys[1] + 1L]]$args[[2]], col = key$args$col,
       lty = key$args$lty, lwd = key$args$lwd)
}

# The ion images drawn by `calls`, each as its matrix of colours by x
# (rows) and y (columns). The colour bars, drawn with interpolation, are
# left out.
drawnImages <- function(calls) {
  images <- Filter(function(call) {
    call$name == "C_raster" && identical(call$args[[7]], FALSE)
  }, calls)
  lapply(images, function(call) t(as.matrix(call$args[[1]])))
}

# The filled polygons drawn by `calls` (the shaded peak areas), in the
# order drawn: their coordinates and fill colour.
drawnPolygons <- function(calls) {
  drawn <- Filter(function(call) call$name == "C_polygon", calls)
  lapply(drawn, function(call) {
    list(x = call$args[[1]], y = call$args[[2]], col = call$args[[3]])
  })
}

# Draws `expr` on a device of `width` by `height` inches that writes
# nothing, and returns the box of every text drawn with graphics::text() in
# the last plot, in inches from the device's lower left corner (`label`,
# `left`, `right`, `bottom`, `top`), measured with strwidth() and
# strheight() on that device as it drew them, with the device's size.
drawnTextBoxes <- function(expr, width = 7, height = 7) {
  grDevices::pdf(NULL, width = width, height = height)
  on.exit(grDevices::dev.off())
  grDevices::dev.control("enable")
  force(expr)
  entries <- grDevices::recordPlot()[[1]]
  # The text of the last plot: the calls after its last plot.new().
  names <- vapply(entries, function(entry) entry[[2]][[1]]$name, "")
  last <- max(c(0L, which(names == "C_plot_new")))
  texts <- Filter(function(entry) entry[[2]][[1]]$name == "C_text",
                  entries[seq_along(entries) > last])
  boxes <- lapply(texts, function(entry) {
    args <- entry[[2]][-1]
    labels <- args[[2]]
    adj <- rep_len(if (is.null(args[[3]])) 0.5 else args[[3]], 2L)
    cex <- if (is.null(args[[7]]) || is.na(args[[7]])) 1 else args[[7]]
    x <- graphics::grconvertX(args[[1]]$x, "user", "inches")
    y <- graphics::grconvertY(args[[1]]$y, "user", "inches")
    w <- graphics::strwidth(labels, "inches", cex = cex)
    h <- graphics::strheight(labels, "inches", cex = cex)
    data.frame(label = as.character(labels), left = x - adj[1] * w,
               right = x + (1 - adj[1]) * w, bottom = y - adj[2] * h,
               top = y + (1 - adj[2]) * h, stringsAsFactors = FALSE)
  })
  list(boxes = do.call(rbind, boxes), device = c(width, height))
}

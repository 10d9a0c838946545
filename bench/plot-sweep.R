# Draws man/figures/README-speed.png from bench/sweep.csv (written by
# bench/sweep.R): time against the number of targets, log scales, for
# sorted, shuffled and "few rows out of place" spectra, with the floor
# passes, the peers and extractTraces(method = "sum") on the same axes, and
# the path switches marked, so that a cliff, or its absence, shows at a
# glance.
#
# Run from the repository root:   Rscript bench/plot-sweep.R

results <- utils::read.csv(file.path("bench", "sweep.csv"), stringsAsFactors = FALSE)
t_sweep <- results[results$sweep == "T", ]
rows <- t_sweep$rows[1]
spectra <- t_sweep$spectra[1]

series <- list(
  list(name = "sorted", label = "Quelvarine, sorted", col = "#1f4e9c", lty = 1, lwd = 2.4, pch = 16),
  list(name = "few", label = "Quelvarine, 4 rows out of place", col = "#2a9d8f", lty = 1, lwd = 2, pch = 17),
  list(name = "shuffled", label = "Quelvarine, shuffled", col = "#c0392b", lty = 1, lwd = 2.4, pch = 15),
  list(name = "sum, sorted", label = "extractTraces() sum, sorted", col = "#b03a7a", lty = 1, lwd = 1.8, pch = 18),
  list(name = "sum, shuffled", label = "extractTraces() sum, shuffled", col = "#b03a7a", lty = 2, lwd = 1.8, pch = 5),
  list(name = "floor: read and write", label = "floor: read once, write the result", col = "grey35", lty = 2, lwd = 1.8, pch = NA),
  list(name = "floor: read once", label = "floor: read once", col = "grey60", lty = 3, lwd = 1.8, pch = NA),
  list(name = "match.closest loop, sorted", label = "match.closest loop, sorted", col = "#e08e0b", lty = 4, lwd = 1.5, pch = 1),
  list(name = "match.closest loop, shuffled", label = "match.closest loop, shuffled", col = "#e08e0b", lty = 4, lwd = 1.5, pch = 0),
  list(name = "data.table rolling join, sorted", label = "data.table rolling join, sorted", col = "#7b4fa0", lty = 5, lwd = 1.5, pch = 1),
  list(name = "data.table rolling join, shuffled", label = "data.table rolling join, shuffled", col = "#7b4fa0", lty = 5, lwd = 1.5, pch = 0)
)
series <- Filter(function(s) any(t_sweep$series == s$name), series)

# Path switches for spectra of `rows` rows, from bench/switches.R.
source(file.path("bench", "switches.R"))
at <- switches(rows)
switch_at <- c(`4 rows out of place: split` = at[["few_strays"]],
               `shuffled: gaps` = at[["shuffled_gaps"]],
               `sorted: walk; shuffled: select` = at[["sorted_walk"]],
               `sum: other reading` = results$targets[results$sweep == "switch" &
                                                       results$series == "sum"][1])
# A switch that no number of targets reaches is not drawn.
switch_at <- switch_at[is.finite(switch_at)]

output <- file.path("man", "figures", "README-speed.png")
dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
grDevices::png(output, width = 2050, height = 1150, res = 200)
# The legend goes to the right of the plot, where it hides no line.
graphics::par(mar = c(4.2, 4.6, 3.2, 11.8), las = 1)
milliseconds <- t_sweep$seconds * 1000
graphics::plot(range(t_sweep$targets), range(milliseconds), type = "n", log = "xy",
               xlab = "Targets (T)", ylab = "Median time per call (ms)", axes = FALSE,
               main = sprintf("searchSpectra() and extractTraces(): %d spectra x %s rows",
                              spectra, format(rows, big.mark = ",")))
ticks <- c(1, 10, 100, 1000, 5000)
graphics::axis(1, at = ticks, labels = format(ticks, big.mark = ",", scientific = FALSE, trim = TRUE))
y_ticks <- 10^(floor(log10(min(milliseconds))):ceiling(log10(max(milliseconds))))
y_ticks <- sort(c(y_ticks, 3 * y_ticks))
graphics::axis(2, at = y_ticks, labels = format(y_ticks, scientific = FALSE, drop0trailing = TRUE, trim = TRUE))
graphics::box()
graphics::abline(h = y_ticks, v = ticks, col = "grey92")
graphics::abline(v = switch_at, col = "grey55", lty = 3)
graphics::mtext(names(switch_at), side = 3, at = switch_at,
                line = c(0.1, 0.1, 0.1, 0.9)[seq_along(switch_at)],
                adj = c(1.02, -0.02, 0.5, 0.5)[seq_along(switch_at)], cex = 0.62,
                col = "grey30")
for (s in series) {
  part <- t_sweep[t_sweep$series == s$name, ]
  part <- part[order(part$targets), ]
  graphics::lines(part$targets, part$seconds * 1000, col = s$col, lty = s$lty, lwd = s$lwd)
  if (!is.na(s$pch)) {
    graphics::points(part$targets, part$seconds * 1000, col = s$col, pch = s$pch, cex = 0.55)
  }
}
graphics::legend(10^graphics::par("usr")[2], 10^graphics::par("usr")[4], xpd = NA,
                 xjust = 0, yjust = 1, x.intersp = 0.8,
                 legend = vapply(series, `[[`, "", "label"),
                 col = vapply(series, `[[`, "", "col"),
                 lty = vapply(series, `[[`, 0, "lty"), lwd = vapply(series, `[[`, 0, "lwd"),
                 pch = vapply(series, `[[`, 0, "pch"), pt.cex = 0.7, cex = 0.68,
                 bg = "white", box.col = "grey80", inset = c(0.01, 0))
invisible(grDevices::dev.off())
message("Wrote ", output)

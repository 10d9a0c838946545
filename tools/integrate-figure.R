# Draws man/figures/integratePeaks-rules.png, the picture of the rules of
# integratePeaks() on its help page: a peak with a second one beside it,
# integrated by the package itself and annotated. Run from the repository
# root with the package installed:   Rscript tools/integrate-figure.R

library(Quelvarine)

set.seed(7)
rt <- seq(0, by = 2, length.out = 70)
gaussian <- function(apex, sigma, height) {
  height * exp(-0.5 * ((rt - apex) / sigma)^2)
}
intensity <- round(gaussian(56, 5, 1000) + gaussian(84, 4, 420) +
                     pmax(rnorm(length(rt), 12, 6), 0))
spectra <- lapply(intensity, function(y) cbind(mz = 300.0005, intensity = y))
traces <- extractTraces(spectra, c(analyte = 300), ppm = 5, rt = rt)
window <- c(10, 128)
peaks <- integratePeaks(traces, rtRange = cbind(window[1], window[2]))

grDevices::png(file.path("man", "figures", "integratePeaks-rules.png"),
               width = 1800, height = 900, res = 200)
graphics::par(mar = c(4, 4, 1, 1))
plot(traces, peaks = peaks, legend = NULL, col = "#1F6FB4", ylim = c(0, 1150),
     main = NULL)
height <- peaks$height
usr <- graphics::par("usr")
# The window: the spectra outside it do not count.
graphics::rect(c(usr[1], window[2]), usr[3], c(window[1], usr[2]), usr[4],
               col = grDevices::adjustcolor("grey50", 0.2), border = NA)
graphics::text(window, 1120, c("window start", "window end"),
               pos = c(4, 2), cex = 0.75, col = "grey30")
# The bounds, each with the rule that stopped it.
graphics::abline(v = c(peaks$rtLower, peaks$rtUpper), lty = 2, col = "grey20")
graphics::text(peaks$rtLower, 700, "lower bound:\nat most edge x height",
               pos = 2, cex = 0.75)
graphics::text(peaks$rtUpper, 700, "upper bound:\nlocal minimum", pos = 4,
               cex = 0.75)
graphics::segments(window[1], 0.05 * height, peaks$rtLower, 0.05 * height,
                   col = "#C0392B", lty = 3)
graphics::text(window[1], 0.05 * height + 35, "edge x height", pos = 4,
               cex = 0.7, col = "#C0392B")
# The apex and the width at half height.
graphics::text(peaks$rt, height + 20, sprintf("apex\nrt %g s, height %g",
                                              peaks$rt, height),
               pos = 3, cex = 0.7)
apex <- match(peaks$rt, rt)
below <- which(intensity <= height / 2)
before <- max(below[below < apex])
halfLeft <- rt[before] + (height / 2 - intensity[before]) /
  (intensity[before + 1] - intensity[before]) * 2
graphics::arrows(halfLeft, height / 2, halfLeft + peaks$fwhm, height / 2,
                 code = 3, length = 0.06, col = "#C0392B")
graphics::text(halfLeft + peaks$fwhm, height / 2,
               sprintf("fwhm %.1f s", peaks$fwhm), pos = 4, cex = 0.75,
               col = "#C0392B")
graphics::text(peaks$rt, 200, sprintf("area %s\n(%d points)",
                                      format(round(peaks$area), big.mark = ","),
                                      peaks$points), cex = 0.75)
# The noise: the window's spectra outside the bounds.
graphics::text(mean(c(window[1], peaks$rtLower)), 200,
               "noise (the window outside\nthe bounds): sn = height / mad",
               cex = 0.7)
graphics::text(mean(c(peaks$rtUpper, window[2])), 520,
               "second peak: left out", cex = 0.7)
invisible(grDevices::dev.off())

# Draws man/figures/README-peaks.png, the README's figure of peak areas:
# the simulated run's traces with each compound's integrated area shaded,
# beside the areas found against the amounts put in. Run from the
# repository root after installing the package:
# `Rscript tools/readme-peaks.R`.

library(Quelvarine)

run <- simulatedLCMS
targets <- setNames(run$compounds$mz, run$compounds$name)
traces <- extractTraces(run$spectra, targets, ppm = 10, rt = run$rt,
                        method = "sum")
peaks <- integratePeaks(traces, smooth = 1)

output <- file.path("man", "figures", "README-peaks.png")
grDevices::png(output, width = 2000, height = 800, res = 200)
graphics::layout(matrix(1:2, 1), widths = c(2.2, 1))
# Whole counts read better than powers of ten on the intensity axis; they
# need a wider left margin and the axis title moved out of their way.
options(scipen = 10)
graphics::par(mar = c(4.2, 6.5, 2.5, 1), las = 1, cex = 0.8)
plot(traces, peaks = peaks, xlim = c(60, 520), ylab = "",
     main = "Integrated peaks, smooth = 1")
graphics::title(ylab = "Intensity", line = 5)
graphics::par(mar = c(4.2, 4.5, 2.5, 1))
graphics::plot(run$compounds$amount, peaks$area / 1e6, log = "xy", pch = 19,
               xlim = c(12, 250), xlab = "Amount put in",
               ylab = "Area found (millions)", main = "Area against amount")
graphics::abline(0, 0.1, untf = TRUE, lty = 2)
graphics::text(run$compounds$amount, peaks$area / 1e6, run$compounds$name,
               pos = c(1, 4, 2, 4, 2), cex = 0.8)
invisible(grDevices::dev.off())
message("Wrote ", output)

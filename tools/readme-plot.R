# Draws man/figures/README-traces.png, the figure of the README, from the
# example run shipped with the package. Run from the repository root after
# installing the package: `Rscript tools/readme-plot.R`.

library(Quelvarine)

run <- simulatedLCMS
targets <- run$compounds$mz
traces <- searchSpectra(run$spectra, mzWindows(targets, ppm = 10), targets)

output <- file.path("man", "figures", "README-traces.png")
dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
grDevices::png(output, width = 1600, height = 900, res = 200)
# Whole counts read better than powers of ten on the intensity axis; they need
# a wider left margin and the axis title moved out of their way.
options(scipen = 10)
graphics::par(mar = c(4.2, 6, 2.5, 1), las = 1)
plotTraces(traces, targets, x = run$rt, labels = run$compounds$name,
           xlab = "Retention time (s)", ylab = "",
           main = "Extracted ion chromatograms, 10 ppm windows")
graphics::title(ylab = "Intensity", line = 4.5)
invisible(grDevices::dev.off())
message("Wrote ", output)

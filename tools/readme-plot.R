# Draws man/figures/README-traces.png, the figure of the README, from the
# example run shipped with the package. Run from the repository root after
# installing the package: `Rscript tools/readme-plot.R`.

library(Quelvarine)

run <- simulatedLCMS
targets <- setNames(run$compounds$mz, run$compounds$name)
traces <- extractTraces(run$spectra, targets, ppm = 10, rt = run$rt)

output <- file.path("man", "figures", "README-traces.png")
dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
grDevices::png(output, width = 1600, height = 900, res = 200)
# Whole counts read better than powers of ten on the intensity axis; they need
# a wider left margin and the axis title moved out of their way.
options(scipen = 10)
graphics::par(mar = c(4.2, 6, 2.5, 1), las = 1)
plot(traces, ylab = "", main = "Extracted ion chromatograms, 10 ppm windows")
graphics::title(ylab = "Intensity", line = 4.5)
invisible(grDevices::dev.off())
message("Wrote ", output)

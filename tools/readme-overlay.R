# Draws man/figures/README-overlay.png, three compounds of the simulated
# imaging run as the red, green and blue channels of one image, and
# man/figures/README-scale-bar.png, an ion image in micrometres with its
# scale bar. The simulated run gives no pixel size; these pictures take
# 50 um pixels. The run's signal grows across the slide, so the images are
# normalised to each pixel's total ion current. Run from the repository root after installing the package:
# `Rscript tools/readme-overlay.R`.

library(Quelvarine)

run <- simulatedImaging
targets <- setNames(run$compounds$mz, run$compounds$name)
traces <- extractTraces(run$spectra, mz = targets, ppm = 20)
traces <- setCoordinates(traces, run$coordinates)
pixelMicrons <- 50

figures <- file.path("man", "figures")
dir.create(figures, recursive = TRUE, showWarnings = FALSE)

output <- file.path(figures, "README-overlay.png")
grDevices::png(output, width = 1600, height = 950, res = 200)
plotIonImages(traces, overlay = c("PC(34:1)", "Heme b", "Imatinib"),
              pixelSize = pixelMicrons, normalize = "tic")
invisible(grDevices::dev.off())
message("Wrote ", output)

output <- file.path(figures, "README-scale-bar.png")
grDevices::png(output, width = 1200, height = 850, res = 200)
plotIonImages(traces, "Heme b", pixelSize = pixelMicrons, transform = "sqrt",
              normalize = "tic")
invisible(grDevices::dev.off())
message("Wrote ", output)

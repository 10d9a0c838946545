# Draws the README's pictures of the simulated imaging run shipped with the
# package: man/figures/README-ion-images.png, its ion images;
# README-normalisation.png, two of them with and without normalisation to
# the total ion current; README-overlay.png, three compounds as the red,
# green and blue channels of one image; and README-scale-bar.png, an ion
# image in micrometres with its scale bar. The run gives no pixel size:
# these pictures take 50 um pixels. Its signal grows across the slide, so
# the overlay and the scale-bar image are normalised to each pixel's total
# ion current. Run from the repository root after installing the package:
# `Rscript tools/readme-imaging.R`.

library(Quelvarine)

run <- simulatedImaging
targets <- setNames(run$compounds$mz, run$compounds$name)
traces <- extractTraces(run$spectra, mz = targets, ppm = 20)
traces <- setCoordinates(traces, run$coordinates)
pixelMicrons <- 50

figures <- file.path("man", "figures")
dir.create(figures, recursive = TRUE, showWarnings = FALSE)

# Draws `draw()` into man/figures/`name` at 200 pixels to the inch.
drawFigure <- function(name, width, height, draw) {
  output <- file.path(figures, name)
  grDevices::png(output, width = width, height = height, res = 200)
  on.exit(grDevices::dev.off())
  draw()
  message("Wrote ", output)
}

drawFigure("README-ion-images.png", 1600, 1150, function() {
  plotIonImages(traces)
})

drawFigure("README-normalisation.png", 1600, 1150, function() {
  old <- graphics::par(mfrow = c(2, 2))
  on.exit(graphics::par(old))
  for (target in c("PC(34:1)", "CHCA")) {
    plotIonImages(traces, target, main = "As extracted")
    plotIonImages(traces, target, normalize = "tic",
                  main = "Normalised to the TIC")
  }
})

drawFigure("README-overlay.png", 1600, 950, function() {
  plotIonImages(traces, overlay = c("PC(34:1)", "Heme b", "Imatinib"),
                pixelSize = pixelMicrons, normalize = "tic")
})

drawFigure("README-scale-bar.png", 1200, 850, function() {
  plotIonImages(traces, "Heme b", pixelSize = pixelMicrons,
                transform = "sqrt", normalize = "tic")
})

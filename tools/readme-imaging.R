# Draws man/figures/README-ion-images.png, the ion images of the README, from
# the simulated imaging run shipped with the package. Run from the repository
# root after installing the package: `Rscript tools/readme-imaging.R`.

library(Quelvarine)

run <- simulatedImaging
targets <- setNames(run$compounds$mz, run$compounds$name)
traces <- extractTraces(run$spectra, mz = targets, ppm = 20)
traces <- setCoordinates(traces, run$coordinates)

output <- file.path("man", "figures", "README-ion-images.png")
dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
grDevices::png(output, width = 1600, height = 1150, res = 200)
plotIonImages(traces)
invisible(grDevices::dev.off())
message("Wrote ", output)

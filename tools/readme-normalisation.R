# Draws man/figures/README-normalisation.png, the simulated imaging run
# shipped with the package with and without normalisation to the total ion
# current, for the README and the vignette. Run from the repository root
# after installing the package: `Rscript tools/readme-normalisation.R`.

library(Quelvarine)

run <- simulatedImaging
targets <- setNames(run$compounds$mz, run$compounds$name)
traces <- extractTraces(run$spectra, mz = targets, ppm = 20)
traces <- setCoordinates(traces, run$coordinates)

output <- file.path("man", "figures", "README-normalisation.png")
dir.create(dirname(output), recursive = TRUE, showWarnings = FALSE)
grDevices::png(output, width = 1600, height = 1150, res = 200)
old <- graphics::par(mfrow = c(2, 2))
for (target in c("PC(34:1)", "CHCA")) {
  plotIonImages(traces, target, main = "As extracted")
  plotIonImages(traces, target, normalize = "tic",
                main = "Normalised to the TIC")
}
graphics::par(old)
invisible(grDevices::dev.off())
message("Wrote ", output)

# Makes data/simulatedImaging.rda: a simulated MALDI imaging run of
# centroided spectra over a 40 x 30 pixel raster.
# Run from the repository root with `Rscript data-raw/simulatedImaging.R`.
# The seed is fixed so that the shipped data can be rebuilt bit for bit.

set.seed(20240703)

nx <- 40L
ny <- 30L
# The raster is scanned row by row from the top left. The run stopped before
# the last row was finished, so its last 14 pixels were never measured.
raster <- expand.grid(x = seq_len(nx), y = seq_len(ny))
raster <- raster[!(raster$y == ny & raster$x > nx - 14L), ]
coordinates <- data.frame(x = as.integer(raster$x), y = as.integer(raster$y))
rownames(coordinates) <- NULL

# A tissue section: an oval with a wavy outline, off centre.
centreX <- 20.5
centreY <- 15
angle <- atan2(coordinates$y - centreY, coordinates$x - centreX)
outline <- 1 + 0.07 * sin(3 * angle) + 0.04 * cos(5 * angle + 1)
radius <- sqrt(((coordinates$x - centreX) / 16)^2 +
                 ((coordinates$y - centreY) / 11)^2) / outline
tissue <- radius <= 1

compounds <- data.frame(
  name = c("CHCA", "PC(34:1)", "Heme b", "Imatinib"),
  ion = c("[M+H]+", "[M+H]+", "[M]+", "[M+H]+"),
  mz = c(190.0499, 760.5851, 616.1767, 494.2663),
  pattern = c(
    "matrix, everywhere; weaker on the tissue, which suppresses it",
    "the tissue, rising from its core to over three times as much at its rim",
    "a curved band across the tissue, as a blood vessel",
    "a spot near the left of the tissue, and one hot pixel at x = 31, y = 19"
  ),
  stringsAsFactors = FALSE
)

# Mean intensity of each compound at every pixel.
level <- matrix(0, nrow(coordinates), nrow(compounds),
                dimnames = list(NULL, compounds$name))
level[, "CHCA"] <- ifelse(tissue, 6e3, 2e4)
level[, "PC(34:1)"] <- ifelse(tissue, 1.5e4 + 3.5e4 * pmax(0, radius - 0.6) / 0.4,
                              0)
vessel <- abs(coordinates$y - (15 + 5 * sin((coordinates$x - 6) / 5)))
level[, "Heme b"] <- ifelse(tissue, 3e4 * exp(-0.5 * (vessel / 1.2)^2), 0)
spot <- ((coordinates$x - 12)^2 + (coordinates$y - 13)^2) / 3^2
level[, "Imatinib"] <- ifelse(tissue, 1.2e4 * exp(-0.5 * spot), 0)
hot <- which(coordinates$x == 31L & coordinates$y == 19L)
level[hot, "Imatinib"] <- 4e5

massErrorPpm <- 5
detectionLimit <- 200

# The matrix was sprayed thinner on the left of the slide than on the right,
# so every ion of a pixel, compounds, matrix and background alike, is seen
# with a gain that rises linearly across the raster, from 0.4 at x = 1 to
# 1.6 at x = 40: the total ion current grows fourfold from left to right,
# which normalisation to it undoes. The detector's noise peaks take no gain.
gainLeft <- 0.4
gainRight <- 1.6
gain <- gainLeft + (gainRight - gainLeft) * (coordinates$x - 1) / (nx - 1)

# Background ions recur in most pixels at a fixed m/z (matrix clusters,
# contaminants); random noise peaks differ from pixel to pixel. None comes
# within 100 ppm of a compound.
clearOfCompounds <- function(mz) {
  vapply(mz, function(m) all(abs(m - compounds$mz) / compounds$mz > 100e-6),
         logical(1))
}
nBackground <- 40
backgroundMz <- runif(3 * nBackground, 150, 1000)
backgroundMz <- sort(backgroundMz[clearOfCompounds(backgroundMz)][seq_len(nBackground)])
backgroundLevel <- rlnorm(nBackground, log(1.5e3), 0.8)

spectra <- lapply(seq_len(nrow(coordinates)), function(pixel) {
  seen <- runif(nBackground) < 0.85
  mz <- backgroundMz[seen] * (1 + rnorm(sum(seen), 0, massErrorPpm * 1e-6))
  intensity <- gain[pixel] * backgroundLevel[seen] * rlnorm(sum(seen), 0, 0.3)

  randomMz <- runif(rpois(1, 25), 150, 1000)
  randomMz <- randomMz[clearOfCompounds(randomMz)]
  mz <- c(mz, randomMz)
  intensity <- c(intensity, detectionLimit + rexp(length(randomMz), 1 / 400))

  height <- gain[pixel] * level[pixel, ] * rlnorm(nrow(compounds), 0, 0.2)
  found <- height > detectionLimit
  mz <- c(mz, compounds$mz[found] *
            (1 + rnorm(sum(found), 0, massErrorPpm * 1e-6)))
  intensity <- c(intensity, height[found])

  order <- order(mz)
  cbind(mz = round(mz[order], 4), intensity = round(intensity[order]))
})

simulatedImaging <- list(spectra = spectra, coordinates = coordinates,
                         compounds = compounds)
save(simulatedImaging, file = file.path("data", "simulatedImaging.rda"),
     compress = "xz", version = 2)

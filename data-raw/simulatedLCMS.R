# Makes data/simulatedLCMS.rda: a simulated LC-MS run of centroided spectra.
# Run from the repository root with `Rscript data-raw/simulatedLCMS.R`.
# The seed is fixed so that the shipped data can be rebuilt bit for bit.

set.seed(20240611)

elementMass <- c(C = 12, H = 1.00782503207, N = 14.0030740048,
                 O = 15.99491461956)
protonMass <- 1.007276466812
carbonIsotopeShift <- 1.0033548378

compounds <- data.frame(
  name = c("Paracetamol", "Phenylalanine", "Caffeine", "Tryptophan",
           "Reserpine"),
  formula = c("C8H9NO2", "C9H11NO2", "C8H10N4O2", "C11H12N2O2",
              "C33H40N2O9"),
  rt = c(96, 148, 212, 276, 468),
  stringsAsFactors = FALSE
)
atoms <- rbind(
  c(C = 8, H = 9, N = 1, O = 2),
  c(C = 9, H = 11, N = 1, O = 2),
  c(C = 8, H = 10, N = 4, O = 2),
  c(C = 11, H = 12, N = 2, O = 2),
  c(C = 33, H = 40, N = 2, O = 9)
)
compounds$mz <- round(drop(atoms %*% elementMass[colnames(atoms)]) +
                        protonMass, 4)
compounds <- compounds[, c("name", "formula", "mz", "rt")]

# Peak shape: a Gaussian front and a wider back, the tailing of real LC peaks.
frontWidth <- c(3.5, 4, 4.5, 5, 6)
backWidth <- 1.6 * frontWidth
apexHeight <- c(3.2e5, 1.5e5, 8e5, 2.4e5, 5e5)
# The amount of each compound put in, in arbitrary units: its elution
# curve has an area of `responseFactor` intensity x seconds per unit, the
# integral of its two half Gaussians. The amounts follow from the heights
# and widths, so that the spectra stay as they were before amounts were
# given.
responseFactor <- 1e5
compounds$amount <- apexHeight * sqrt(2 * pi) * (frontWidth + backWidth) / 2 /
  responseFactor
elution <- function(rt, apex, front, back) {
  width <- ifelse(rt < apex, front, back)
  exp(-0.5 * ((rt - apex) / width)^2)
}

rt <- seq(0, by = 2, length.out = 300)
massErrorPpm <- 2
detectionLimit <- 150

# Background ions recur in most scans at a fixed m/z, as solvent clusters and
# contaminants do; one of them sits 63 ppm from caffeine so that too wide a
# window picks it up where caffeine is absent.
nBackground <- 180
backgroundMz <- sort(c(runif(nBackground - 1, 100, 1000), 195.1000))
backgroundLevel <- rlnorm(nBackground, log(4e3), 0.9)
backgroundLevel[backgroundMz == 195.1000] <- 2.5e4
clearOfTargets <- function(mz) {
  vapply(mz, function(m) all(abs(m - compounds$mz) / compounds$mz > 50e-6 |
                               m == 195.1000), logical(1))
}
stopifnot(all(clearOfTargets(backgroundMz)))

spectra <- lapply(rt, function(time) {
  seen <- runif(nBackground) < 0.85
  mz <- backgroundMz[seen] * (1 + rnorm(sum(seen), 0, massErrorPpm * 1e-6))
  intensity <- backgroundLevel[seen] * rlnorm(sum(seen), 0, 0.25)

  nRandom <- rpois(1, 70)
  randomMz <- runif(nRandom, 100, 1000)
  randomMz <- randomMz[clearOfTargets(randomMz)]
  mz <- c(mz, randomMz)
  intensity <- c(intensity, detectionLimit + rexp(length(randomMz), 1 / 600))

  for (k in seq_len(nrow(compounds))) {
    height <- apexHeight[k] *
      elution(time, compounds$rt[k], frontWidth[k], backWidth[k]) *
      rlnorm(1, 0, 0.08)
    isotopeHeight <- height * 0.0107 * atoms[k, "C"]
    monoMz <- compounds$mz[k] * (1 + rnorm(1, 0, massErrorPpm * 1e-6))
    if (height > detectionLimit) {
      mz <- c(mz, monoMz)
      intensity <- c(intensity, height)
    }
    if (isotopeHeight > detectionLimit) {
      mz <- c(mz, monoMz + carbonIsotopeShift)
      intensity <- c(intensity, isotopeHeight)
    }
  }
  order <- order(mz)
  cbind(mz = round(mz[order], 4), intensity = round(intensity[order]))
})

simulatedLCMS <- list(spectra = spectra, rt = rt, compounds = compounds)
save(simulatedLCMS, file = file.path("data", "simulatedLCMS.rda"),
     compress = "xz", version = 2)

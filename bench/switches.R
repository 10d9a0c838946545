# The search's path switches, as the search unit sets them
# (src/sortedLookup.h, src/peaks.h, src/strayRows.h, src/targetGaps.h), for
# the benchmark scripts, which source this file from their directory.

# The strays and the gaps are weighed against one scan per target, which
# costs n + scan_fixed_cost rows; each costs per_row * n + fixed rows.
scan_fixed_cost <- 440                            # scanFixedCost
stray_cost <- c(per_row = 2, fixed = 4000)        # strayCostPerRow, strayFixedCost
gap_cost <- c(per_row = 20, fixed = 22000)        # gapCostPerRow, gapFixedCost

# The first T at which the scans cost at least `cost`, for spectra of n rows.
scans_reach <- function(n, cost) {
  ceiling((cost[["per_row"]] * n + cost[["fixed"]]) / (n + scan_fixed_cost))
}

# The rows for which the scans of tt targets cost exactly `cost` (the
# spectra across which that switch moves past tt), or NULL when no number of
# rows does.
scans_cross <- function(tt, cost) {
  if (tt <= cost[["per_row"]]) return(NULL)
  n <- (cost[["fixed"]] - scan_fixed_cost * tt) / (tt - cost[["per_row"]])
  if (n > 0) n
}

# The first T at which the faster path for many targets is taken, for
# spectra of n rows.
switches <- function(n) {
  c(sorted_walk = ceiling(n / 8),                   # mergeWalkRowsPerTarget
    few_strays = scans_reach(n, stray_cost),
    shuffled_gaps = scans_reach(n, gap_cost),
    shuffled_select = floor(n / 8) + 1)             # selectRowsPerTarget
}

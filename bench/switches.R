# The search's path switches, for the benchmark scripts, which source this
# file from their directory. They are read from the cost model of the
# installed package, the build measured (include/quelvarine/pathCosts.h,
# through its pathSwitches.R), from the library named by QUELVARINE_LIB
# when it is set, as bench/setup.R loads it.
quelvarine_installed <- find.package("Quelvarine", lib.loc = if (nzchar(
  Sys.getenv("QUELVARINE_LIB"))) c(Sys.getenv("QUELVARINE_LIB"), .libPaths()))
source(file.path(quelvarine_installed, "pathSwitches.R"))
path_costs <- read_path_costs(
  file.path(quelvarine_installed, "include", "quelvarine", "pathCosts.h"))

# The strays and the gaps are weighed against one scan per target, which
# costs n + scan_fixed_cost rows; each costs per_row * n + fixed rows.
scan_fixed_cost <- path_costs[["scanFixedCost"]]
stray_cost <- path_cost("stray", path_costs)
gap_cost <- path_cost("gap", path_costs)

# The first T at which the faster path for many targets is taken, for
# spectra of n rows.
switches <- function(n) path_switches(n, path_costs)

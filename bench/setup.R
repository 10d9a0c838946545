# The start shared by the benchmark scripts, which source this file from
# their directory.

# Quelvarine from the library named by QUELVARINE_LIB when it is set (one
# holding the installed package), otherwise from the default library path.
quelvarine_lib <- Sys.getenv("QUELVARINE_LIB", "")
if (nzchar(quelvarine_lib)) {
  library(Quelvarine, lib.loc = quelvarine_lib)
} else {
  library(Quelvarine)
}

# The CPU model, for the machine line of a report.
cpu_model <- local({
  lines <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  if (length(lines)) trimws(sub(".*:", "", lines[1])) else "unknown"
})

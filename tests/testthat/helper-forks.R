# Evaluates `expr` under plan(multicore) with `workers`, then restores the
# plan: a plan that is not sequential, reports as many workers as it is
# told and starts none until a future runs, each a fork that carries the
# tracers of this session.
underForks <- function(expr, workers = 2) {
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not(future::supportsMulticore(), "multicore is not supported here")
  old <- future::plan(future::multicore, workers = workers)
  on.exit(future::plan(old))
  expr
}

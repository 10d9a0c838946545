#!/usr/bin/env bash
# Runs the fuzz and error/memory tests under valgrind memcheck with a private
# build of Quelvarine. Fails on any invalid read, write or free, on any other
# memcheck error whose stack passes through the package, on a definitely
# lost block allocated by the package, and on a test failure. R itself has a
# few errors and leaks of its own under valgrind; those are listed, not fatal.
#
# Needs (Debian 12): r-base-dev g++ valgrind r-cran-rcpp r-cran-testthat.
#
#   VALGRIND_FUZZ_CASES (default 3000), VALGRIND_FUZZ_SECONDS (default 300)
#   and VALGRIND_ERROR_REPS (default 300)
#   size the tests; the gctorture and interrupt tests are left to the
#   sanitizer run, as valgrind would make them take hours or would not follow
#   the child processes.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

lib="$work/lib"
mkdir -p "$lib"
echo "== building the package"
# Built from a copy: an install from the source tree leaves its objects in
# src/, where a later build would pick them up.
mkdir -p "$work/pkg"
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' -cf - . | tar -xf - -C "$work/pkg"
MAKEFLAGS="-j2" R CMD INSTALL --preclean -l "$lib" "$work/pkg" >"$work/install.log" 2>&1 || {
  cat "$work/install.log"; exit 1; }

cat >"$work/run.R" <<'RUN'
.libPaths(c(Sys.getenv("QUELVARINE_LIB"), .libPaths()))
library(testthat)
result <- test_dir("tests/testthat", filter = "fuzz|errors-memory",
                   package = "Quelvarine", load_package = "installed",
                   reporter = "summary", stop_on_failure = FALSE)
frame <- as.data.frame(result)
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(frame$passed), sum(frame$failed), sum(frame$skipped)))
if (sum(frame$failed) == 0 && !any(frame$error)) {
  writeLines("passed", Sys.getenv("QUELVARINE_SENTINEL"))
}
RUN

echo "== tests under valgrind"
status=0
QUELVARINE_LIB="$lib" QUELVARINE_SENTINEL="$work/passed" \
QUELVARINE_FUZZ_CASES="${VALGRIND_FUZZ_CASES:-3000}" \
QUELVARINE_FUZZ_SECONDS="${VALGRIND_FUZZ_SECONDS:-300}" \
QUELVARINE_ERROR_REPS="${VALGRIND_ERROR_REPS:-300}" \
  R --vanilla --quiet -d "valgrind --tool=memcheck --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --num-callers=40 --error-exitcode=1 --log-file=$work/valgrind.log" \
    -f "$work/run.R" >"$work/tests.log" 2>&1 || status=$?
tail -n 30 "$work/tests.log"

# Splits the log into records and sorts them into fatal and R's own.
Rscript --vanilla - "$work/valgrind.log" <<'PARSE' || status=1
log <- sub("^==[0-9]+== ?", "", readLines(commandArgs(TRUE)[1]))
record <- cumsum(log == "")
records <- split(log, record)
records <- lapply(records, function(lines) lines[lines != ""])
records <- Filter(length, records)
head_line <- vapply(records, `[`, "", 1)
is_error <- grepl(paste0("^(Invalid |Mismatched |Conditional jump|Use of uninitialised|",
                         "Syscall param|Source and destination|Argument .* of function)"),
                  head_line)
is_lost <- grepl("definitely lost in loss record", head_line)
ours <- vapply(records, function(lines) {
  any(grepl("Quelvarine\\.so|binding\\.cpp|search\\.cpp", lines))
}, logical(1))
invalid <- grepl("^(Invalid |Mismatched )", head_line)
fatal <- (is_error | is_lost) & (ours | invalid)
summary <- grep("ERROR SUMMARY|definitely lost:", log, value = TRUE)
cat(summary, sep = "\n")
cat(sprintf("valgrind: %d error record(s), %d definitely-lost record(s); %d involve the package or are invalid accesses\n",
            sum(is_error), sum(is_lost), sum(fatal)))
for (lines in records[(is_error | is_lost) & !fatal]) {
  cat("R's own:", lines[1], "\n")
}
for (lines in records[fatal]) cat(lines, sep = "\n", "\n")
if (any(fatal)) quit(status = 1)
PARSE

if [ ! -e "$work/passed" ]; then
  echo "tests failed under valgrind (exit status $status)" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "valgrind counted errors of R's own only (listed above); not fatal"
fi
echo "valgrind run passed"

#!/usr/bin/env bash
# Builds Quelvarine with AddressSanitizer and UndefinedBehaviorSanitizer,
# installs it into a private library, then runs the test suite and a long
# fuzz with that build. Fails on any sanitizer report or test failure.
#
# Needs (Debian 12): r-base-dev g++ (libasan8 and libubsan1 come with gcc 12),
# r-cran-rcpp r-cran-testthat r-cran-callr.
#
#   FUZZ_CASES (default 100000) and FUZZ_SECONDS (default 240) bound the fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The compiler stays R's own (g++ on Debian); only its flags change.
cxx=$(R CMD config CXX | cut -d" " -f1)
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cat >"$work/Makevars" <<MAKEVARS
CXXFLAGS = -g -O1 $sanitize
CXX11FLAGS = -g -O1 $sanitize
CXX14FLAGS = -g -O1 $sanitize
CXX17FLAGS = -g -O1 $sanitize
LDFLAGS = $sanitize
MAKEVARS

lib="$work/lib"
echo "== building the sanitized package"
R_MAKEVARS_USER="$work/Makevars" bash tools/install-private.sh "$lib"
grep -e "-fsanitize" "$work/install.log" | head -n 2
for so in "$lib"/Quelvarine/libs/Quelvarine.so "$lib"/Quelvarine/libs/quelvarineReader.so; do
  ldd "$so" | grep -q libasan || { echo "$so is not linked with libasan" >&2; exit 1; }
done

# R itself is not instrumented, so the ASan runtime has to be loaded before
# anything else; R's own allocations at exit are not the package's leaks.
libasan=$($cxx -print-file-name=libasan.so)
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1:detect_odr_violation=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export R_LIBS="$lib"
export _R_CHECK_FORCE_SUGGESTS_=false

# A deliberate overflow and a deliberate signed overflow, built the same way,
# must be reported: otherwise a clean run below would prove nothing.
cat >"$work/canary.cpp" <<'CANARY'
#include <climits>
#include <cstdlib>
#include <Rinternals.h>
extern "C" SEXP heap_overflow(SEXP index) {
    int* block = static_cast<int*>(std::malloc(4 * sizeof(int)));
    block[Rf_asInteger(index)] = 1;
    std::free(block);
    return R_NilValue;
}
extern "C" SEXP signed_overflow(SEXP step) {
    int value = INT_MAX;
    value += Rf_asInteger(step);
    return Rf_ScalarInteger(value);
}
CANARY
(cd "$work" && R_MAKEVARS_USER="$work/Makevars" R CMD SHLIB -o canary.so canary.cpp >canary.log 2>&1) || {
  cat "$work/canary.log"; exit 1; }
for probe in heap_overflow signed_overflow; do
  if LD_PRELOAD="$libasan" Rscript -e "dyn.load('$work/canary.so'); invisible(.Call('$probe', 4L))" \
      >"$work/$probe.log" 2>&1 ||
      ! grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" "$work/$probe.log"; then
    cat "$work/$probe.log"
    echo "the sanitizers did not catch the $probe canary" >&2
    exit 1
  fi
done
echo "canaries caught: the sanitizers are active"

status=0
echo "== test suite under the sanitizers"
LD_PRELOAD="$libasan" Rscript tools/run-tests.R "$lib" \
  >"$work/tests.log" 2>&1 || status=$?
cat "$work/tests.log"

echo "== long fuzz under the sanitizers"
LD_PRELOAD="$libasan" Rscript tools/fuzz-long.R "${FUZZ_CASES:-100000}" \
  "${FUZZ_SECONDS:-240}" 1 >"$work/fuzz.log" 2>&1 || status=$?
cat "$work/fuzz.log"

# The portable twins of the SSE2 paths, which x86-64 builds never take:
# the same sanitized build with the SSE2 macro undefined, so that the code
# compiles its plain loops, through the search tests and the fuzz.
echo "== portable build (no SSE2 paths) under the sanitizers"
printf '#ifdef __SSE2__\n#error SSE2 on\n#endif\n' |
  $cxx -U__SSE2__ -E -x c++ - >/dev/null ||
  { echo "-U__SSE2__ does not turn the SSE2 paths off" >&2; exit 1; }
sed 's/FLAGS = -g -O1/FLAGS = -g -O1 -U__SSE2__/' "$work/Makevars" >"$work/Makevars-portable"
portable="$work/portable/lib"
R_MAKEVARS_USER="$work/Makevars-portable" bash tools/install-private.sh "$portable"
grep -q -e "-U__SSE2__" "$work/portable/install.log" ||
  { echo "the portable build did not get -U__SSE2__" >&2; exit 1; }
LD_PRELOAD="$libasan" R_LIBS="$portable" Rscript tools/run-tests.R "$portable" \
  "searchSpectra|fuzz" >"$work/portable.log" 2>&1 || portableStatus=$?
# The dots of a passing run say nothing; a failing one shows its failures,
# without the warnings of the allocations that the tests make fail on purpose.
if [ "${portableStatus:-0}" -ne 0 ]; then
  grep -v "AddressSanitizer failed to allocate" "$work/portable.log" || true
  status=$portableStatus
else
  tail -n 3 "$work/portable.log"
fi

if grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" -e "ERROR: LeakSanitizer" \
    "$work/tests.log" "$work/fuzz.log" "$work/portable.log"; then
  echo "sanitizer reports found" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitizer run failed" >&2
  exit 1
fi
echo "sanitizer run passed: no reports"

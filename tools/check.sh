#!/usr/bin/env bash
# Builds the package and runs R CMD check on the tarball: tests, examples and
# vignettes. Fails on any ERROR or WARNING.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$(pwd)
(cd "$work" && R CMD build --no-manual "$repo" >"$work/build.log" 2>&1) || {
  cat "$work/build.log"; exit 1; }
tarball=$(ls "$work"/Quelvarine_*.tar.gz)
status=0
(cd "$work" && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual "$tarball") || status=$?
log="$work/Quelvarine.Rcheck/00check.log"
if [ "$status" -ne 0 ] || grep -q "WARNING$\|ERROR$" "$log"; then
  for f in "$work"/Quelvarine.Rcheck/tests/*.Rout.fail; do
    [ -e "$f" ] && tail -n 60 "$f"
  done
  echo "R CMD check failed" >&2
  exit 1
fi
echo "R CMD check passed"

#!/usr/bin/env bash
# Installs Quelvarine from a copy of this tree into the library $1, using the
# compiler flags of R_MAKEVARS_USER when it is set. Built from a copy: an
# install from the source tree leaves its objects in src/, where a later
# build would pick them up. The install log goes to $1/../install.log.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$lib"
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' -cf - . | tar -xf - -C "$copy"
log="$(dirname "$lib")/install.log"
MAKEFLAGS="-j2" R CMD INSTALL --preclean --no-test-load -l "$lib" "$copy" >"$log" 2>&1 || {
  cat "$log"; exit 1; }

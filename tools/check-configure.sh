#!/usr/bin/env bash
# Checks ./configure, on a copy of the tree, in a few seconds:
#
#   bash tools/check-configure.sh
#
# - with pkg-config knowing no module, no xml2-config on the PATH and the
#   headers of libxml2, libdeflate and zlib hidden from the compiler (a
#   directory searched first holds headers that stop the compile), R CMD
#   INSTALL fails in configure, before anything is compiled, naming the
#   three libraries and the packages of Debian/Ubuntu, Fedora and macOS;
# - with only libdeflate's header hidden, the message names libdeflate and
#   its packages only;
# - INCLUDE_DIR is taken before everything else;
# - a normal run writes a src/Makevars with every flag filled in, with which
#   the file reader's library builds, links its libraries and loads in R.
# The compiler flags of R_MAKEVARS_USER still apply. tools/check.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quelvarine-configure-check.XXXXXX")
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
R_HOME=$(R RHOME)
export R_HOME

fail() {
  echo "check-configure: $1" >&2
  [ -f "${2:-}" ] && { echo "---- $2" >&2; cat "$2" >&2; }
  exit 1
}

copy="$work/Quelvarine"
mkdir "$copy"
tar --exclude=.git --exclude='src/*.o' --exclude='src/*.so' --exclude='src/reader/*.o' \
  --exclude=src/Makevars -cf - . | tar -xf - -C "$copy"

# A PATH without xml2-config or pkg-config: each directory that holds one
# of them is replaced by one of links to all its other programs.
hidden_path=""
index=0
IFS=: read -r -a dirs <<<"$PATH"
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || continue
  if [ -e "$dir/xml2-config" ] || [ -e "$dir/pkg-config" ]; then
    index=$((index + 1))
    farm="$work/bin$index"
    mkdir "$farm"
    ln -s "$dir"/* "$farm"/ 2>/dev/null || true
    rm -f "$farm"/xml2-config "$farm"/pkg-config "$farm"/*-pkg-config "$farm"/pkgconf
    dir=$farm
  fi
  hidden_path="${hidden_path:+$hidden_path:}$dir"
done
PATH="$hidden_path" command -v xml2-config >/dev/null &&
  fail "xml2-config is still on the hidden PATH"

# Headers that stop the compile, in a directory the compiler searches
# first (R's CPPFLAGS, through a personal Makevars that keeps the caller's).
shadow() {
  local dir="$work/shadow-$1"
  shift
  mkdir -p "$dir/libxml"
  for header in "$@"; do
    echo '#error "hidden by tools/check-configure.sh"' >"$dir/$header"
  done
  local makevars="$dir.mk"
  if [ -n "${R_MAKEVARS_USER:-}" ]; then cat "$R_MAKEVARS_USER" >"$makevars"; fi
  echo "CPPFLAGS += -I$dir" >>"$makevars"
  echo "$makevars"
}
all_hidden=$(shadow all libxml/parser.h libdeflate.h zlib.h)
deflate_hidden=$(shadow deflate libdeflate.h)
mkdir "$work/pkgconfig-empty"

echo "== configure without the libraries: R CMD INSTALL stops in configure"
mkdir "$work/lib"
status=0
PATH="$hidden_path" PKG_CONFIG_LIBDIR="$work/pkgconfig-empty" PKG_CONFIG_PATH= \
  R_MAKEVARS_USER="$all_hidden" \
  R CMD INSTALL --no-test-load -l "$work/lib" "$copy" >"$work/missing.log" 2>&1 ||
  status=$?
log="$work/missing.log"
[ "$status" -ne 0 ] || fail "R CMD INSTALL succeeded without the libraries" "$log"
grep -q "configuration failed for package" "$log" ||
  fail "the install did not fail in configure" "$log"
if grep -q -e " -c .*\.cpp" "$log"; then
  fail "something was compiled before configure stopped" "$log"
fi
for expected in \
  "  - libxml2 (it said: " "  - libdeflate (it said: " "  - zlib (it said: " \
  "hidden by tools/check-configure.sh" \
  "Debian, Ubuntu: sudo apt-get install libxml2-dev libdeflate-dev zlib1g-dev" \
  "Fedora:         sudo dnf install libxml2-devel libdeflate-devel zlib-devel" \
  "macOS:          brew install libxml2 libdeflate zlib"; do
  grep -q -F -e "$expected" "$log" || fail "the message lacks \"$expected\"" "$log"
done
[ ! -e "$copy/src/Makevars" ] || fail "a failed configure left src/Makevars"

echo "== configure with libdeflate's header hidden names libdeflate only"
status=0
(cd "$copy" && R_MAKEVARS_USER="$deflate_hidden" ./configure) >"$work/deflate.log" 2>&1 ||
  status=$?
log="$work/deflate.log"
[ "$status" -ne 0 ] || fail "configure succeeded without libdeflate" "$log"
for expected in "  - libdeflate (it said: " "sudo apt-get install libdeflate-dev" \
  "sudo dnf install libdeflate-devel" "brew install libdeflate"; do
  grep -q -F -e "$expected" "$log" || fail "the message lacks \"$expected\"" "$log"
done
for unexpected in "  - libxml2" "  - zlib" "libxml2-dev" "zlib1g-dev"; do
  if grep -q -F -e "$unexpected" "$log"; then
    fail "the message names \"$unexpected\", which is there" "$log"
  fi
done

echo "== INCLUDE_DIR comes first"
mkdir "$work/include"
xml_include=$(pkg-config --cflags-only-I libxml-2.0 2>/dev/null | sed 's/^-I//; s/ .*//')
[ -n "$xml_include" ] || xml_include=/usr/include/libxml2
ln -s "$xml_include" "$work/include/libxml2"
log="$work/include.log"
(cd "$copy" && PATH="$hidden_path" INCLUDE_DIR="$work/include" ./configure) >"$log" 2>&1 ||
  fail "configure failed with INCLUDE_DIR" "$log"
grep -q -F -e "libxml2: -I$work/include -I$work/include/libxml2 -lxml2 (INCLUDE_DIR and LIB_DIR)" "$log" ||
  fail "configure did not take libxml2 from INCLUDE_DIR" "$log"

echo "== a normal configure writes a Makevars with which the reader builds"
log="$work/normal.log"
(cd "$copy" && ./configure) >"$log" 2>&1 || fail "configure failed" "$log"
grep -q "@[A-Z_]*@" "$copy/src/Makevars" && fail "src/Makevars keeps a placeholder" "$copy/src/Makevars"
makevars=()
if [ -n "${R_MAKEVARS_USER:-}" ]; then makevars=(-f "$R_MAKEVARS_USER"); fi
(cd "$copy/src" &&
  R CMD make -j4 -f Makevars -f "$R_HOME/etc${R_ARCH:-}/Makeconf" "${makevars[@]}" \
    quelvarineReader.so) >"$work/make.log" 2>&1 ||
  fail "the reader did not build with the written src/Makevars" "$work/make.log"
Rscript -e 'dyn.load(commandArgs(TRUE)[1])' "$copy/src/quelvarineReader.so" \
  >"$work/load.log" 2>&1 || fail "the reader built does not load" "$work/load.log"
(cd "$copy" && ./cleanup)
[ ! -e "$copy/src/Makevars" ] && [ ! -e "$copy/src/reader/readerEntry.o" ] ||
  fail "cleanup left src/Makevars or the reader's objects"
echo "configure checks passed"

#!/usr/bin/env bash
# `make configure` in a build folder of its own: silent when cmake succeeds; when a library is
# missing (pkg-config finds none at all here), cmake's own words show, naming it, and make fails.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v make >/dev/null || { echo "SKIP: make is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A make of our own, not a sub-make of the make that runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/no-libraries"
code=0
PKG_CONFIG_LIBDIR=$work/no-libraries make -s -C "$src" configure BUILD="$work/missing" >"$work/out" 2>"$work/err" ||
  code=$?
[ $code -ne 0 ] || fail "make configure succeeded without any library"
grep -q "Package 'libpng'.*not found" "$work/err" || fail "cmake's message naming libpng was not shown: $(tail -n 5 "$work/err")"
grep -q "A required package was not found" "$work/err" || fail "cmake's error was not shown"

make -s -C "$src" configure BUILD="$work/good" >"$work/out" 2>"$work/err" || fail "make configure failed: $(tail -n 5 "$work/err")"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "a successful make configure printed: $(head -n 3 "$work/out" "$work/err")"

[ $failures -eq 0 ] && echo "make configure: silent on success, cmake's error on failure"
exit $((failures > 0))

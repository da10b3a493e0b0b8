#!/usr/bin/env bash
# Cross-builds the engine, jetdb and the engine's tests for 64-bit Windows with
# MinGW-w64 and runs the tests under Wine, headless, in a throw-away Wine prefix.
# Left out there: the peers (mdbtools, mdb-reader under node), whose comparisons
# are reported skipped while the tests' engine checks still run, the kill -9
# crash test, which runs on Linux only, and the growth of a file past 130 MiB,
# which the Linux run covers (the sparse-file tests of large files run on both).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/windows
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DWARNINGS_AS_ERRORS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/wineprefix.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# Console programs need no display; the prefix is made once, before the tests
# start in parallel, and one server stays up for all of them.
wineserver -p
wineboot -i >/dev/null 2>&1
# Now and then Wine fails to start one of many test processes at once (it ends
# at once, with no output); such a test is run again, up to twice. A test that
# really fails fails every time and still fails the run.
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "${CTEST_PARALLEL_LEVEL:-8}" \
  --repeat until-pass:3 -E '^jet_storage\.FileSize\.AccountsGrowPast130MiB$'

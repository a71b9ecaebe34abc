#!/usr/bin/env bash
# Builds and runs every test: the default preset, the address/undefined-behaviour
# sanitizer preset, and the Windows pieces under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

jobs=$(nproc)

run_preset() {
  local preset=$1
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$jobs"
}

run_preset default
run_preset asan

# Thread sanitizer: only the tests of concurrent code (label "tsan"), which
# keeps a third full build out of the run.
echo "== tsan: configure and build the concurrent tests" >&2
# The emulator the tests start is the default build's: it is not what these
# tests check, and compiling it again under the sanitizer costs minutes.
cmake --preset tsan -DQM_EMULATOR_BINARY="$PWD/build/bin/quillmere-emulator" >/dev/null
cmake --build --preset tsan -j "$jobs" --target tsan_tests
echo "== tsan: test" >&2
TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}" ctest --preset tsan -j "$jobs" -L tsan
if [[ -x tools/test_windows.sh ]]; then
  echo "== windows (mingw-w64 + wine)" >&2
  tools/test_windows.sh
fi
echo "all tests passed" >&2

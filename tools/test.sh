#!/usr/bin/env bash
# Builds and runs every test: the default preset, the address/undefined-behaviour
# sanitizer preset, and the Windows pieces under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh

jobs=$(nproc)

run_preset() {
  local preset=$1
  shift
  echo "== $preset: configure and build" >&2
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: test" >&2
  ctest --preset "$preset" -j "$jobs"
}

# The sanitizer builds test the clients, and start the default build's
# emulator: it is not what they check, and compiling it (Beast included)
# under a sanitizer costs minutes. Its own tests run in the default build.
emulator="$PWD/build/bin/quillmere-emulator"
run_preset default
run_preset asan -DQM_EMULATOR_BINARY="$emulator"

# Thread sanitizer: only the tests of concurrent code (label "tsan"), which
# keeps a third full build out of the run.
echo "== tsan: configure and build the concurrent tests" >&2
cmake --preset tsan -DQM_EMULATOR_BINARY="$emulator" >/dev/null
cmake --build --preset tsan -j "$jobs" --target tsan_tests
echo "== tsan: test" >&2
TSAN_OPTIONS="suppressions=$PWD/tools/tsan.supp ${TSAN_OPTIONS:-}" ctest --preset tsan -j "$jobs" -L tsan
if [[ -x tools/test_windows.sh ]]; then
  echo "== windows (mingw-w64 + wine)" >&2
  tools/test_windows.sh
fi
echo "all tests passed" >&2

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
if [[ -x tools/test_windows.sh ]]; then
  echo "== windows (mingw-w64 + wine)" >&2
  tools/test_windows.sh
fi
echo "all tests passed" >&2

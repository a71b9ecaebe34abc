#!/usr/bin/env bash
# Cross-builds Pipewren and the secure user store for Windows with mingw-w64
# into build-mingw/ (the store in build-mingw/secure_store, with the posix
# thread model its scheduler needs) and runs their tests under Wine. Exit
# code: 0 when every test passed.
#   tools/test_windows.sh [ctest arguments...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QM_MINGW_BUILD_DIR:-$root/build-mingw}

wine=$(command -v wine || command -v wine64 || true)
if [[ -z $wine && -x /usr/lib/wine/wine64 ]]; then wine=/usr/lib/wine/wine64; fi
wineserver=$(command -v wineserver || true)
if [[ -z $wineserver && -x /usr/lib/wine/wineserver ]]; then wineserver=/usr/lib/wine/wineserver; fi
if [[ -z $wine ]] || ! command -v x86_64-w64-mingw32-g++ >/dev/null; then
  echo "test_windows: needs mingw-w64 and wine64 (tools/setup.sh installs them)" >&2
  exit 1
fi

# Builds share the machine: one at a time.
locked=()
if command -v flock >/dev/null; then locked=(flock /tmp/qm-build.lock); fi
"${locked[@]}" cmake -S "$root/pipewren" -B "$build" -G Ninja \
  --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"${locked[@]}" cmake --build "$build" -j2
"${locked[@]}" cmake -S "$root/runtime/secure_store" -B "$build/secure_store" -G Ninja \
  --toolchain "$root/cmake/mingw-w64-x86_64-posix.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_WINE_PREFIX="$build/wineprefix" >/dev/null
"${locked[@]}" cmake --build "$build/secure_store" -j2

# A prefix of our own, made before the tests so that none of them pays for
# its first start.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test_windows: making the Wine prefix (once)" >&2
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi

status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
# The store's tests write to this prefix's Credential Manager, nowhere else.
ctest --test-dir "$build/secure_store" --output-on-failure "$@" || status=$?
# Let this prefix's server go before returning, so nothing outlives the run.
if [[ -n $wineserver ]]; then "$wineserver" -w || true; fi
exit "$status"

#!/usr/bin/env bash
# The Windows pieces, cross-built with mingw-w64 and tested under Wine:
#  1. Pipewren (build-mingw/) and the secure user store (build-mingw/secure_store)
#     with their own tests;
#  2. quillmere.exe, the host with every client and bridge that builds for
#     Windows (build-mingw/host/bin), on libraries tools/mingw_deps.sh
#     cross-builds once per machine from Debian's sources;
#  3. on an Xvfb display of its own: the window's tests, then the program as
#     a user meets it at 96 and 144 DPI (size, first frame, screenshot of the
#     painted view, arguments as UTF-8, exit code 0 on close);
#  4. the core, attestation, configuration and sign-in console tests of the
#     Linux build (build/) once more, against `quillmere.exe --console` under
#     Wine talking to the Linux emulator over loopback HTTPS;
#  5. the database's unit tests built for Windows (build-mingw/host), under
#     Wine, the WebSocket's against the Linux emulator over loopback.
# Everything runs in a throwaway Wine prefix; the script ends the Xvfb and
# the Wine server it started, and nothing else. Exit code 0 when every test
# passed.
#   tools/test_windows.sh [ctest arguments for the parts 1, 3 and 5...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QM_MINGW_BUILD_DIR:-$root/build-mingw}
linux_build=${QM_LINUX_BUILD_DIR:-$root/build}

wine=$(command -v wine || command -v wine64 || true)
if [[ -z $wine && -x /usr/lib/wine/wine64 ]]; then wine=/usr/lib/wine/wine64; fi
wineserver=$(command -v wineserver || true)
if [[ -z $wineserver && -x /usr/lib/wine/wineserver ]]; then wineserver=/usr/lib/wine/wineserver; fi
for tool in x86_64-w64-mingw32-g++ Xvfb xwd convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "test_windows: needs $tool (tools/setup.sh installs it)" >&2
    exit 1
  fi
done
if [[ -z $wine ]]; then
  echo "test_windows: needs wine64 (tools/setup.sh installs it)" >&2
  exit 1
fi

# Builds share the machine: one at a time, under the machine's build lock
# (QM_LOCKED=1: the caller holds it already).
locked=()
if [[ -n ${QM_LOCKED:-} ]]; then
  :
elif command -v qlock >/dev/null; then
  locked=(qlock)
elif command -v flock >/dev/null; then
  locked=(flock /tmp/qm-agents.lock)
fi
started=$SECONDS
stamp() { echo "test_windows: $1 ($((SECONDS - started)) s)" >&2; }

# --- 1. Pipewren and the secure user store ---
"${locked[@]}" cmake -S "$root/pipewren" -B "$build" -G Ninja \
  --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
"${locked[@]}" cmake --build "$build" -j2
"${locked[@]}" cmake -S "$root/runtime/secure_store" -B "$build/secure_store" -G Ninja \
  --toolchain "$root/cmake/mingw-w64-x86_64-posix.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQM_WINE_PREFIX="$build/wineprefix" >/dev/null
"${locked[@]}" cmake --build "$build/secure_store" -j2

# --- 2. quillmere.exe ---
deps=$("$root/tools/mingw_deps.sh")
stamp "libraries ready in $deps"
"${locked[@]}" cmake -S "$root" -B "$build/host" -G Ninja \
  --toolchain "$root/cmake/mingw-w64-x86_64-posix.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DQM_MINGW_DEPS="$deps" -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_HOST_TESTS=ON \
  -DQM_BUILD_DATABASE_TESTS=ON >/dev/null
"${locked[@]}" cmake --build "$build/host" -j2 --target quillmere host_win32_test window_probe
host_exe=$build/host/bin/quillmere.exe
probe_exe=$build/host/tests/window_probe.exe
stamp "quillmere.exe built"

# A prefix of our own, made before the tests so that none of them pays for
# its first start. UTF-8 arguments reach Windows programs as what they are
# only under a UTF-8 locale.
export WINEPREFIX=$build/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "test_windows: making the Wine prefix (once)" >&2
  "$wine" wineboot --init >/dev/null 2>&1 || true
fi

xvfb_pid=
cleanup() {
  # Only what this script started: its Xvfb and this prefix's Wine server.
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [[ -n $wineserver ]]; then "$wineserver" -k 2>/dev/null || true; fi
  if [[ -n ${scratch:-} ]]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-windows-XXXXXX")

status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
# The store's tests write to this prefix's Credential Manager, nowhere else.
ctest --test-dir "$build/secure_store" --output-on-failure "$@" || status=$?

# --- 3. The window, on a display of our own ---
# Xvfb picks a free display number and writes it once it accepts clients,
# so nothing has to guess either.
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 300; ++i)); do
  [[ -s $scratch/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
display_number=$(head -1 "$scratch/display" 2>/dev/null || true)
if [[ -z $display_number ]]; then
  echo "test_windows: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$display_number
stamp "Xvfb on $DISPLAY"

# One Wine server for the rest of the run, its desktop made on this display
# before any test window needs to fit on it.
# The server the earlier steps started (making the prefix, the store's
# tests) lingers a few seconds, and a second one cannot start beside it:
# end it first. The prefix is this build's own, so is its server.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p
"$wine" wineboot >/dev/null 2>&1 || true

# The database's tests need the emulator: step 5 runs them.
ctest --test-dir "$build/host" --output-on-failure -LE '^database$' "$@" || status=$?

set_registry() {  # KEY VALUE-NAME DWORD
  "$wine" reg add "$1" /v "$2" /t REG_DWORD /d "$3" /f >/dev/null 2>&1
}

# window_case NAME DPI APPS_USE_LIGHT_THEME X Y WIDTH HEIGHT
# Starts quillmere.exe through the probe with non-ASCII arguments, and checks
# the window's rectangle, that the view painted the client area, the
# arguments the application received and the exit code after closing.
window_case() {
  local name=$1 dpi=$2 light=$3
  local expected="$4 $5 $6 $7"
  local failures=0
  set_registry 'HKCU\Control Panel\Desktop' LogPixels "$dpi"
  set_registry 'HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize' AppsUseLightTheme "$light"
  local report=$scratch/$name.report
  rm -f "$report"
  local -a arguments=(--plain "Grüße aus Köln" "日本語" "😀" "{U+D800}" "")
  coproc probe { QUILLMERE_ENGINE_REPORT=$report "$wine" "$probe_exe" "$host_exe" "${arguments[@]}" 2>"$scratch/$name.err"; }
  local line=
  IFS= read -r -t 180 line <&"${probe[0]}" || true
  line=${line%$'\r'}
  local -a fields
  read -r -a fields <<<"$line"
  if [[ ${fields[0]:-} != window ]]; then
    echo "window $name: no window ($line)" >&2
    cat "$scratch/$name.err" >&2
    return 1
  fi
  local got="${fields[1]} ${fields[2]} ${fields[3]} ${fields[4]}"
  local client_x=${fields[6]} client_y=${fields[7]} client_w=${fields[8]} client_h=${fields[9]}
  if [[ $got != "$expected" ]]; then
    echo "window $name: rectangle $got, expected $expected" >&2
    failures=1
  fi

  # The view fills the client area with its background and text colours.
  xwd -root -silent -display "$DISPLAY" >"$scratch/$name.xwd"
  convert "$scratch/$name.xwd" -crop "${client_w}x${client_h}+${client_x}+${client_y}" +repage \
    "$build/host/window-$name.png"
  local histogram
  histogram=$(convert "$build/host/window-$name.png" -format %c histogram:info:-)
  local background text area=$((client_w * client_h))
  background=$(awk '/#123456/ {gsub(":", "", $1); print $1}' <<<"$histogram")
  text=$(awk 'toupper($0) ~ /#F0C040/ {gsub(":", "", $1); print $1}' <<<"$histogram")
  if (( ${background:-0} * 10 < area * 8 || ${text:-0} < 200 )); then
    echo "window $name: client area not painted by the view (background ${background:-0}, text ${text:-0} of $area pixels)" >&2
    failures=1
  fi

  echo close >&"${probe[1]}"
  local exit_line=
  IFS= read -r -t 120 exit_line <&"${probe[0]}" || true
  exit_line=${exit_line%$'\r'}
  wait "$probe_PID" 2>/dev/null || true
  if [[ $exit_line != "exit 0" ]]; then
    echo "window $name: closing gave '$exit_line', expected 'exit 0'" >&2
    failures=1
  fi

  # What the engine saw: its first frame at the client size, and every
  # argument but the program's, as UTF-8; the lone surrogate as "".
  local expected_report
  expected_report=$(printf '%s\n' "frame 1 ${client_w}x${client_h}" "argument --plain" "argument Grüße aus Köln" \
    "argument 日本語" "argument 😀" "argument " "argument ")
  local first_frame
  first_frame=$(grep -m1 '^frame ' "$report" 2>/dev/null | cut -d' ' -f1-3 || true)
  local seen
  seen=$(printf '%s\n' "$first_frame"; grep '^argument' "$report" 2>/dev/null || true)
  if [[ $seen != "$expected_report" ]]; then
    echo "window $name: the engine saw" >&2
    printf '%s\n' "$seen" >&2
    echo "expected" >&2
    printf '%s\n' "$expected_report" >&2
    failures=1
  fi
  if ((failures == 0)); then echo "window $name: passed ($got, client ${client_w}x${client_h})" >&2; fi
  return "$failures"
}

window_passed=0
window_failed=0
for window_case_args in "dpi96-light 96 1 10 10 1280 720" "dpi144-dark 144 0 15 15 1920 1080"; do
  # shellcheck disable=SC2086
  if window_case $window_case_args; then
    window_passed=$((window_passed + 1))
  else
    window_failed=$((window_failed + 1))
    status=1
  fi
done
set_registry 'HKCU\Control Panel\Desktop' LogPixels 96
echo "windows window checks: $window_passed passed, $window_failed failed" >&2
stamp "window checks done"

# --- 4. The console tests against quillmere.exe --console ---
console_tests='^e2e_console_(core|app_check|remote_config|auth)_test$'
if [[ ! -d $linux_build/tests ]]; then
  "${locked[@]}" cmake --preset default >/dev/null
fi
"${locked[@]}" cmake --build "$linux_build" -j2 --target e2e_console_core_test e2e_console_app_check_test \
  e2e_console_remote_config_test e2e_console_auth_test quillmere-emulator
# The first program of a fresh server is slow to start (Wine's services come
# up with it); a console that reads no input pays for that outside the tests.
timeout 120 "$wine" "$host_exe" --console </dev/null >/dev/null 2>&1 || true
# One at a time: each console points the prefix's application-data folder
# into its test's own folder (tools/windows/console_under_wine.sh).
# Windows keeps its environment as UTF-16, so a variable that is not UTF-8
# cannot reach the program as the bytes it was: that one case stays Linux's.
# The emulator's certificates are RSA here (see emulator/certificates.cc).
# The signed-in user is kept in this prefix's Credential Manager, which the
# sign-in test reads and clears through the store's probe (step 1 built it).
GTEST_FILTER=-ConsoleAppCheckTest.ADebugTokenThatIsNotUtf8FailsTheRequestOnly QUILLMERE_EMULATOR_KEY=rsa \
QM_CONSOLE_COMMAND=$root/tools/windows/console_under_wine.sh QM_WINE=$wine QM_WINDOWS_HOST=$host_exe \
QM_SECURE_STORE_COMMAND=$root/tools/windows/secure_store_under_wine.sh \
QM_SECURE_STORE_PROBE=$build/secure_store/tests/secure_store_probe.exe \
  ctest --test-dir "$linux_build" --output-on-failure -R "$console_tests" || status=$?
stamp "console tests against quillmere.exe done"

# --- 5. The database's tests under Wine ---
# Only what runs there: no benchmarks, no fuzz replays, no crash test (it
# forks). The emulator is a Linux program: one started here serves every
# WebSocket test, which finds it through its readiness line in
# QUILLMERE_EMULATOR_READY (emulator/testing/emulator_process.h), its CA
# file as the Windows path Wine gives the build machine's root (Z:).
database_tests=(database_core_test database_core_randomized_test database_persistence_test
  database_persistent_connection_test database_connection_test)
"${locked[@]}" cmake --build "$build/host" -j2 --target "${database_tests[@]}"
"${locked[@]}" cmake --build "$linux_build" -j2 --target quillmere-emulator
stamp "database tests built"
# Step 4's consoles leave the prefix's local application-data folder (where
# the database keeps its cache) pointing into a test folder that is gone:
# these tests get one of their own.
local_app_data=$WINEPREFIX/drive_c/users/${USER:-root}/AppData/Local
if [[ -L $local_app_data ]]; then
  mkdir -p "$scratch/local-app-data"
  ln -sfn "$scratch/local-app-data" "$local_app_data"
fi
mkdir -p "$scratch/emulator"
coproc database_emulator { exec "$linux_build/bin/quillmere-emulator" --port 0 --ttl 1800 \
  --state-dir "$scratch/emulator" </dev/null 2>"$scratch/emulator.err"; }
emulator_pid=$database_emulator_PID
ready_line=
IFS= read -r -t 120 ready_line <&"${database_emulator[0]}" || true
if [[ $ready_line != "ready "*" ca="* ]]; then
  echo "test_windows: the emulator did not start ($ready_line)" >&2
  cat "$scratch/emulator.err" >&2
  status=1
else
  emulator_ca=${ready_line##* ca=}
  emulator_ca_windows="Z:${emulator_ca//\//\\}"
  QUILLMERE_EMULATOR_READY="${ready_line% ca=*} ca=$emulator_ca_windows" \
    ctest --test-dir "$build/host" --output-on-failure -L '^database$' "$@" || status=$?
fi
kill "$emulator_pid" 2>/dev/null || true
wait "$emulator_pid" 2>/dev/null || true
stamp "database tests under Wine done"

# Let this prefix's server go before returning, so nothing outlives the run.
exit "$status"

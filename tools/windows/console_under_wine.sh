#!/usr/bin/env bash
# Runs quillmere.exe --console under Wine in place of quillmere-console, for
# the console tests (QM_CONSOLE_COMMAND; see tools/test_windows.sh), with the
# arguments the tests pass.
#
# The tests give each console a folder of its own as HOME, where on Linux the
# App data goes. Windows keeps it in the user's local application-data
# folder, so that folder of the throwaway prefix is pointed at one inside
# HOME: tests stay apart, and two consoles of one test share their data as
# on Linux. Tests of one run must therefore go one at a time (ctest -j1).
set -euo pipefail
: "${QM_WINE:?} ${QM_WINDOWS_HOST:?} ${WINEPREFIX:?}"

local_app_data=$WINEPREFIX/drive_c/users/${USER:-root}/AppData/Local
if [[ -n ${HOME:-} && -d $HOME ]]; then
  mkdir -p "$HOME/windows-local-app-data"
  if [[ -d $local_app_data && ! -L $local_app_data ]]; then mv "$local_app_data" "$local_app_data.prefix"; fi
  ln -sfn "$HOME/windows-local-app-data" "$local_app_data"
fi
# libcurl's Schannel matches the server's name only against the DNS names of
# its certificate, never its IP addresses; the emulator's certificate names
# both 127.0.0.1 and localhost, so the Windows program reaches it as
# localhost (still loopback, still verified against the emulator's CA).
arguments=()
for argument in "$@"; do arguments+=("${argument//https:\/\/127.0.0.1:/https://localhost:}"); done
for name in QUILLMERE_EMULATOR QUILLMERE_APP_CHECK_HOST QUILLMERE_REMOTE_CONFIG_HOST QUILLMERE_AUTH_HOST; do
  if [[ -n ${!name:-} ]]; then export "$name=${!name//https:\/\/127.0.0.1:/https://localhost:}"; fi
done
exec "$QM_WINE" "$QM_WINDOWS_HOST" --console "${arguments[@]}"

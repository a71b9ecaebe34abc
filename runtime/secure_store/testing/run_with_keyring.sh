#!/bin/sh
# Runs a command against a GNOME Keyring of its own: a private D-Bus session,
# a keyring daemon serving the Secret Service on it, unlocked with a throwaway
# password, and a home, data, config and runtime folder that exist only for
# this run. Nothing reaches the keyring or the bus of the user who runs it.
#   run_with_keyring.sh PROGRAM [ARGUMENTS...]
# The exit code is the program's.
set -eu

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_with_keyring: $tool is missing (tools/setup.sh installs it)" >&2
    exit 1
  fi
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-keyring.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/data" "$scratch/config" "$scratch/cache" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" \
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
# No display: nothing may start a bus or a prompt of the desktop's.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL || true

status=0
dbus-run-session -- sh -c '
  set -eu
  # The password only unlocks this run'"'"'s keyring; it is never shown.
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d " \n")
  printf %s "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  unset password
  exec "$@"
' run_with_keyring "$@" || status=$?
exit "$status"

#!/usr/bin/env bash
# The main job: installs what is missing, builds, and drives a scripted
# application session through the channel console, printing a transcript.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quillmere-console quillmere-emulator >/dev/null

work=$(mktemp -d)
emulator_pid=
cleanup() {
  if [[ -n $emulator_pid ]]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The local emulator stands in for the cloud services; its first line says
# where it listens and which CA it made.
exec {emulator_out}< <(exec build/bin/quillmere-emulator --port 0 --ttl 120 2>"$work/emulator.log")
emulator_pid=$!
read -r ready <&"$emulator_out" || { echo "demo: the emulator did not start:" >&2; cat "$work/emulator.log" >&2; exit 1; }
https_port=$(sed -n 's/.* https=\([0-9]*\) .*/\1/p' <<<"$ready")
ca_file=${ready##* ca=}
http_port=$(sed -n 's/^ready http=\([0-9]*\) .*/\1/p' <<<"$ready")

# The configuration template the session fetches, set through the emulator's
# control API (bash's own /dev/tcp, so no HTTP client is needed).
template='{"parameters":{"welcome_message":"Hello from the emulator","max_items":"25"}}'
exec {control}<>"/dev/tcp/127.0.0.1/$http_port"
printf 'PUT /control/remote_config/templates/quillmere-demo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "${#template}" "$template" >&"$control"
read -r status_line <&"$control" || true
exec {control}<&-
[[ $status_line == *" 200 "* ]] || { echo "demo: the emulator refused the configuration template: $status_line" >&2; exit 1; }

echo "quillmere demo: the application's messages (>) and the native side's answers, as readable JSON"
echo
# The session runs in a scratch folder so that its state (App data, caches)
# stays out of the user's home, and keeps its signed-in user in a keyring of
# its own on a private session bus (never the user's keyring).
(cd "$work" && HOME="$work" XDG_DATA_HOME="$work/data" \
  "$OLDPWD/runtime/secure_store/testing/run_with_keyring.sh" \
  "$OLDPWD/build/bin/quillmere-console" --json --echo --emulator "https://127.0.0.1:$https_port" \
    --ca-file "$ca_file" <"$OLDPWD/tools/demo/session.txt") 2>"$work/log" |
  sed -e 's/dev\.flutter\.pigeon\.//' -e 's/^> # /\n# /' -e 's/^reply /  < reply /'
echo
echo "(native log lines: $(wc -l <"$work/log"); the last ones:)"
tail -n 5 "$work/log" | sed 's/^/  /'

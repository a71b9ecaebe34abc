#!/usr/bin/env bash
# The main job: installs what is missing, builds, and drives a scripted
# application session through the channel console, printing a transcript.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target quillmere-console >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "quillmere demo: the application's messages (>) and the native side's answers, as readable JSON"
echo
# The session runs in a scratch folder so that its state (App data, caches)
# stays out of the user's home.
(cd "$work" && HOME="$work" XDG_DATA_HOME="$work/data" \
  "$OLDPWD/build/bin/quillmere-console" --json --echo <"$OLDPWD/tools/demo/session.txt") 2>"$work/log" |
  sed -e 's/dev\.flutter\.pigeon\.//' -e 's/^> # /\n# /' -e 's/^reply /  < reply /'
echo
echo "(native log lines: $(wc -l <"$work/log"); the last ones:)"
tail -n 5 "$work/log" | sed 's/^/  /'

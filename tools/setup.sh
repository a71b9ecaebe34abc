#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Safe to run any number of times: packages already present are skipped, so a
# warm machine pays only for one dpkg query.
set -euo pipefail

packages=(
  # tool chain
  build-essential cmake ninja-build pkg-config ccache clang lld mold
  # libraries
  libcurl4-openssl-dev libssl-dev
  libflatbuffers-dev flatbuffers-compiler
  libleveldb-dev libsnappy-dev
  zlib1g-dev libicu-dev libboost-dev
  nlohmann-json3-dev libsimdjson-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # secure user store on Linux: the Secret Service client, and for its tests
  # a keyring daemon on a private session bus
  libsecret-1-dev gnome-keyring dbus dbus-bin
  # Windows pieces: cross compiler and the runtime their tests run under
  g++-mingw-w64-x86-64 wine64
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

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
  # Windows pieces: cross compiler, zlib for it, the runtime their tests run
  # under, and the display, screenshot and image tools of the window tests;
  # dpkg-dev unpacks the Debian sources tools/mingw_deps.sh cross-builds
  g++-mingw-w64-x86-64 libz-mingw-w64-dev wine64
  xvfb x11-apps imagemagick dpkg-dev
)

# tools/mingw_deps.sh cross-builds some libraries from Debian's source
# packages, so apt needs the source indexes of the same suites.
sources_file=/etc/apt/sources.list.d/quillmere-src.sources
need_sources=0
if ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  need_sources=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0 && need_sources == 0)); then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

if ((need_sources)); then
  echo "setup: adding Debian's source indexes ($sources_file)" >&2
  # The same archives and suites as the binary packages, sources only.
  "${sudo_cmd[@]}" tee "$sources_file" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
if ((${#missing[@]} == 0)); then
  "${sudo_cmd[@]}" apt-get update -qq
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

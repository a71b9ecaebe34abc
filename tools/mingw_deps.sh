#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs and Windows does not have,
# from Debian's own source packages (the versions of the Linux -dev packages
# installed here), with the mingw-w64 posix tool chain, as static libraries.
# Each lands in a cache folder named after its package and version, so a
# machine builds each version once; a later run finds it and does nothing.
#
#   tools/mingw_deps.sh            prints the cache folder (the CMake prefix)
#   QM_MINGW_DEPS_DIR=DIR ...      another cache folder
#
# What Windows has is not built here: TLS is Schannel (through libcurl),
# credentials the Credential Manager, zlib comes from Debian's mingw package.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${QM_MINGW_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/mingw-deps}
toolchain=$root/cmake/mingw-w64-x86_64-posix.cmake
mkdir -p "$cache"

# Builds share the machine: one at a time.
locked=()
if command -v qlock >/dev/null; then locked=(qlock); elif command -v flock >/dev/null; then locked=(flock /tmp/qm-agents.lock); fi

# The version of source package $1 that matches the installed binary package $2.
version_of() {
  dpkg-query -W -f='${Version}' "$2" 2>/dev/null || apt-cache showsrc "$1" | sed -n 's/^Version: //p' | head -1
}

# Unpacks source package $1 at version $2 (patches applied) into $3.
unpack_source() {
  local package=$1 version=$2 dest=$3
  rm -rf "$dest" && mkdir -p "$dest"
  (cd "$dest" && apt-get source -qq --only-source "$package=$version" >/dev/null 2>&1) || {
    echo "mingw_deps: apt-get source $package=$version failed (tools/setup.sh adds Debian's source indexes)" >&2
    return 1
  }
  find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1
}

# build_cmake NAME SOURCE-PACKAGE BINARY-PACKAGE [cmake options...]
# Installs into $cache/NAME-VERSION and links $cache/NAME to it.
build_cmake() {
  local name=$1 package=$2 binary=$3
  shift 3
  local version
  version=$(version_of "$package" "$binary")
  local prefix=$cache/$name-$version
  if [[ -f $prefix/.done ]]; then
    ln -sfn "$prefix" "$cache/$name"
    return
  fi
  echo "mingw_deps: building $name $version (once per version)" >&2
  local work
  work=$(mktemp -d "$cache/.work-$name-XXXXXX")
  local src
  src=$(unpack_source "$package" "$version" "$work/src")
  rm -rf "$prefix"
  "${locked[@]}" cmake -S "$src" -B "$work/build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$work/configure.log" 2>&1 ||
    { tail -30 "$work/configure.log" >&2; return 1; }
  "${locked[@]}" cmake --build "$work/build" -j2 --target install >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; return 1; }
  touch "$prefix/.done"
  ln -sfn "$prefix" "$cache/$name"
  rm -rf "$work"
}

# FlatBuffers: the library only; schemas are compiled by Debian's flatc of
# the same version on the build machine.
build_cmake flatbuffers flatbuffers libflatbuffers-dev \
  -DFLATBUFFERS_BUILD_TESTS=OFF -DFLATBUFFERS_BUILD_FLATC=OFF -DFLATBUFFERS_BUILD_FLATHASH=OFF \
  -DFLATBUFFERS_BUILD_FLATLIB=ON -DFLATBUFFERS_INSTALL=ON

# libcurl: http and https only, TLS through Schannel, nothing it would load
# or look up beside them.
build_cmake curl curl libcurl4-openssl-dev \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
  -DCURL_ZLIB=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
  -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_ALTSVC=ON \
  -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_NTLM=ON -DCURL_DISABLE_KERBEROS_AUTH=ON -DCURL_DISABLE_NEGOTIATE_AUTH=ON \
  -DENABLE_UNIX_SOCKETS=OFF

echo "$cache"

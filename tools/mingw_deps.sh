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
# What Windows has is not built here: TLS for HTTPS is Schannel (through
# libcurl), credentials the Credential Manager, zlib comes from Debian's mingw
# package. The database's WebSocket runs TLS through Asio, which speaks
# OpenSSL only: that one is built here, libraries only.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache=${QM_MINGW_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere/mingw-deps}
toolchain=$root/cmake/mingw-w64-x86_64-posix.cmake
mkdir -p "$cache"

# Builds share the machine: one at a time.
locked=()
if command -v qlock >/dev/null; then locked=(qlock); elif command -v flock >/dev/null; then locked=(flock /tmp/qm-agents.lock); fi

# The versions of source package $1 to build, best first: the one of the
# installed binary package $2 (what the Linux build uses), then the others
# the archive lists, newest first (a security update may have replaced the
# installed one, or a mirror may lack one of them).
versions_of() {
  local installed available
  installed=$(dpkg-query -W -f='${Version}' "$2" 2>/dev/null || true)
  available=$(apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
  if [[ -n $installed ]] && grep -qxF "$installed" <<<"$available"; then echo "$installed"; fi
  local version
  # shellcheck disable=SC2086
  for version in $(printf '%s\n' $available | sort -r -V); do
    if [[ $version != "$installed" ]]; then echo "$version"; fi
  done
}

# Unpacks source package $1 at version $2 (patches applied) into $3.
unpack_source() {
  local package=$1 version=$2 dest=$3
  rm -rf "$dest" && mkdir -p "$dest"
  (cd "$dest" && apt-get source -qq --only-source "$package=$version" >/dev/null 2>&1) || return 1
  find "$dest" -mindepth 1 -maxdepth 1 -type d | head -1
}

# prepare NAME SOURCE-PACKAGE BINARY-PACKAGE
# Returns 1 when a version is built already (linking $cache/NAME to it).
# Otherwise unpacks the best version that can be had and sets prefix (its
# install folder $cache/NAME-VERSION), work (a scratch folder) and src.
prepare() {
  local name=$1 package=$2 binary=$3 version
  local -a versions
  mapfile -t versions < <(versions_of "$package" "$binary")
  for version in "${versions[@]}"; do
    if [[ -f $cache/$name-$version/.done ]]; then
      ln -sfn "$cache/$name-$version" "$cache/$name"
      return 1
    fi
  done
  work=$(mktemp -d "$cache/.work-$name-XXXXXX")
  for version in "${versions[@]}"; do
    if src=$(unpack_source "$package" "$version" "$work/src"); then
      echo "mingw_deps: building $name $version (once per version)" >&2
      started=$SECONDS
      prefix=$cache/$name-$version
      rm -rf "$prefix"
      return 0
    fi
  done
  echo "mingw_deps: no source of $package could be had (tools/setup.sh adds Debian's source indexes)" >&2
  exit 1
}

# Marks what prepare began as built and links $cache/NAME to it.
finish() {
  touch "$prefix/.done"
  ln -sfn "$prefix" "$cache/$1"
  rm -rf "$work"
  echo "mingw_deps: $1 built in $((SECONDS - started)) s" >&2
}

# build_cmake NAME SOURCE-PACKAGE BINARY-PACKAGE [cmake options...]
build_cmake() {
  local name=$1 package=$2 binary=$3
  shift 3
  local prefix work src started
  prepare "$name" "$package" "$binary" || return 0
  "${locked[@]}" cmake -S "$src" -B "$work/build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >"$work/configure.log" 2>&1 ||
    { tail -30 "$work/configure.log" >&2; exit 1; }
  "${locked[@]}" cmake --build "$work/build" -j2 --target install >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; exit 1; }
  finish "$name"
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

# LevelDB: the library only; its Windows environment is part of it. No
# Snappy for this tool chain: blocks are stored uncompressed.
build_cmake leveldb leveldb libleveldb-dev \
  -DLEVELDB_BUILD_TESTS=OFF -DLEVELDB_BUILD_BENCHMARKS=OFF -DLEVELDB_INSTALL=ON

# OpenSSL: libcrypto and libssl, static, for TLS 1.2 and 1.3 clients. No
# programs, engines, loadable modules or legacy ciphers, and no configuration
# file read at start-up (nothing outside the program changes its TLS).
build_openssl() {
  local prefix work src started
  prepare openssl openssl libssl-dev || return 0
  (cd "$src" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
    --libdir=lib --openssldir="$prefix/ssl" no-shared no-module no-dso no-engine no-legacy no-tests \
    no-autoload-config no-ui-console no-comp no-ssl3 no-srp no-psk no-srtp no-gost no-idea no-mdc2 no-rc2 \
    no-rc4 no-rc5 no-bf no-cast no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-whirlpool no-md4 \
    no-rmd160 no-cms no-ts no-ocsp no-ct no-dtls no-sctp no-nextprotoneg no-siphash no-scrypt no-cmp \
    no-fips no-padlockeng no-capieng no-afalgeng no-devcryptoeng no-ktls >"$work/configure.log" 2>&1) ||
    { tail -30 "$work/configure.log" >&2; exit 1; }
  "${locked[@]}" make -C "$src" -j2 build_libs >"$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; exit 1; }
  make -C "$src" install_dev >>"$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; exit 1; }
  finish openssl
}
build_openssl

echo "$cache"

#!/usr/bin/env bash
# Prepares a Debian 12 machine (as root) for the Windows builds, 32- and
# 64-bit:
#   - the mingw-w64 i686 and x86_64 cross toolchains,
#   - Wine for 32-bit programs (i386 architecture enabled first) and for
#     64-bit programs,
#   - liblzo2 cross-built as a static library for each architecture from
#     Debian's own lzo2 source package (apt's source download; deb-src
#     entries are added when missing), with the package's licence texts.
# Idempotent: every step checks first and does only what is missing, so a
# second run takes a second or two.
#
# Everything lives outside the repository, in $KORV_WIN_DEPS (default
# /var/cache/korv-win): src/ holds the unpacked Debian source, prefix/ the
# i686 headers and static library, prefix-x86_64/ the x86_64 ones. Each
# prefix also holds share/lzo2/COPYING and share/lzo2/copyright (the
# package's licence and Debian's copyright file) and .lzo2-version (the
# source package's .dsc name). cmake/toolchain-mingw32.cmake and
# cmake/toolchain-mingw64.cmake look there (same variable, same default).
set -euo pipefail

deps="${KORV_WIN_DEPS:-/var/cache/korv-win}"
export DEBIAN_FRONTEND=noninteractive

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

apt_updated=0
apt_update() {
  if ((apt_updated == 0)); then
    apt-get update -qq
    apt_updated=1
  fi
}

# --- toolchains and Wine --------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "== enabling the i386 architecture (for wine32)"
  dpkg --add-architecture i386
  apt_updated=0
fi

want=(g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
      g++-mingw-w64-x86-64 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
      dpkg-dev make wine wine32:i386 wine64)
missing=()
for pkg in "${want[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  apt_update
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- liblzo2 from Debian's source package ---------------------------------------
# prefix and triplet of each architecture
targets=("$deps/prefix:i686-w64-mingw32" "$deps/prefix-x86_64:x86_64-w64-mingw32")

ready() {
  local prefix="$1"
  [[ -f "$prefix/lib/liblzo2.a" && -f "$prefix/include/lzo/lzo1x.h" && -f "$prefix/.lzo2-version" &&
     -f "$prefix/share/lzo2/COPYING" && -f "$prefix/share/lzo2/copyright" ]]
}
all_ready=1
for target in "${targets[@]}"; do
  ready "${target%%:*}" || all_ready=0
done
((all_ready)) && exit 0

# deb-src entries: the same archive, suites and components as the deb entries.
have_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}

source_dir() {
  find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'lzo2-*' 2>/dev/null | head -n 1
}

if [[ -z "$(source_dir)" ]] || ! ls "$deps/src"/lzo2_*.dsc >/dev/null 2>&1; then
  if ! have_deb_src; then
    echo "== adding deb-src entries to the apt sources"
    src=/etc/apt/sources.list.d/debian.sources
    out=/etc/apt/sources.list.d/korv-deb-src.sources
    if [[ -f "$src" ]]; then
      # Copy every stanza of the deb822 file, with its Types line made deb-src.
      sed -E 's/^Types:.*/Types: deb-src/' "$src" > "$out"
    else
      cat > "$out" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    fi
    apt_updated=0
  fi
  echo "== fetching Debian's lzo2 source package"
  mkdir -p "$deps/src"
  apt_update
  rm -rf "$deps/src"/*
  (cd "$deps/src" && apt-get source -qq lzo2 >/dev/null 2>&1 || apt-get source lzo2)
fi
srcdir="$(source_dir)"
[[ -n "$srcdir" ]] || { echo "windows-setup: lzo2 source not unpacked" >&2; exit 1; }
version="$(cd "$deps/src" && ls lzo2_*.dsc | head -n 1)"

for target in "${targets[@]}"; do
  prefix="${target%%:*}"
  triplet="${target#*:}"
  ready "$prefix" && continue
  if [[ ! -f "$prefix/lib/liblzo2.a" || ! -f "$prefix/include/lzo/lzo1x.h" || ! -f "$prefix/.lzo2-version" ]]; then
    echo "== cross-building liblzo2 ($version) for $triplet into $prefix"
    builddir="$deps/lzo2-build-$triplet"
    rm -rf "$builddir" "$prefix"
    mkdir -p "$builddir"
    (
      cd "$builddir"
      "$srcdir/configure" --host="$triplet" --prefix="$prefix" \
          --enable-static --disable-shared CFLAGS="-O2" >/dev/null
      make -j"$(nproc)" src/liblzo2.la >/dev/null
      make install-libLTLIBRARIES install-pkgincludeHEADERS >/dev/null
    )
    rm -f "$prefix"/lib/*.la
    echo "$version" > "$prefix/.lzo2-version"
  fi
  # The licence texts go with every package that holds a DLL linking it.
  mkdir -p "$prefix/share/lzo2"
  cp "$srcdir/COPYING" "$prefix/share/lzo2/COPYING"
  cp "$srcdir/debian/copyright" "$prefix/share/lzo2/copyright"
  echo "== liblzo2 ready: $prefix/lib/liblzo2.a"
done

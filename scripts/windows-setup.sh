#!/usr/bin/env bash
# Prepares a Debian 12 machine (as root) for the 32-bit Windows build:
#   - the mingw-w64 i686 cross toolchain,
#   - Wine for 32-bit programs (i386 architecture enabled first),
#   - liblzo2 cross-built as a static library from Debian's own lzo2 source
#     package (apt's source download; deb-src entries are added when missing).
# Idempotent: every step checks first, so a second run takes a second or two.
#
# The cross-built liblzo2 lives outside the repository, in
#   $KORV_WIN_DEPS (default /var/cache/korv-win): src/ holds the unpacked
#   Debian source, prefix/ the installed headers and static library.
# cmake/toolchain-mingw32.cmake looks there (same variable, same default).
set -euo pipefail

deps="${KORV_WIN_DEPS:-/var/cache/korv-win}"
prefix="$deps/prefix"
triplet=i686-w64-mingw32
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

# --- toolchain and Wine ---------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "== enabling the i386 architecture (for wine32)"
  dpkg --add-architecture i386
  apt_updated=0
fi

want=(g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 dpkg-dev make
      wine wine32:i386)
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
stamp="$prefix/.lzo2-version"
if [[ -f "$prefix/lib/liblzo2.a" && -f "$prefix/include/lzo/lzo1x.h" && -f "$stamp" ]]; then
  exit 0
fi

# deb-src entries: the same archive, suites and components as the deb entries.
have_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null
}
if ! have_deb_src; then
  echo "== adding deb-src entries to the apt sources"
  src=/etc/apt/sources.list.d/debian.sources
  out=/etc/apt/sources.list.d/korv-deb-src.sources
  if [[ -f "$src" ]]; then
    # Copy every stanza of the deb822 file, with its Types line made deb-src.
    sed -E 's/^Types:.*/Types: deb-src/' "$src" > "$out"
  else
    cat > "$out" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  apt_updated=0
fi

echo "== fetching Debian's lzo2 source package"
mkdir -p "$deps/src"
apt_update
rm -rf "$deps/src"/*
(cd "$deps/src" && apt-get source -qq lzo2 >/dev/null 2>&1 || apt-get source lzo2)
srcdir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name 'lzo2-*' | head -n 1)"
[[ -n "$srcdir" ]] || { echo "windows-setup: lzo2 source not unpacked" >&2; exit 1; }
version="$(cd "$deps/src" && ls lzo2_*.dsc | head -n 1)"

echo "== cross-building liblzo2 ($version) into $prefix"
builddir="$deps/lzo2-build"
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
echo "$version" > "$stamp"
echo "== liblzo2 ready: $prefix/lib/liblzo2.a"

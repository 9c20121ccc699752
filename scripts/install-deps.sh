#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need
# (scripts/packages.txt), and the Windows cross toolchain with Wine when
# scripts/windows-setup.sh is present. Idempotent: installs only what is
# missing and is quick when everything is there.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < "$here/packages.txt"

if ((${#missing[@]})); then
  echo "== installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [[ -x "$here/windows-setup.sh" && "${KORV_SKIP_WINDOWS:-0}" != 1 ]]; then
  "$here/windows-setup.sh"
fi

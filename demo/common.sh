# Sourced by the demo scripts: the built programs, a throw-away work folder
# with a key folder path inside it, the current key year, and fail().
rbhost="$BUILD/host/rbhost"
keymaker="$BUILD/tools/korv-keymaker"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
keys="$work/cabinet/"  # the key folder, as callers pass it: with its separator
year="$(date +%Y)"     # keys of the current (local) year
ext=$((year - 1900))

fail() {
  echo "DEMO FAILED: $*" >&2
  exit 1
}

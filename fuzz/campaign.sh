#!/usr/bin/env bash
# Long fuzz campaign: builds every libFuzzer harness with clang (ASan + UBSan)
# and runs each one for a given time, at most FUZZ_JOBS (default 6) at once.
#
#   fuzz/campaign.sh [SECONDS] [HARNESS ...]
#
# SECONDS per harness comes from the first argument, else FUZZ_SECONDS, else
# 600. HARNESS names (e.g. hprim_fuzz) restrict the run; default: every
# fuzz/*_fuzz.cpp.
#
# Corpora live under fuzz/corpus/<name>/: new units found by the run are
# merged in with -merge=1, so only units that add coverage are kept. Any
# crash, leak, timeout or out-of-memory input is copied to
# fuzz/regressions/<name>/, where the reliability tests replay it through the
# same harness entry under ctest; after a crash the harness is restarted for
# the rest of its time. One input is kept per fault (same stack in the
# project's sources); a harness that hits a known fault three times in a
# row stops early. A table of executions, time and crashes per harness
# is printed at the end (and kept in build-fuzz-campaign/report.txt).
# Exit status 1 when any harness crashed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"
seconds="${1:-${FUZZ_SECONDS:-600}}"
[[ $# -gt 0 ]] && shift
jobs="${FUZZ_JOBS:-6}"
build="${FUZZ_BUILD_DIR:-build-fuzz-campaign}"
shopt -s nullglob

harnesses=()
if (($# > 0)); then
  for n in "$@"; do
    n="${n%.cpp}"
    [[ -f "fuzz/$n.cpp" ]] || { echo "no harness fuzz/$n.cpp" >&2; exit 2; }
    harnesses+=("$n")
  done
else
  for h in fuzz/*_fuzz.cpp; do harnesses+=("$(basename "$h" .cpp)"); done
fi
if ((${#harnesses[@]} == 0)); then
  echo "no fuzz harnesses"
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORV_BUILD_FUZZ=ON -DKORV_SANITIZE=ON -DKORV_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j "${FUZZ_BUILD_JOBS:-8}" "${harnesses[@]}"

results="$build/campaign-results"
rm -rf "$results"
mkdir -p "$results" "$build/campaign-logs"

# What identifies a fault: its first three stack frames in the project's own
# sources (function, file and line), else the sanitizer's summary line.
signature() {
  local sig
  sig=$(grep -E '^ +#[0-9]+ ' "$1" | grep -F " $root/" | grep -vF "$root/$build/" |
        sed -E 's/^ *#[0-9]+ 0x[0-9a-f]+ in //; s/(:[0-9]+):[0-9]+$/\1/' | head -3 | tr '\n' ';' || true)
  [[ -n "$sig" ]] || sig=$(grep -m1 '^SUMMARY:' "$1" || echo unknown)
  echo "$sig"
}

# One harness: runs until its time is used, restarting after each crash,
# then merges the new units into the corpus. Writes
# "<name> <executions> <seconds> <crashes> <corpus units>" to its result file.
run_one() {
  local name="$1" bin="$root/$build/fuzz/$1"
  local corpus="$root/fuzz/corpus/$name" regress="$root/fuzz/regressions/$name"
  local work
  work="$(mktemp -d "${TMPDIR:-/tmp}/korv-campaign-$name-XXXXXX")"
  mkdir -p "$corpus" "$work/new" "$work/artifacts"
  local start now left execs=0 crashes=0 round=0 repeats=0
  start=$(date +%s)
  while :; do
    now=$(date +%s)
    left=$((seconds - (now - start)))
    ((left > 0)) || break
    round=$((round + 1))
    ((round <= 50)) || break
    local log="$work/log.$round"
    # Reads the corpus, writes new units into $work/new only.
    if (cd "$work" && ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$bin" -max_total_time="$left" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$work/artifacts/" "$work/new" "$corpus" >"$log" 2>&1); then
      :
    fi
    local e
    e=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
    execs=$((execs + ${e:-0}))
    local found=0
    rm -f "$work"/artifacts/slow-unit-*
    for a in "$work"/artifacts/{crash,leak,timeout,oom}-*; do
      found=1
      local kind sig sum
      kind=$(basename "$a" | cut -d- -f1)
      sig="$kind $(signature "$log")"
      if grep -qxF "$sig" "$work/signatures" 2>/dev/null; then
        repeats=$((repeats + 1))  # the same fault again: not kept twice
      else
        echo "$sig" >>"$work/signatures"
        repeats=0
        mkdir -p "$regress"
        sum=$(sha1sum "$a" | cut -c1-16)
        cp "$a" "$regress/$kind-$sum"
        cp "$log" "$root/$build/campaign-logs/$name-$kind-$sum.log"
        crashes=$((crashes + 1))
        echo "CRASH $name: $regress/$kind-$sum ($sig)" >&2
      fi
      rm -f "$a"
    done
    if ((repeats >= 3)); then
      echo "$name: the same fault keeps coming back; stopped after $round runs" >&2
      break
    fi
    # A run that ended early without an artifact (e.g. a startup failure)
    # would loop: stop instead.
    if ((found == 0)); then
      now=$(date +%s)
      if ((seconds - (now - start) > 5)); then
        echo "$name stopped early without an artifact, see $log" >&2
        tail -20 "$log" >&2
      fi
      break
    fi
  done
  local elapsed=$(($(date +%s) - start))
  # Merge: only units that add coverage go into the kept corpus.
  (cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$bin" -merge=1 -timeout=25 -rss_limit_mb=2048 \
      "$corpus" "$work/new" >"$work/merge.log" 2>&1) || echo "$name: merge failed, see $work/merge.log" >&2
  local units
  units=$(find "$corpus" -type f | wc -l)
  echo "$name $execs $elapsed $crashes $units" >"$results/$name"
  if ((crashes == 0)); then rm -rf "$work"; fi
}

pids=()
for name in "${harnesses[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do sleep 2; done
  echo "fuzzing $name for ${seconds}s"
  run_one "$name" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

status=0
{
  printf '%-26s %14s %8s %8s %8s\n' harness executions seconds faults corpus
  for name in "${harnesses[@]}"; do
    if [[ -f "$results/$name" ]]; then
      read -r n e s c u <"$results/$name"
      printf '%-26s %14s %8s %8s %8s\n' "$n" "$e" "$s" "$c" "$u"
      ((c == 0)) || status=1
    else
      printf '%-26s %14s\n' "$name" "no result"
      status=1
    fi
  done
} | tee "$build/report.txt"
exit $status

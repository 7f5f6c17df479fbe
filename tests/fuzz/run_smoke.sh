#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset) and runs each one for a short while on a copy of its
# seeds. Fails when a target crashes, hangs on one input (-timeout), breaks one of its
# properties or leaves a file in its temporary folder; the input that did it is kept in
# build/fuzz/artifacts/<target>/.
#   FUZZ_SECONDS  time per target (default 15)
#   FUZZ_TARGETS  the targets to run (default: every target of tests/fuzz/seeds.txt)
set -euo pipefail
cd "$(dirname "$0")/../.."
source tests/fuzz/fuzz_targets.sh

seconds="${FUZZ_SECONDS:-15}"
build=build/fuzz

read -ra targets <<<"${FUZZ_TARGETS:-$(fuzz_targets | tr '\n' ' ')}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

work=$(mktemp -d /tmp/gw-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

# Runs one target on a copy of its seeds; its report goes to $work/<target>/report, and the
# file $work/<target>/failed marks a finding.
fuzz_one() {
  local target="$1"
  local corpus="$work/$target/corpus" tmp="$work/$target/tmp"
  local artifacts="$PWD/$build/artifacts/$target" report="$work/$target/report"
  mkdir -p "$corpus" "$tmp" "$artifacts"
  local n=0 file
  while read -r file; do
    n=$((n + 1))
    cp "$file" "$corpus/seed-$n"
  done < <(fuzz_seed_files "$target")
  local options=(-max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts/")
  local dict
  dict=$(fuzz_dictionary "$target")
  [ -n "$dict" ] && options+=(-dict="$dict")
  local log="$work/$target/log" status=0
  TMPDIR="$tmp" "$build/tests/fuzz/$target" "${options[@]}" "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    { tail -n 60 "$log"; echo "FAILED $target (exit $status); the input is in $artifacts/"; } >"$report"
    touch "$work/$target/failed"
  elif [ -n "$(ls -A "$tmp")" ]; then
    { echo "FAILED $target: left files behind:"; ls -laR "$tmp"; } >"$report"
    touch "$work/$target/failed"
  else
    echo "$target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log"), $n seeds," \
      "corpus $(find "$corpus" -type f | wc -l) inputs" >"$report"
  fi
}

# One target per core at a time: each fuzzes on one thread, so the smoke takes its time per
# target only about (targets / cores) times.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait
failed=()
for target in "${targets[@]}"; do
  cat "$work/$target/report"
  [ -e "$work/$target/failed" ] && failed+=("$target")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz smoke failed: ${failed[*]}"
  exit 1
fi
echo "fuzz smoke: ${#targets[@]} targets ran ${seconds} s each without a finding"

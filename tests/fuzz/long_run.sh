#!/usr/bin/env bash
# Long fuzz runs: each target for a fixed amount of processor time, from its corpus folder and
# seeds with its dictionary (tests/fuzz/seeds.txt), two at a time under `nice -n 19`, then its
# grown corpus merged (-merge=1) into a fresh folder; later the merged corpora and a row per
# run are taken into the repository.
#
#   tests/fuzz/long_run.sh start [TARGET...]    builds the fuzz preset, copies the targets, this
#                                               script and their inputs into the run folder and
#                                               runs them there, detached (default: every target
#                                               of seeds.txt)
#   tests/fuzz/long_run.sh status               what each run of the run folder is doing
#   tests/fuzz/long_run.sh collect [TARGET...]  copies each finished run's merged corpus into
#                                               tests/fuzz/corpus/<target>/ and adds its row to
#                                               tests/fuzz/long-runs.md (default: every finished
#                                               run not collected yet)
#
#   FUZZ_LONG_DIR      the run folder, outside the repository (default: ../fuzz-long beside it);
#                      one folder per target holds its log, corpus, merged corpus and findings
#   FUZZ_CPU_MINUTES   processor time per target (default 30). The machine is shared, so the
#                      fuzzer's own CPU time is watched, not the clock: at the limit it gets
#                      SIGINT and prints its final statistics (-print_final_stats=1)
#   FUZZ_JOBS          targets at a time (default 2)
#
# A finding (a crash, a broken property, a hang beyond -timeout, memory beyond -rss_limit_mb)
# ends that target's run early; its input is kept in <target>/findings/ and named in the row.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cpu_minutes="${FUZZ_CPU_MINUTES:-30}"
jobs="${FUZZ_JOBS:-2}"
fuzz_options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)

# ---- in the repository: start and collect ----

repository_root() {
  cd "$here/../.." && pwd
}

run_folder() {
  if [ -n "${FUZZ_LONG_DIR:-}" ]; then
    echo "$FUZZ_LONG_DIR"
  else
    echo "$(cd "$(repository_root)/.." && pwd)/fuzz-long"
  fi
}

runner_alive() {
  local pid
  pid=$(cat "$1/runner.pid" 2>/dev/null) || return 1
  kill -0 "$pid" 2>/dev/null
}

# Copies one target's program, dictionary and inputs into <run>/<target>/.
prepare_target() {
  local run="$1" target="$2"
  local dir="$run/$target"
  rm -rf "$dir"
  mkdir -p "$dir/start" "$dir/findings"
  cp build/fuzz/tests/fuzz/"$target" "$dir/$target"
  local dict
  dict=$(fuzz_dictionary "$target")
  [ -n "$dict" ] && cp "$dict" "$dir/$target.dict"
  local n=0 file
  while read -r file; do
    n=$((n + 1))
    cp "$file" "$dir/start/$n-$(basename "$file")"
  done < <(fuzz_seed_files "$target")
  echo $((cpu_minutes * 60)) >"$dir/cpu_limit"
  git describe --always --dirty >"$dir/commit"
  echo waiting >"$dir/state"
}

start() {
  cd "$(repository_root)"
  source tests/fuzz/fuzz_targets.sh
  local run targets
  run=$(run_folder)
  if runner_alive "$run"; then
    echo "runs are still going in $run (tests/fuzz/long_run.sh status)" >&2
    exit 1
  fi
  if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < <(fuzz_targets); fi
  cmake --preset fuzz >/dev/null
  nice -n 19 cmake --build --preset fuzz
  mkdir -p "$run"
  rm -f "$run/finished" "$run/batch"
  touch "$run/targets"
  local target
  for target in "${targets[@]}"; do
    prepare_target "$run" "$target"
    echo "$target" >>"$run/batch"
    grep -qx "$target" "$run/targets" || echo "$target" >>"$run/targets"
  done
  # The runner is a copy, so that an edit or a checkout of the repository cannot change the
  # script under the running shell.
  cp "$here/long_run.sh" "$run/long_run.sh"
  FUZZ_CPU_MINUTES="$cpu_minutes" FUZZ_JOBS="$jobs" \
    setsid nohup nice -n 19 "$run/long_run.sh" _run "$run" >"$run/runner.log" 2>&1 </dev/null &
  echo $! >"$run/runner.pid"
  echo "started ${#targets[@]} targets, $cpu_minutes CPU minutes each, $jobs at a time, in $run"
  echo "  progress: tests/fuzz/long_run.sh status   (all done when $run/finished exists)"
  echo "  then:     tests/fuzz/long_run.sh collect"
}

# The file names of libFuzzer's corpus entries: the SHA-1 of their bytes.
is_sha1_name() {
  [[ "$1" =~ ^[0-9a-f]{40}$ ]]
}

# Replaces the machine-named files of the target's corpus folder by the merged corpus. Files of
# other names are hand-made seeds (findings among them) and stay; merged entries that repeat a
# hand-made seed or a seed listed in seeds.txt are left out.
take_corpus() {
  local dir="$1" target="$2"
  local corpus="tests/fuzz/corpus/$target"
  mkdir -p "$corpus"
  local file name
  for file in "$corpus"/*; do
    [ -f "$file" ] && is_sha1_name "$(basename "$file")" && rm "$file"
  done
  local known
  known=$(fuzz_seed_files "$target" | xargs -r sha1sum | cut -d' ' -f1)
  for file in "$dir/merged"/*; do
    [ -f "$file" ] || continue
    name=$(basename "$file")
    grep -qx "$name" <<<"$known" || cp "$file" "$corpus/$name"
  done
}

collect() {
  cd "$(repository_root)"
  source tests/fuzz/fuzz_targets.sh
  local run targets target
  run=$(run_folder)
  if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets < <(cat "$run/targets"); fi
  local table=tests/fuzz/long-runs.md
  [ -e "$table" ] || cat >"$table" <<'EOF'
# Long fuzz runs

One row per run of `tests/fuzz/long_run.sh` (see README, "Fuzzing"), added by its `collect`:
when it ended, the commit it ran, the CPU hours it had, the inputs it executed, the inputs of its
corpus at the start (corpus folder and seeds), before the merge and after it (then kept in
`tests/fuzz/corpus/<target>/`), and what it found.

| ended (UTC) | commit | target | CPU hours | executions | corpus at start | before merge | after merge | findings |
|---|---|---|---|---|---|---|---|---|
EOF
  for target in "${targets[@]}"; do
    local dir="$run/$target"
    if [ "$(cat "$dir/state" 2>/dev/null)" != "done" ]; then
      echo "$target: not finished ($(cat "$dir/state" 2>/dev/null || echo "no run")), left out"
      continue
    fi
    [ -e "$dir/collected" ] && [ $# -eq 0 ] && continue
    value() { sed -n "s/^$1=//p" "$dir/summary"; }
    take_corpus "$dir" "$target"
    printf '| %s | %s | %s | %.2f | %s | %s | %s | %s (%s bytes) | %s |\n' \
      "$(value ended)" "$(value commit)" "\`$target\`" \
      "$(awk "BEGIN { print $(value cpu_seconds) / 3600 }")" "$(value executions)" \
      "$(value start_inputs)" "$(value grown_inputs)" "$(value merged_inputs)" \
      "$(value merged_bytes)" "$(value findings)" >>"$table"
    touch "$dir/collected"
    echo "$target: $(value merged_inputs) inputs ($(value merged_bytes) bytes) into" \
      "tests/fuzz/corpus/$target/"
  done
}

status() {
  local run
  run=$(run_folder)
  [ -e "$run/targets" ] || { echo "no runs in $run"; exit 0; }
  local target dir state pid cpu
  while read -r target; do
    dir="$run/$target"
    state=$(cat "$dir/state")
    if [ "$state" = fuzzing ] && pid=$(cat "$dir/pid" 2>/dev/null) && cpu=$(cpu_seconds "$pid"); then
      state="fuzzing, $cpu of $(cat "$dir/cpu_limit") CPU seconds"
    fi
    [ -e "$dir/collected" ] && state="$state, collected"
    printf '%-24s %s\n' "$target" "$state"
  done <"$run/targets"
  if [ -e "$run/finished" ]; then
    echo "all finished $(cat "$run/finished")"
  elif runner_alive "$run"; then
    echo "running (runner $(cat "$run/runner.pid"), log $run/runner.log)"
  else
    echo "stopped before the end: see $run/runner.log"
  fi
}

# ---- in the run folder: the runner ----

# The processor time (user and system, all threads) of a live process, in whole seconds.
cpu_seconds() {
  local fields
  fields=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  fields=${fields##*) }  # the command name may hold blanks
  read -ra fields <<<"$fields"
  echo $(((fields[11] + fields[12]) / $(getconf CLK_TCK)))
}

stat_value() {
  sed -n "s/^stat::$1: *\([0-9]*\).*/\1/p" "$2" | tail -n 1
}

# Fuzzes one target until its CPU time reaches the limit, then merges its corpus.
run_target() {
  local run="$1" target="$2"
  local dir="$run/$target"
  cd "$dir"
  rm -rf corpus merged && mkdir corpus merged
  cp start/* corpus/ 2>/dev/null || true
  local start_inputs started scratch
  start_inputs=$(find corpus -type f | wc -l)
  started=$(date -u +%Y-%m-%dT%H:%MZ)
  # The target's own working files (tmpfs when there is one: they are rewritten per input).
  scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "$dir")/gw-fuzz-$target-XXXXXX")
  # Every path absolute: most targets change their working directory.
  local options=("${fuzz_options[@]}" -artifact_prefix="$dir/findings/")
  [ -e "$target.dict" ] && options+=(-dict="$dir/$target.dict")
  echo fuzzing >state
  TMPDIR="$scratch" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$dir/$target" "${options[@]}" "$dir/corpus" >fuzz.log 2>&1 &
  local pid=$! cpu=0 status=0 now
  echo "$pid" >pid
  # The CPU time as last seen: after an early end up to one interval short.
  while kill -0 "$pid" 2>/dev/null; do
    now=$(cpu_seconds "$pid") || break
    cpu=$now
    if [ "$cpu" -ge "$(cat cpu_limit)" ]; then
      kill -INT "$pid"
      break
    fi
    sleep 15
  done
  wait "$pid" || status=$?
  rm -rf "$scratch"
  # libFuzzer exits with 72 after SIGINT; anything else ended the run with a finding.
  local findings="none"
  if [ "$status" -ne 72 ]; then
    findings="exit $status: $(find findings -type f -printf '%f ')"
    [ -z "$(ls -A findings)" ] && findings="$findings$(grep -E '^(ERROR|==[0-9]+==)' fuzz.log | tail -n 1)"
  fi
  echo merging >state
  scratch=$(mktemp -d "$( [ -w /dev/shm ] && echo /dev/shm || echo "$dir")/gw-fuzz-$target-XXXXXX")
  TMPDIR="$scratch" "$dir/$target" -merge=1 "${fuzz_options[@]}" "$dir/merged" "$dir/corpus" \
    >merge.log 2>&1 ||
    findings="$findings; the merge failed (merge.log)"
  rm -rf "$scratch"
  cat >summary <<EOF
target=$target
commit=$(cat commit)
started=$started
ended=$(date -u +%Y-%m-%dT%H:%MZ)
cpu_seconds=$cpu
executions=$(stat_value number_of_executed_units fuzz.log)
start_inputs=$start_inputs
grown_inputs=$(find corpus -type f | wc -l)
merged_inputs=$(find merged -type f | wc -l)
merged_bytes=$(find merged -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
findings=$findings
EOF
  echo "done" >state
}

runner() {
  local run="$1" running=0 target
  # The runner has a session of its own, and where the kernel groups processes by session
  # (autogroup), `nice` weighs a process only against its own session: the whole group is niced
  # too, so that the fuzzers leave the cores to other work.
  if [ -w /proc/self/autogroup ]; then echo 19 >/proc/self/autogroup 2>/dev/null || true; fi
  while read -r target; do
    if [ "$running" -ge "$jobs" ]; then
      wait -n || true
      running=$((running - 1))
    fi
    (run_target "$run" "$target") &
    running=$((running + 1))
  done <"$run/batch"
  wait
  date -u +%Y-%m-%dT%H:%MZ >"$run/finished"
}

case "${1:-}" in
  start) shift && start "$@" ;;
  status) status ;;
  collect) shift && collect "$@" ;;
  _run) runner "$2" ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests, and runs every test: the release build
# (checked to need nothing beyond what run.sh installs), run.sh's sample job and jobs killed at
# random moments, the debug build, clang-tidy on the debug build's sources, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (leaks included), in both builds the replay of
# each fuzz target's corpus and seeds, and a short run of each fuzz target. Each stage prints how
# long it took.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

timed() {
  local name="$1" start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

# On a fresh machine the browser (chromium) is most of this stage's time.
timed "missing packages installed" ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_locale de_DE.UTF-8
export QT_QPA_PLATFORM=offscreen

release_build() {
  cmake --preset release >/dev/null
  cmake --build --preset release
  scripts/check_release_deps.py . build/release
}

sample_job() {
  ./run.sh | tee build/sample-run.log
  grep -qx "Import successful" build/sample-run.log
}

# Jobs killed at 12 moments (10 of the batch, 2 of the window) on the release build's programs;
# bench/kill.sh runs the full 70. Exit code 77: this machine cannot run it (no real extract).
kill_test() {
  tests/shell/kill_test.py --build build/release --batch-moments 10 --window-moments 2 ||
    [ $? -eq 77 ]
}

# The tests of a build but the fuzz replays (label fuzz-replay), which are a stage of their own.
dev_tests() {
  cmake --preset dev >/dev/null
  cmake --build --preset dev
  ctest --preset dev -j "$(nproc)" -LE fuzz-replay
}

asan_tests() {
  cmake --preset asan >/dev/null
  cmake --build --preset asan
  ctest --preset asan -j "$(nproc)" -LE fuzz-replay
}

timed "release build and its dependencies" release_build
timed "sample job" sample_job
timed "killed jobs" kill_test
timed "dev build and tests" dev_tests
timed "dev fuzz replay" ctest --preset dev -j "$(nproc)" -L fuzz-replay
timed "clang-tidy" scripts/run_clang_tidy.sh
timed "asan build and tests" asan_tests
timed "asan fuzz replay" ctest --preset asan -j "$(nproc)" -L fuzz-replay
timed "fuzz smoke" tests/fuzz/run_smoke.sh
timed "Debian package" scripts/check_package.sh

#!/usr/bin/env bash
# Jobs killed at any moment, in full: 60 moments of a batch job and 10 of the window program on
# Liechtenstein x 20, each followed by the checks of tests/shell/kill_test.py (CI runs 12 of
# them in test.sh). Needs the release build. Options go to the script, e.g. --seed 7 or --keep.
#   bench/kill.sh [OPTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen
exec nice tests/shell/kill_test.py --build build/release --batch-moments 60 --window-moments 10 "$@"

#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy on every source file of the dev build (the
# programs, the tests, the fuzz targets and the benchmarks), one process per core, and fails on
# any finding. Reads build/dev/compile_commands.json, so the dev build must be configured first.
# Generated files (under build/) are skipped; findings in headers are reported only for the
# project's own folders. Extra arguments go to every clang-tidy call (e.g. --fix, --checks=...).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
database=build/dev/compile_commands.json
if [ ! -f "$database" ]; then
  echo "$database is missing: configure the dev build first (cmake --preset dev)." >&2
  exit 1
fi

# A file built into several programs appears once per program; checking it once is enough.
mapfile -t files < <(/usr/bin/python3 - "$database" "$root" <<'EOF'
import json, sys
database, root = sys.argv[1], sys.argv[2] + "/"
seen = set()
for entry in json.load(open(database)):
    path = entry["file"]
    if path.startswith(root) and not path.startswith(root + "build/") and path not in seen:
        seen.add(path)
        print(path)
EOF
)

# The build uses g++; clang does not know some of its warning options.
tidy_args=(
  -p build/dev --quiet --warnings-as-errors='*'
  "--header-filter=^$root/(acquire|bench|import|package|platform|shell|tests)/"
  --extra-arg=-Wno-unknown-warning-option "$@"
)

# Each file's findings are printed together, after its run, so that parallel runs do not mix.
echo "clang-tidy: ${#files[@]} files"
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c \
  'output=$("$@" 2>&1) || { printf "%s\n" "$output"; exit 1; }' check clang-tidy-14 "${tidy_args[@]}"; then
  echo "clang-tidy found problems (see above)." >&2
  exit 1
fi

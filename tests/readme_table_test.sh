#!/usr/bin/env bash
# Every row of the README's table "What happens when ..." names in its last column, in
# backquotes, the tests that back it. Each name must belong to a test that CTest knows: the
# whole name, or a part of one between its separators "/" and "." (a row of a test table such
# as `input_missing_at_go`, a test such as `SettingsTest.FailedOpenKeepsTheOldFile`).
# Usage: readme_table_test.sh README.md CTEST_COMMAND BUILD_DIR
set -euo pipefail
readme=$1
ctest=$2
build=$3

tests=$("$ctest" --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: \([^ ]*\).*/\1/p')
if [ -z "$tests" ]; then
  echo "CTest lists no tests in $build"
  exit 1
fi

# The table's rows, without its header and the line under it.
rows=$(awk '/^## What happens when/ { inside = 1; next }
            inside && /^## / { exit }
            inside && /^\|/ { print }' "$readme" | tail -n +3)
if [ -z "$rows" ]; then
  echo "$readme has no table under \"## What happens when ...\""
  exit 1
fi

# True when the name is a test's whole name or a part of it between separators.
names_a_test() {
  awk -v tag="$1" 'BEGIN { tag = "/" tag "/"; gsub(/\./, "/", tag) }
                   { name = "/" $0 "/"; gsub(/\./, "/", name); if (index(name, tag)) found = 1 }
                   END { exit !found }' <<<"$tests"
}

failed=0
while IFS= read -r row; do
  last_cell=$(sed 's/|[[:space:]]*$//; s/.*|//' <<<"$row")
  names=$(grep -o '`[^`]*`' <<<"$last_cell" | tr -d '`' || true)
  if [ -z "$names" ]; then
    echo "no test named in the row: $row"
    failed=1
    continue
  fi
  while IFS= read -r name; do
    if ! names_a_test "$name"; then
      echo "no test \"$name\" (row: ${row:0:70}...)"
      failed=1
    fi
  done <<<"$names"
done <<<"$rows"
if [ "$failed" -eq 0 ]; then
  echo "every row of the table names tests that exist ($(wc -l <<<"$rows") rows)"
fi
exit "$failed"

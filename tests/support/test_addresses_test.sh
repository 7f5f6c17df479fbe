#!/usr/bin/env bash
# The table of test addresses (tests/support/test_addresses.h) names each loopback address once,
# and no test, test server or script spells a 127.0.x.y address of its own: CTest runs tests in
# parallel, and two servers on one address and port would make them fail at random. 127.0.0.1
# (kLoopback) stays allowed: servers there bind an ephemeral port.
# Usage: test_addresses_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
table=tests/support/test_addresses.h
failed=0

duplicates=$(grep -o '"127\.0\.[0-9]*\.[0-9]*"' "$table" | sort | uniq -d)
if [ -n "$duplicates" ]; then
  echo "$table names these addresses more than once:" $duplicates
  failed=1
fi

strays=$(grep -rnoIE '127\.0\.[0-9]+\.[0-9]+' tests scripts bench test.sh run.sh .ci \
           --exclude-dir=corpus | grep -v "^$table:" | grep -v ':127\.0\.0\.1$' || true)
if [ -n "$strays" ]; then
  echo "Addresses outside $table (add them there and use the constant):"
  echo "$strays"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "$(grep -c '"127\.0\.' "$table") addresses, each once; no others in the tests"
exit "$failed"

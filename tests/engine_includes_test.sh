#!/bin/sh
# The engine (acquire/, import/, package/) includes of the shell only shell/job.h: a file that
# includes any other shell header is named and the test fails.
# Usage: engine_includes_test.sh SOURCE_DIR
cd "$1" || exit 2
found=$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](\.\./)*shell/' \
  acquire/* import/* package/* | grep -vE '[<"](\.\./)*shell/job\.h[>"]')
if [ -n "$found" ]; then
  echo "the engine includes shell headers other than shell/job.h:"
  echo "$found"
  exit 1
fi
echo "acquire/, import/ and package/ include of the shell only shell/job.h"

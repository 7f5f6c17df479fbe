#!/bin/sh
# The engine folders (acquire/, import/, package/) include of the shell only shell/job.h, and
# none of them includes a header of another engine folder: what two of them share lives in
# platform/ or shell/job.h. An include is found quoted or in angle brackets, with or without
# "../" before the folder. A file that breaks a rule is named and the test fails.
# Usage: engine_includes_test.sh SOURCE_DIR
#        engine_includes_test.sh --self-test SOURCE_DIR   (planted includes must fail the check)
set -u

# The include lines of the engine's files: "file:line:text".
engine_includes() {
  grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' acquire/* import/* package/*
}

check() {
  cd "$1" || exit 2
  status=0
  found=$(engine_includes | grep -E '[<"](\.\./)*shell/' | grep -vE '[<"](\.\./)*shell/job\.h[>"]')
  if [ -n "$found" ]; then
    echo "the engine includes shell headers other than shell/job.h:"
    echo "$found"
    status=1
  fi
  for folder in acquire import package; do
    found=$(engine_includes | grep -E "^$folder/" |
      grep -E '[<"](\.\./)*(acquire|import|package)/' | grep -vE "[<\"](\\.\\./)*$folder/")
    if [ -n "$found" ]; then
      echo "$folder/ includes headers of another engine folder:"
      echo "$found"
      status=1
    fi
  done
  [ "$status" -eq 0 ] &&
    echo "acquire/, import/ and package/ include of the shell only shell/job.h, and not each other"
  return "$status"
}

# A copy of the engine folders passes; each planted include makes it fail.
self_test() {
  work=$(mktemp -d) || exit 2
  trap 'rm -rf "$work"' EXIT
  cp -r "$1/acquire" "$1/import" "$1/package" "$work/"
  check "$work" >/dev/null || { echo "a copy of the tree fails the check"; exit 1; }
  for plant in 'package/archive.cpp:#include "import/import.h"' \
    'import/run_import.cpp:#include <../acquire/acquire.h>' \
    'acquire/conversion.cpp:  #  include "../../package/package.h"' \
    'import/import.h:#include <shell/shell.h>'; do
    file=${plant%%:*}
    rm -rf "$work/planted" && mkdir "$work/planted" && cp -r "$work/acquire" "$work/import" \
      "$work/package" "$work/planted/"
    printf '%s\n' "${plant#*:}" >>"$work/planted/$file"
    if (check "$work/planted" >/dev/null); then
      echo "the check passes with $plant"
      exit 1
    fi
  done
  echo "every planted include fails the check"
}

if [ "$1" = "--self-test" ]; then
  self_test "$2"
else
  check "$1"
fi

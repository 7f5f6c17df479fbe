# shellcheck shell=bash
# The fuzz targets as seeds.txt lists them, for run_smoke.sh and long_run.sh (sourced from the
# repository's root): the targets, each one's dictionary and the files it starts from.

# The targets, in the order of seeds.txt.
fuzz_targets() {
  grep -vE '^[[:space:]]*(#|$)' tests/fuzz/seeds.txt | awk '{ print $1 }'
}

# The entries of a target's line after its name.
fuzz_entries() {
  local line
  line=$(grep -E "^$1([[:space:]]|\$)" tests/fuzz/seeds.txt) || {
    echo "seeds.txt does not list $1" >&2
    return 1
  }
  echo "${line#"$1"}"
}

# A target's dictionary (dict=FILE), or nothing.
fuzz_dictionary() {
  local entry
  for entry in $(fuzz_entries "$1"); do
    case "$entry" in dict=*) echo "${entry#dict=}" ;; esac
  done
}

# The files a target starts from, one a line: its corpus folder's, then its seeds (folders
# stand for their files; wildcards are expanded by the shell).
fuzz_seed_files() {
  local entry file
  [ -d "tests/fuzz/corpus/$1" ] && find "tests/fuzz/corpus/$1" -maxdepth 1 -type f | sort
  for entry in $(fuzz_entries "$1"); do
    case "$entry" in dict=*) continue ;; esac
    for file in $entry; do
      if [ -d "$file" ]; then find "$file" -maxdepth 1 -type f | sort; else echo "$file"; fi
    done
  done
}

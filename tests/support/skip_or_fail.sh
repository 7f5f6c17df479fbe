# The shell tests' side of skip_or_fail.h, sourced: gives up on a check that this machine cannot
# run. Exits with 77, which CTest shows as skipped (SKIP_RETURN_CODE 77 on the test); with
# GW_REQUIRE_ALL=1 (CI) exits with 1, a failure.
skip_or_fail() {
  if [ "${GW_REQUIRE_ALL:-}" = 1 ]; then
    echo "GW_REQUIRE_ALL=1, and this check cannot run: $*" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}

// The one way a test gives up on a check that this machine cannot run: a missing real extract,
// reference tool (osmctools, osmium-tool) or locale, or a fault-injection fence that the system
// refuses (unshare, tmpfs, setpriv). Normally the test is skipped, and CTest shows it as
// skipped; with GW_REQUIRE_ALL=1 (CI sets it) the test fails instead, so that a run cannot pass
// by skipping its strongest checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

inline bool RequireAll() {
  const char* value = std::getenv("GW_REQUIRE_ALL");
  return value != nullptr && std::string_view(value) == "1";
}

// Used as GTEST_SKIP(), in the test's own body: SKIP_OR_FAIL() << "missing " << path;
#define SKIP_OR_FAIL()                                                   \
  return GTEST_MESSAGE_(                                                 \
      RequireAll() ? "GW_REQUIRE_ALL=1, and this check cannot run" : "", \
      RequireAll() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip)

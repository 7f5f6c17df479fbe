// The whole tool from its start-up on, on the headless window: the extract server is a local
// stand-in (or an address where nothing listens), time limits are short, and ExitTool throws.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/test_server.h"
#include "archive_entries.h"
#include "shell_fixture.h"
#include "support/ftp_servers.h"
#include "support/osm_data.h"

inline constexpr char kServerNotReady[] = "OSM Server not ready, PBF download disabled";

struct ToolTest : ShellTest {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  TestServer extract_server;

  void SetUp() override {
    ShellTest::SetUp();
    ResetHeadless();  // the start-up builds the window itself
    device_online = 0;
    SetExtractServer(std::string("http://") + kNothingListens + ":8080");
  }
  void TearDown() override {
    unsetenv("OSM2GW_EXTRACT_SERVER");
    ShellTest::TearDown();
  }

  static void SetExtractServer(const std::string& address) {
    setenv("OSM2GW_EXTRACT_SERVER", address.c_str(), 1);
  }
  void StartExtractServer() {
    StartTestServer(extract_server);
    SetExtractServer(extract_server.address);
  }
  void WriteSettings(std::string_view bytes) { WriteFileBytes(scratch / kSettingsFile, bytes); }
  // The events a user causes once the start-up is over are handled at once.
  static void HandleUserEvents() {
    SetUserEventHandler([] {
      WindowEvent event;
      while (PollEvent(event)) HandleEvent(event);
    });
  }
};

// The sample town the repository ships.
inline std::string SampleTown() {
  return SourceDir() + "/share/sample-town.osm";
}

// Every text the status line showed since the last look, in order.
inline std::vector<std::string> StatusTexts() {
  return ControlTexts(kStatusLine);
}

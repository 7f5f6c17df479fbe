// The whole tool from its start-up on, on the headless window: the extract server is a local
// stand-in (or an address where nothing listens), time limits are short, and ExitTool throws.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/test_server.h"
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

// The names of the archive's entries in their order, and the bytes of each.
inline std::vector<std::string> ArchiveEntries(const std::string& archive) {
  std::vector<std::string> names;
  const std::string listing = archive + ".names";
  if (!RunCommand("unzip -Z1 '" + archive + "' > '" + listing + "'")) return names;
  const std::string text = ReadFileBytes(listing);
  std::filesystem::remove(listing);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

inline std::string ArchiveEntry(const std::string& archive, const std::string& name) {
  const std::string out = archive + ".entry";
  RunCommand("unzip -p '" + archive + "' '" + name + "' > '" + out + "'");
  std::string bytes = ReadFileBytes(out);
  std::filesystem::remove(out);
  return bytes;
}

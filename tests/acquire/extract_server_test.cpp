// The start-up check of the extract server, its address setting, and the proxy settings of
// the environment, which no request may follow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "acquire/acquire.h"
#include "acquire/test_server.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/scratch.h"

namespace {

// Sets an environment variable for the life of a test, then puts the old value back.
struct ScopedVariable {
  std::string name;
  std::optional<std::string> old;
  ScopedVariable(std::string variable, const char* value) : name(std::move(variable)) {
    if (const char* current = std::getenv(name.c_str())) old = current;
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~ScopedVariable() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

struct ServerCheckTest : testing::Test {
  static inline TestServer server;
  static void SetUpTestSuite() {
    setenv("OSM2GW_TIMEOUT_SCALE", "0.05", 1);  // 30 s → 1.5 s, 60 s → 3 s
    StartTestServer(server);
  }
  static void TearDownTestSuite() { StopTestServer(server); }

  ScratchFolder scratch;
  std::string page = scratch / "dach.html";

  static bool CheckServerAt(const std::string& address) {
    ScopedVariable chosen("OSM2GW_EXTRACT_SERVER", address.c_str());
    return CheckExtractServer();
  }
};

TEST(ExtractServerAddress, DefaultOrChosenWithoutTrailingSlash) {
  {
    ScopedVariable none("OSM2GW_EXTRACT_SERVER", nullptr);
    EXPECT_EQ(ExtractServerAddress(), "https://download.geofabrik.de");
  }
  {
    ScopedVariable empty("OSM2GW_EXTRACT_SERVER", "");
    EXPECT_EQ(ExtractServerAddress(), "https://download.geofabrik.de");
  }
  ScopedVariable chosen("OSM2GW_EXTRACT_SERVER", "http://127.0.0.1:8080/");
  EXPECT_EQ(ExtractServerAddress(), "http://127.0.0.1:8080");
}

TEST_F(ServerCheckTest, AnyAnswerPassesAndIsSaved) {
  EXPECT_TRUE(CheckServerAt(server.address));
  EXPECT_EQ(ReadFileBytes(page), "<html><body>extracts 200</body></html>\n");
  EXPECT_TRUE(CheckServerAt(server.address + "/status500/"));
  EXPECT_EQ(ReadFileBytes(page), "<html><body>extracts 500</body></html>\n");
}

TEST_F(ServerCheckTest, NoAnswerFailsAndLeavesNoPage) {
  const std::string addresses[] = {
      std::string("http://") + kNothingListens + ":8080",
      server.address + "/silent",   // the header, then nothing: the 3 s limit ends it
      server.address + "/trickle",  // a byte a second: the 4.5 s limit of the whole check
      "file:///etc",
  };
  for (const std::string& address : addresses) {
    WriteFileBytes(page, "an old page");
    EXPECT_FALSE(CheckServerAt(address)) << address;
    EXPECT_FALSE(FileExists(page)) << address;
  }
}

// The library's certificate checks stay on: a server whose certificate no authority signed is
// not reached, neither at start-up nor for a download.
TEST_F(ServerCheckTest, UntrustedCertificateIsRefused) {
  TestServer tls_server;
  StartTestServer(tls_server, true);
  EXPECT_FALSE(CheckServerAt(tls_server.address));
  EXPECT_FALSE(FileExists(page));

  ResetHeadless();
  OpenMainWindow();
  job_running = download_active = 1;
  const std::string url = tls_server.address + "/b.osm.pbf?size=5000";
  const DownloadResult result = DownloadExtract(scratch / "osm_data/", "b.osm.pbf", url);
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_NE(result.message.find(url + ": "), std::string::npos);
  EXPECT_NE(result.message.find("certificate"), std::string::npos) << result.message;
  EXPECT_FALSE(FileExists(scratch / "osm_data/b.osm.pbf"));
  ResetHeadless();
  job_running = 0;
}

TEST_F(ServerCheckTest, ProxyOfTheEnvironmentIsIgnored) {
  const std::string dead_proxy = std::string("http://") + kNothingListens + ":8080";
  ScopedVariable variables[] = {
      {"http_proxy", dead_proxy.c_str()},
      {"HTTPS_PROXY", dead_proxy.c_str()},
      {"https_proxy", dead_proxy.c_str()},
      {"ALL_PROXY", dead_proxy.c_str()},
      {"all_proxy", dead_proxy.c_str()},
      {"no_proxy", nullptr},
      {"NO_PROXY", nullptr},
  };
  EXPECT_TRUE(CheckServerAt(server.address));

  ResetHeadless();
  OpenMainWindow();
  job_running = download_active = 1;
  const DownloadResult result =
      DownloadExtract(scratch / "osm_data/", "b.osm.pbf", server.address + "/b.osm.pbf?size=5000");
  EXPECT_EQ(result.outcome, StepOutcome::Done) << result.message;
  EXPECT_EQ(FileSize(scratch / "osm_data/b.osm.pbf"), 5000);
  ResetHeadless();
  job_running = 0;
}

}  // namespace

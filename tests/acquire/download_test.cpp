// The extract download against a stand-in server on 127.0.0.1: sizes and what the controls
// show, redirects, early ends, status errors, checksums, time limits and Cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "acquire/test_server.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/job_window.h"
#include "support/scratch.h"

namespace {

constexpr std::string_view kEarlierDownload = "an earlier good download";

// The stand-in server's extract bytes: byte i is i % 251.
std::string ExtractBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The values the program gave one kind of change of one control ("text 8 ..."), in order.
std::vector<std::string> LoggedValues(std::string_view kind, int control) {
  const std::string prefix = std::string(kind) + " " + std::to_string(control) + " ";
  std::vector<std::string> values;
  for (const std::string& entry : ControlLog()) {
    if (entry.rfind(prefix, 0) == 0) values.push_back(entry.substr(prefix.size()));
  }
  return values;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct DownloadTest : testing::Test {
  static inline TestServer server;
  static void SetUpTestSuite() {
    setenv("OSM2GW_TIMEOUT_SCALE", "0.05", 1);  // 30 s → 1.5 s, 60 s → 3 s
    StartTestServer(server);
  }
  static void TearDownTestSuite() { StopTestServer(server); }

  ScratchFolder scratch;
  std::string folder = scratch / "osm_data/";
  std::string target = folder + "b.osm.pbf";

  // As the job does it before the call.
  void SetUp() override {
    OpenWindowOfARunningJob();
    download_active = 1;
    ClearControlLog();
  }
  void TearDown() override {
    ResetHeadless();
    job_running = download_active = 0;
  }

  static std::string Url(std::string_view query) {
    return server.address + "/europe/b.osm.pbf" + std::string(query);
  }
};

TEST(ExtractFileName, LastPathFieldWithoutQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://host/a/b.osm.pbf?x=1", "b.osm.pbf"},
      {"https://host/b.osm.pbf", "b.osm.pbf"},
      {"http://host:8080/a/b/c-latest.osm.pbf", "c-latest.osm.pbf"},
      {"https://host/a/b.pbf?x=/y/z.pbf", "b.pbf"},
      {"https://host/a/%2e%2e", "%2e%2e"},  // percent signs are plain characters of a name
      // Refused: no name, or one that is not a plain name inside the folder.
      {"https://host", ""},
      {"https://host/", ""},
      {"https://host/a/", ""},
      {"https://host/a/?x=1", ""},
      {"https://host?x=/y/b.pbf", ""},
      {"host/a/b.pbf", ""},
      {"https://host/a/.", ""},
      {"https://host/a/..", ""},
      {"https://host/a/b\\..\\c.pbf", ""},
      {"https://host/a/b\tc.pbf", ""},
      {"https://host/a/b\x7f.pbf", ""},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(ExtractFileName(url), name) << url;
}

TEST(ExpectedSizeFromHeaders, FirstContentLengthLineWins) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", 5000},
      {"HTTP/2 200\r\ncontent-length: 5000\r\n\r\n", 5000},
      {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /x\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n",
       0},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:\t 42\r\n", 42},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10485759", 10485759},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n", 5000000000},
      {"HTTP/1.1 200 OK\r\nContent-Length: +7\r\n", 7},
      {"HTTP/1.1 200 OK\r\nX-Original-Content-Length: 99\r\nContent-Length: 7\r\n", 7},
      // No usable size.
      {"", 0},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\nContent-Length: 9\r\n", 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n", 0},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(ExpectedSizeFromHeaders(text), size) << text;
}

struct StoredCase {
  const char* name;
  const char* query;
  std::size_t body_size;
  const char* size_text;  // control 6
  std::int64_t bar_maximum;
};

void PrintTo(const StoredCase& c, std::ostream* os) {
  *os << c.name;
}

struct Stored : DownloadTest, testing::WithParamInterface<StoredCase> {};

TEST_P(Stored, WholeBodyBecomesTheTarget) {
  const StoredCase& c = GetParam();
  WriteFileBytes(target, kEarlierDownload);

  const DownloadResult result = DownloadExtract(folder, "b.osm.pbf", Url(c.query));

  ASSERT_EQ(result.outcome, StepOutcome::Done) << result.message;
  EXPECT_EQ(ReadFileBytes(target), ExtractBytes(c.body_size));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"b.osm.pbf", "b.osm.pbf.download"}));
  EXPECT_EQ(DownloadDecisionText(result), "downloaded");
  EXPECT_EQ(download_active, 0);
  EXPECT_EQ(GetText(kSizeCaption), "Filesize (MB) :");
  EXPECT_EQ(GetText(kLoadedCaption), "Data loaded (MB) :");
  EXPECT_EQ(GetText(kSizeValue), c.size_text);
  EXPECT_EQ(LoggedValues("range", kProgressBar),
            std::vector<std::string>{"0.." + std::to_string(c.bar_maximum)});
  // The megabyte count changes once per whole megabyte, from 1 on.
  std::vector<std::string> megabytes;
  for (std::size_t mb = 1; mb <= c.body_size / 1048576; ++mb)
    megabytes.push_back(std::to_string(mb));
  EXPECT_EQ(LoggedValues("text", kLoadedValue), megabytes);
  // The bar never passes the announced size and ends at 0.
  const std::vector<std::string> positions = LoggedValues("position", kProgressBar);
  ASSERT_FALSE(positions.empty());
  for (const std::string& position : positions) EXPECT_LE(std::stoll(position), c.bar_maximum);
  EXPECT_EQ(positions.back(), "0");
  EXPECT_EQ(GetProgress(kProgressBar).position, 0);
  EXPECT_TRUE(ShownMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, Stored,
    testing::Values(
        StoredCase{"Tiny", "?size=999", 999, "0", 0},
        StoredCase{"LowerCaseHeader", "?size=5000&lower=1", 5000, "0", 5},
        StoredCase{"RedirectAnnouncingZeroFirst", "?size=5000&redirect=1", 5000, "0", 0},
        StoredCase{"NoLengthAnywhere", "?size=5000&head=none&length=none", 5000, "0", 0},
        StoredCase{"MoreThanAnnounced", "?size=20000&head=5000", 20000, "0", 5},
        StoredCase{"ThreeAndAHalfMebibytes", "?size=3670016", 3670016, "3", 3670},
        StoredCase{"JustUnderTenMebibytes", "?size=10485759", 10485759, "9", 10485},
        StoredCase{"ChecksumMatches", "?size=70000&md5=good", 70000, "0", 70},
        StoredCase{"ChecksumInUpperCase", "?size=70000&md5=upper", 70000, "0", 70},
        StoredCase{"SlowPieces", "?size=5000&chunk=1000&pause=0.02", 5000, "0", 5}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailedCase {
  const char* name;
  const char* query;
  const char* cause;  // part of the message beside the URL
};

void PrintTo(const FailedCase& c, std::ostream* os) {
  *os << c.name;
}

struct Failed : DownloadTest, testing::WithParamInterface<FailedCase> {};

TEST_P(Failed, ErrorNamesTheUrlAndKeepsTheEarlierDownload) {
  const FailedCase& c = GetParam();
  WriteFileBytes(target, kEarlierDownload);

  const DownloadResult result = DownloadExtract(folder, "b.osm.pbf", Url(c.query));

  ASSERT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_NE(result.message.find(Url(c.query)), std::string::npos) << result.message;
  EXPECT_NE(result.message.find(c.cause), std::string::npos) << result.message;
  EXPECT_EQ(ReadFileBytes(target), kEarlierDownload);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"b.osm.pbf"});
  EXPECT_EQ(GetProgress(kProgressBar).position, 0);
  EXPECT_EQ(download_active, 0);
  EXPECT_EQ(job_running, 1);             // the job ends it with FailJob
  EXPECT_TRUE(ShownMessages().empty());  // and shows the message
}

INSTANTIATE_TEST_SUITE_P(
    Download, Failed,
    testing::Values(
        FailedCase{"CutShort", "?size=20000&cut=10000", "ransfer"},
        FailedCase{"EndsEarlyWithoutLength", "?size=10000&head=20000&length=none",
                   "after 10000 of 20000 bytes"},
        // The redirect announces 0, the final answer 20000: the body must reach it.
        FailedCase{"EndsEarlyAfterRedirect", "?size=20000&cut=10000&length=none&redirect=1",
                   "after 10000 of 20000 bytes"},
        FailedCase{"NotFound", "?status=404",
                   "not found on the server (HTTP 404): the region may have been renamed"},
        FailedCase{"ServerError", "?status=500", "HTTP status 500"},
        FailedCase{"ChecksumMismatch", "?size=5000&md5=bad", "MD5"},
        FailedCase{"RedirectToAFile", "?redirect=file", "file"},
        FailedCase{"ServerFallsSilent", "?size=100000&stall=2000", "no data received for 3 s"},
        FailedCase{"ResetMidBody", "?size=100000&reset=30000", "reset"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, UnreachableOrForbiddenAddressesFail) {
  const std::string dead = "127.0.0.1:" + std::to_string(UnusedPort());
  for (const std::string& url : {"http://" + dead + "/b.osm.pbf", "ftp://" + dead + "/b.osm.pbf",
                                 std::string("file:///etc/b.osm.pbf")}) {
    download_active = 1;
    const DownloadResult result = DownloadExtract(folder, "b.osm.pbf", url);
    EXPECT_EQ(result.outcome, StepOutcome::Failed) << url;
    EXPECT_EQ(result.message.rfind(url + ": ", 0), 0u) << result.message;
    EXPECT_TRUE(FilesIn(folder).empty()) << url;
  }
}

TEST_F(DownloadTest, SizeAboveFourGigabytesFitsTheBar) {
  const DownloadResult result =
      DownloadExtract(folder, "b.osm.pbf", Url("?size=1000&head=5000000000&length=none"));
  EXPECT_EQ(result.outcome, StepOutcome::Failed);  // 1000 of 5,000,000,000 bytes came
  EXPECT_EQ(LoggedValues("range", kProgressBar), std::vector<std::string>{"0..5000000"});
  EXPECT_EQ(GetText(kSizeValue), "4768");
  EXPECT_EQ(GetProgress(kProgressBar).position, 0);
}

TEST_F(DownloadTest, FileThatCannotBeCreatedFails) {
  const std::string missing = scratch / "no_such_folder/";
  const DownloadResult result = DownloadExtract(missing, "b.osm.pbf", Url("?size=999"));
  ASSERT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, FileErrorText(missing + "b.osm.pbf.part", ENOENT));
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(DownloadTest, RefusedNamesWriteNothing) {
  for (const char* name : {"", ".", "..", "../b.osm.pbf", "a\\b", "b\n.pbf"}) {
    download_active = 1;
    const DownloadResult result = DownloadExtract(folder, name, Url("?size=999"));
    EXPECT_EQ(result.outcome, StepOutcome::Failed) << name;
    EXPECT_NE(result.message.find(Url("?size=999")), std::string::npos);
  }
  EXPECT_TRUE(FilesIn(folder).empty());
  EXPECT_EQ(FilesIn(scratch.path.string()).size(), 2u);  // osm_data and glidewarden_data
}

// Cancel as the user gives it: a press of control 15 seen by PumpEvents at a chosen poll.
struct CancelCase {
  const char* name;
  const char* query;
  std::chrono::milliseconds press_after;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

struct Cancel : DownloadTest, testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, LeavesNoPartialFileAndTheEarlierDownload) {
  const CancelCase& c = GetParam();
  WriteFileBytes(target, kEarlierDownload);
  SetText(kLoadedValue, "7");
  const auto start = std::chrono::steady_clock::now();
  bool pressed = false;
  SetPollHook([&] {
    if (!pressed && std::chrono::steady_clock::now() - start >= c.press_after) {
      pressed = true;
      UserClick(kExitButton);
    }
  });

  const DownloadResult result = DownloadExtract(folder, "b.osm.pbf", Url(c.query));

  EXPECT_EQ(result.outcome, StepOutcome::Cancelled) << result.message;
  EXPECT_EQ(ReadFileBytes(target), kEarlierDownload);
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"b.osm.pbf"});
  EXPECT_EQ(GetProgress(kProgressBar).position, 0);
  EXPECT_EQ(GetText(kSizeValue), "");
  EXPECT_EQ(GetText(kLoadedValue), "");
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_EQ(GetText(kExitButton), "Exit");
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(download_active, 0);
  EXPECT_TRUE(ShownMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, Cancel,
    testing::Values(
        CancelCase{"WhileDataFlows", "?size=50000000&chunk=2000&pause=0.01",
                   std::chrono::milliseconds(300)},
        // Only the progress callback pumps here; the press must come before the 3 s limit.
        CancelCase{"WhileTheServerSendsNothing", "?size=100000&stall=1000",
                   std::chrono::milliseconds(500)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The extract download against a stand-in server on 127.0.0.1: sizes and what the controls
// show, redirects, early ends, status errors, checksums, time limits and Cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "acquire/download.h"
#include "acquire/test_server.h"
#include "platform/files.h"
#include "platform/version.h"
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

// The values the program gave one kind of change of one control ("range 0 ..."), in order.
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

// What a later request may continue with: a strong ETag, else a Last-Modified at least a
// second older than the Date; never a value that would break the request header it goes into.
TEST(ValidatorOf, StrongEtagElseAnOlderLastModifiedWithoutControlCharacters) {
  const std::string older = "Last-Modified: Mon, 01 Aug 2016 10:00:00 GMT\r\n";
  const std::string later = "Date: Mon, 01 Aug 2016 10:00:01 GMT\r\n";
  const std::string modified = "Mon, 01 Aug 2016 10:00:00 GMT";
  const std::pair<std::string, std::string> cases[] = {
      {"ETag: \"v1-5000\"\r\n" + older + later, "\"v1-5000\""},
      {"ETag: W/\"v1-5000\"\r\n" + older + later, modified},
      {older + later, modified},
      {"ETag: W/\"v1-5000\"\r\n" + older, ""},
      {older + "Date: Mon, 01 Aug 2016 10:00:00 GMT\r\n", ""},
      // A control character inside a value: that value is none.
      {"ETag: \"v1\r5000\"\r\n" + older + later, modified},
      {"ETag: \"v1\x7f\"\r\n" + later, ""},
      {"ETag: W/\"v1\"\r\nLast-Modified: Mon, 01 Aug 2016\r10:00:00 GMT\r\n" + later, ""},
  };
  for (const auto& [text, validator] : cases) EXPECT_EQ(ValidatorOf(text), validator) << text;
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
  EXPECT_EQ(ControlTexts(kLoadedValue), megabytes);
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
  const std::string dead = std::string(kNothingListens) + ":8080";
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

// ---- a server with per-path state: unchanged extracts, resumes, refusals ----

constexpr char kPath[] = "/europe/s.osm.pbf";

// The stand-in's bytes of one version of a stateful extract: byte i is (i + version) % 251.
std::string VersionBytes(std::size_t size, std::size_t version) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + version) % 251);
  return bytes;
}

struct StateTest : DownloadTest {
  std::string url = server.address + kPath;
  std::string stored = folder + "s.osm.pbf";

  void SetUp() override {
    DownloadTest::SetUp();
    ClearServerRequests(server);
  }
  // One more job's download, as the job starts it.
  DownloadResult Job() {
    download_active = 1;
    job_running = 1;
    return DownloadExtract(folder, "s.osm.pbf", url);
  }
  static std::size_t Gets() { return RequestsFor(server, "GET", kPath).size(); }
};

struct UnchangedCase {
  const char* name;
  const char* first_state;
  const char* second_state;                    // the server's state for the second job
  void (*between)(const std::string& stored);  // done to the local file between the jobs
  bool fetched_again;
};

void PrintTo(const UnchangedCase& c, std::ostream* os) {
  *os << c.name;
}

void LeaveAlone(const std::string& /*path*/) {}
void Touch(const std::string& stored) {
  std::filesystem::last_write_time(
      stored, std::filesystem::last_write_time(stored) + std::chrono::seconds(1));
}
void Resize(const std::string& stored) {
  std::filesystem::resize_file(stored, std::filesystem::file_size(stored) - 1);
}

struct Unchanged : StateTest, testing::WithParamInterface<UnchangedCase> {};

TEST_P(Unchanged, SecondJobFetchesTheBodyOnlyWhenSomethingChanged) {
  const UnchangedCase& c = GetParam();
  SetPathState(server, kPath, c.first_state);
  ASSERT_EQ(Job().outcome, StepOutcome::Done);
  // What a complete download leaves in the controls.
  const std::vector<std::string> shown = {GetText(kSizeCaption), GetText(kSizeValue),
                                          GetText(kLoadedCaption), GetText(kLoadedValue)};
  const ProgressState bar = GetProgress(kProgressBar);
  c.between(stored);
  SetPathState(server, kPath, c.second_state);
  ClearServerRequests(server);

  // The same verdict without a download: no request when the record no longer fits the file,
  // the published MD5 alone when there is one, else that and the header query.
  EXPECT_EQ(ExtractUnchangedOnServer(folder, "s.osm.pbf", url), !c.fetched_again);
  const bool md5_published = std::string_view(c.second_state).find("md5=") != std::string::npos;
  const std::size_t questions = c.between != LeaveAlone ? 0 : md5_published ? 1 : 2;
  EXPECT_EQ(ServerRequests(server).size(), questions);
  EXPECT_EQ(Gets(), 0u);
  EXPECT_EQ(download_active, 0);
  ClearServerRequests(server);
  OpenWindowOfARunningJob();  // a fresh window: the second job sets what it shows itself

  const DownloadResult second = Job();

  ASSERT_EQ(second.outcome, StepOutcome::Done) << second.message;
  EXPECT_EQ(Gets(), c.fetched_again ? 1u : 0u);
  EXPECT_EQ(DownloadDecisionText(second),
            c.fetched_again ? "downloaded" : "unchanged, not downloaded again");
  EXPECT_EQ(RequestsFor(server, "HEAD", kPath).size(), 1u);
  if (!c.fetched_again) {
    EXPECT_EQ((std::vector<std::string>{GetText(kSizeCaption), GetText(kSizeValue),
                                        GetText(kLoadedCaption), GetText(kLoadedValue)}),
              shown);
    EXPECT_EQ(GetProgress(kProgressBar), bar);
  }
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"s.osm.pbf", "s.osm.pbf.download"}));
  EXPECT_EQ(download_active, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Download, Unchanged,
    testing::Values(
        UnchangedCase{"SameMd5", "size=1100000&md5=good", "size=1100000&md5=good", LeaveAlone,
                      false},
        UnchangedCase{"SameStrongEtag", "size=1100000", "size=1100000", LeaveAlone, false},
        UnchangedCase{"WeakEtagSameDateAndLength", "size=5000&etag=weak", "size=5000&etag=weak",
                      LeaveAlone, false},
        UnchangedCase{"Md5Changed", "size=5000&md5=good&etag=none",
                      "size=5000&md5=good&etag=none&version=1", LeaveAlone, true},
        UnchangedCase{"EtagChanged", "size=5000", "size=5000&version=1", LeaveAlone, true},
        UnchangedCase{"SizeChanged", "size=5000&etag=weak", "size=5001&etag=weak", LeaveAlone,
                      true},
        UnchangedCase{"NoValidatorAtAll", "size=5000&etag=none&modified=no",
                      "size=5000&etag=none&modified=no", LeaveAlone, true},
        UnchangedCase{"LocalFileTouched", "size=5000", "size=5000", Touch, true},
        UnchangedCase{"LocalFileResized", "size=5000", "size=5000", Resize, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, ChangedExtractReplacesTheFile) {
  SetPathState(server, kPath, "size=5000&md5=good");
  ASSERT_EQ(Job().outcome, StepOutcome::Done);
  SetPathState(server, kPath, "size=6000&md5=good&version=3");
  ASSERT_EQ(Job().outcome, StepOutcome::Done);
  EXPECT_EQ(ReadFileBytes(stored), VersionBytes(6000, 3));
  // The record now speaks for the new file.
  EXPECT_EQ(DownloadDecisionText(Job()), "unchanged, not downloaded again");
}

TEST_F(StateTest, RecordThatCannotBeWrittenNeverFailsTheDownload) {
  std::filesystem::create_directory(stored + ".download");  // in the record's way
  SetPathState(server, kPath, "size=5000&md5=good");
  const DownloadResult result = Job();
  EXPECT_EQ(result.outcome, StepOutcome::Done) << result.message;
  EXPECT_EQ(ReadFileBytes(stored), VersionBytes(5000, 0));
  EXPECT_EQ(DownloadDecisionText(Job()), "downloaded");  // no record: fetched again
}

// Where a record may be cut short: at the start of each line, in the middle of its value, and
// just before its line end.
std::vector<std::size_t> CutPoints(const std::string& record) {
  std::vector<std::size_t> points;
  for (std::size_t start = 0; start < record.size();) {
    const std::size_t end = record.find('\n', start);
    points.insert(points.end(), {start, (start + end) / 2, end});
    start = end + 1;
  }
  return points;
}

// A record cut short (by hand, or by a crash) is taken as no record at all: the next job
// downloads the whole file again rather than trusting or continuing from it.
struct CutRecordCase {
  const char* name;
  const char* record;      // its suffix
  bool remove_the_target;  // before the job that leaves the record
  const char* state;       // of that job
};

void PrintTo(const CutRecordCase& c, std::ostream* os) {
  *os << c.name;
}

struct CutRecord : StateTest, testing::WithParamInterface<CutRecordCase> {};

TEST_P(CutRecord, IsNeverTrusted) {
  const CutRecordCase& c = GetParam();
  SetPathState(server, kPath, c.state);
  Job();
  const std::vector<std::size_t> cuts = CutPoints(ReadFileBytes(stored + c.record));
  ASSERT_GE(cuts.size(), 6u);
  for (const std::size_t length : cuts) {
    if (c.remove_the_target) {
      DeleteFile(stored);
      DeleteFile(stored + ".download");
    }
    SetPathState(server, kPath, c.state);
    Job();
    const std::string whole = ReadFileBytes(stored + c.record);
    ASSERT_GT(whole.size(), length);
    WriteFileBytes(stored + c.record, whole.substr(0, length));
    SetPathState(server, kPath, "size=5000");

    const DownloadResult next = Job();

    ASSERT_EQ(next.outcome, StepOutcome::Done) << next.message;
    ASSERT_EQ(DownloadDecisionText(next), "downloaded") << "cut after " << length << " bytes";
    ASSERT_EQ(ReadFileBytes(stored), VersionBytes(5000, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Download, CutRecord,
                         testing::Values(CutRecordCase{"DownloadRecord", ".download", false,
                                                       "size=5000"},
                                         CutRecordCase{"PartRecord", ".part.download", true,
                                                       "size=5000&once=reset:2000"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A full disk when a record is rewritten: nothing is left beside the files, no record speaks
// for a file it does not describe, and the download goes on or fails as it would anyway.
TEST_F(StateTest, RecordsOnAFullDisk) {
  // The download record: the new file stands without a record, and the next job fetches it.
  SetPathState(server, kPath, "size=5000");
  ASSERT_EQ(Job().outcome, StepOutcome::Done);
  std::filesystem::create_symlink("/dev/full", stored + ".download.new");
  SetPathState(server, kPath, "size=6000&version=1");
  const DownloadResult newer = Job();
  EXPECT_EQ(newer.outcome, StepOutcome::Done) << newer.message;
  EXPECT_EQ(ReadFileBytes(stored), VersionBytes(6000, 1));
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"s.osm.pbf"});
  EXPECT_EQ(DownloadDecisionText(Job()), "downloaded");

  // The part record: a part that could not be continued is not kept.
  std::filesystem::create_symlink("/dev/full", stored + ".part.download.new");
  SetPathState(server, kPath, "size=300000&version=2&once=reset:100000");
  EXPECT_EQ(Job().outcome, StepOutcome::Failed);
  EXPECT_EQ(ReadFileBytes(stored), VersionBytes(6000, 1));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"s.osm.pbf", "s.osm.pbf.download"}));
}

// A transfer reset after 100,000 of 300,000 bytes keeps its part; what the next job does.
struct ResumeCase {
  const char* name;
  const char* state;                     // the server's state for the second job
  std::vector<std::string> second_gets;  // status and Range of each GET of the second job
  const char* decision;
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
  *os << c.name;
}

struct Resume : StateTest, testing::WithParamInterface<ResumeCase> {};

TEST_P(Resume, BrokenTransferContinuesWhereItStopped) {
  const ResumeCase& c = GetParam();
  SetPathState(server, kPath, std::string(c.state) + "&once=reset:100000");
  const DownloadResult first = Job();
  ASSERT_EQ(first.outcome, StepOutcome::Failed);
  EXPECT_EQ(FileSize(stored + ".part"), 100000);
  EXPECT_TRUE(FileExists(stored + ".part.download"));
  SetPathState(server, kPath, c.state);
  ClearServerRequests(server);
  ClearControlLog();

  const DownloadResult second = Job();

  ASSERT_EQ(second.outcome, StepOutcome::Done) << second.message;
  EXPECT_EQ(DownloadDecisionText(second), c.decision);
  EXPECT_EQ(ReadFileBytes(stored), VersionBytes(300000, 0));
  EXPECT_EQ(FilesIn(folder), (std::vector<std::string>{"s.osm.pbf", "s.osm.pbf.download"}));
  std::vector<std::string> gets;
  for (const auto& request : RequestsFor(server, "GET", kPath)) {
    gets.push_back(request[2] + " " + request[3]);
  }
  // The server logs an answer when it ends, and an answer the client gave up on (a wrong
  // Content-Range) may end after the plain GET that follows it: compare what was asked, not
  // the order of the log.
  std::vector<std::string> expected = c.second_gets;
  std::ranges::sort(gets);
  std::ranges::sort(expected);
  EXPECT_EQ(gets, expected);
  // The whole file is counted, the kept part included: 300 steps of the bar at most.
  EXPECT_EQ(LoggedValues("range", kProgressBar), std::vector<std::string>{"0..300"});
  EXPECT_EQ(GetProgress(kProgressBar).position, 0);
}

INSTANTIATE_TEST_SUITE_P(Download, Resume,
                         testing::Values(ResumeCase{"ByStrongEtag",
                                                    "size=300000&md5=good",
                                                    {"206 bytes=100000-"},
                                                    "resumed at 100000 bytes"},
                                         ResumeCase{"ByLastModified",
                                                    "size=300000&etag=none&md5=good",
                                                    {"206 bytes=100000-"},
                                                    "resumed at 100000 bytes"},
                                         ResumeCase{"AnsweredWithTheWholeFile",
                                                    "size=300000&range=ignore",
                                                    {"200 bytes=100000-"},
                                                    "downloaded"},
                                         ResumeCase{"RangeRefused",
                                                    "size=300000&range=416",
                                                    {"416 bytes=100000-", "200 -"},
                                                    "downloaded"},
                                         ResumeCase{"WrongContentRange",
                                                    "size=300000&range=wrong",
                                                    {"206 bytes=100000-", "200 -"},
                                                    "downloaded"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, ResumeSendsTheValidatorAsIfRange) {
  SetPathState(server, kPath, "size=300000&once=reset:100000");
  Job();
  SetPathState(server, kPath, "size=300000");
  ClearServerRequests(server);
  ASSERT_EQ(Job().outcome, StepOutcome::Done);
  const auto gets = RequestsFor(server, "GET", kPath);
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0][4], "\"v0-300000\"");
  EXPECT_EQ(gets[0][6], "200000");  // only the rest was sent
}

TEST_F(StateTest, PartWithoutAStrongValidatorIsNotKept) {
  SetPathState(server, kPath, "size=300000&etag=weak&modified=no&once=reset:100000");
  EXPECT_EQ(Job().outcome, StepOutcome::Failed);
  EXPECT_TRUE(FilesIn(folder).empty());
}

TEST_F(StateTest, PassingRefusalOfTheBodyKeepsThePartAndNotFoundRemovesIt) {
  SetPathState(server, kPath, "size=300000&once=reset:100000");
  Job();
  SetPathState(server, kPath, "size=300000&once=status:503");
  const DownloadResult refused = Job();
  EXPECT_EQ(refused.outcome, StepOutcome::Failed);
  EXPECT_EQ(FileSize(stored + ".part"), 100000);
  SetPathState(server, kPath, "size=300000&once=status:404");
  EXPECT_EQ(Job().outcome, StepOutcome::Failed);
  EXPECT_TRUE(FilesIn(folder).empty());
}

TEST_F(StateTest, CancelRemovesThePartAndItsRecord) {
  SetPathState(server, kPath, "size=60000000");
  SetPollHook([&, pressed = false]() mutable {
    if (!pressed && FileSize(stored + ".part") > 0) {
      pressed = true;
      UserClick(kExitButton);
    }
  });
  EXPECT_EQ(Job().outcome, StepOutcome::Cancelled);
  EXPECT_TRUE(FilesIn(folder).empty());
}

// The header query's answer decides before anything else is asked of the server.
struct RefusalCase {
  const char* name;
  const char* state;
  const char* message;  // after the address and ": "
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

struct Refusal : StateTest, testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, HeaderQueryEndsTheDownload) {
  const RefusalCase& c = GetParam();
  SetPathState(server, kPath, c.state);
  const DownloadResult result = Job();
  ASSERT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, url + ": " + c.message);
  EXPECT_EQ(ServerRequests(server).size(), 1u);  // the HEAD alone
  EXPECT_TRUE(FilesIn(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, Refusal,
    testing::Values(
        RefusalCase{"NotFound", "status=404",
                    "not found on the server (HTTP 404): the region may have been renamed"},
        RefusalCase{"Gone", "status=410",
                    "not found on the server (HTTP 410): the region may have been renamed"},
        RefusalCase{"TooManyRequests", "status=429&retry=120",
                    "the server refuses downloads for now (HTTP 429), it asks to wait 120 s"},
        RefusalCase{"Unavailable", "status=503", "the server refuses downloads for now (HTTP 503)"},
        RefusalCase{"Forbidden", "status=403", "the server refuses downloads for now (HTTP 403)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StateTest, EveryRequestNamesTheProgramAndItsVersion) {
  SetPathState(server, kPath, "size=5000&md5=good");
  ASSERT_EQ(Job().outcome, StepOutcome::Done);
  const std::vector<std::string> requests = ServerRequests(server);
  ASSERT_EQ(requests.size(), 3u);  // HEAD, .md5, GET
  for (const std::string& request : requests) {
    EXPECT_NE(request.find("\tosm2glidewarden/" + std::string(kProgramVersion) + "\t"),
              std::string::npos)
        << request;
  }
}

}  // namespace

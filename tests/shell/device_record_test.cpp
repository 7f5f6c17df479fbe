// What each device received last: the record file's lines, what a damaged file yields, the
// identity of a local file's data, the job's step that writes the record, and the remembered
// "current" answers of the extract server with their time limit.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/md5.h"
#include "shell/shell.h"
#include "shell_fixture.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

DeviceRecord ExtractRecord(const std::string& device, std::int64_t sequence) {
  DeviceRecord record;
  record.device = device;
  record.data.source = "https://x.test/europe/town-latest.osm.pbf";
  record.data.sequence = sequence;
  record.data.md5 = "0123456789abcdef0123456789abcdef";
  record.area_code = "DACH2";
  record.speed_cameras = true;
  record.version = "1.9";
  record.uploaded = "2026-12-12T22:05:05Z";
  record.data_date = "2026-12-12 21:21 UTC";
  return record;
}

void ExpectSameRecord(const DeviceRecord& read, const DeviceRecord& written) {
  EXPECT_EQ(read.device, written.device);
  EXPECT_EQ(read.data.source, written.data.source);
  EXPECT_EQ(read.data.sequence, written.data.sequence);
  EXPECT_EQ(read.data.md5, written.data.md5);
  EXPECT_EQ(read.data.file_size, written.data.file_size);
  EXPECT_EQ(read.data.file_modified_ns, written.data.file_modified_ns);
  EXPECT_EQ(read.area_code, written.area_code);
  EXPECT_EQ(read.speed_cameras, written.speed_cameras);
  EXPECT_EQ(read.version, written.version);
  EXPECT_EQ(read.uploaded, written.uploaded);
  EXPECT_EQ(read.data_date, written.data_date);
}

std::vector<std::string> Devices(const std::vector<DeviceRecord>& records) {
  std::vector<std::string> devices;
  devices.reserve(records.size());
  for (const DeviceRecord& record : records) devices.push_back(record.device);
  return devices;
}

// ---- the record file ----

TEST(DeviceRecords, OneLinePerDeviceAndARewriteKeepsTheOthers) {
  ScratchFolder scratch;
  const std::string path = scratch / kDeviceRecordFile;
  DeviceRecord local = ExtractRecord("10.0.0.2", -1);
  local.data.source = "/home/u/town.osm";
  local.data.file_size = 4711;
  local.data.file_modified_ns = 1'700'000'000'123'456'789;
  local.area_code = "";
  local.speed_cameras = false;
  ASSERT_EQ(WriteDeviceRecord(path, ExtractRecord("10.0.0.1", 4321)), 0);
  ASSERT_EQ(WriteDeviceRecord(path, local), 0);
  const DeviceRecord newer = ExtractRecord("10.0.0.1", 4322);
  ASSERT_EQ(WriteDeviceRecord(path, newer), 0);

  const std::vector<DeviceRecord> records = ReadDeviceRecords(path);
  ASSERT_EQ(Devices(records), (std::vector<std::string>{"10.0.0.2", "10.0.0.1"}));
  ExpectSameRecord(records[0], local);
  ExpectSameRecord(records[1], newer);
  EXPECT_EQ(FindDeviceRecord(records, "10.0.0.1"), &records[1]);
  EXPECT_EQ(FindDeviceRecord(records, "10.0.0.3"), nullptr);
  EXPECT_EQ(ReadFileBytes(path).substr(0, 43), "device=10.0.0.2\tsource=/home/u/town.osm\tmd5");
  EXPECT_FALSE(fs::exists(path + ".new"));  // the temporary file of the rename
}

TEST(DeviceRecords, ValueWithATabOrLineEndIsRefusedAndTheFileStays) {
  ScratchFolder scratch;
  const std::string path = scratch / kDeviceRecordFile;
  ASSERT_EQ(WriteDeviceRecord(path, ExtractRecord("10.0.0.1", 1)), 0);
  const std::string before = ReadFileBytes(path);
  DeviceRecord odd = ExtractRecord("10.0.0.2", 2);
  odd.data.source = "https://x.test/a\tb.osm.pbf";
  EXPECT_EQ(WriteDeviceRecord(path, odd), EINVAL);
  odd.data.source = "https://x.test/a.osm.pbf";
  odd.data_date = "2026\n";
  EXPECT_EQ(WriteDeviceRecord(path, odd), EINVAL);
  EXPECT_EQ(ReadFileBytes(path), before);
}

struct DamageCase {
  const char* name;
  std::optional<std::string> bytes;  // nothing: a folder stands where the file would be
  std::vector<std::string> devices;  // whose records still read
};

const std::string kWhole =
    "device=10.0.0.1\tsource=https://x.test/a.osm.pbf\tsequence=7\tarea=AB1\t"
    "speed-cameras=yes\tversion=1.9\tuploaded=2026-12-12T22:05:05Z\tdata-date=unknown\n";

std::string Without(std::string line, const std::string& field) {
  line.erase(line.find(field), field.size());
  return line;
}

std::string Replaced(std::string line, const std::string& from, const std::string& to) {
  return line.replace(line.find(from), from.size(), to);
}

const DamageCase kDamageCases[] = {
    {"whole_line", kWhole, {"10.0.0.1"}},
    {"empty_file", "", {}},
    {"cut_short_in_its_only_line", kWhole.substr(0, 60), {}},
    {"cut_short_in_the_second_line",
     kWhole + Replaced(kWhole, "10.0.0.1", "10.0.0.2").substr(0, 80),
     {"10.0.0.1"}},
    {"last_line_without_its_end", kWhole.substr(0, kWhole.size() - 1), {}},
    {"no_version", Without(kWhole, "\tversion=1.9"), {}},
    {"no_sequence_and_no_md5", Without(kWhole, "\tsequence=7"), {}},
    {"sequence_not_a_number", Replaced(kWhole, "sequence=7", "sequence=7x"), {}},
    {"cameras_neither_yes_nor_no", Replaced(kWhole, "=yes", "=maybe"), {}},
    {"half_a_file_stamp", Replaced(kWhole, "\tarea", "\tfile-size=12\tarea"), {}},
    {"field_without_equals", Replaced(kWhole, "\tarea=AB1", "\tarea"), {}},
    {"garbage", "\x01\x02 not a record\n\xff\xfe\n", {}},
    {"unknown_key_is_skipped", Replaced(kWhole, "\tarea", "\tcolour=red\tarea"), {"10.0.0.1"}},
    {"folder_at_the_path", std::nullopt, {}},
};

struct DamagedRecords : testing::TestWithParam<DamageCase> {};

// A record that cannot be read is "the device holds nothing known": never an error.
TEST_P(DamagedRecords, ReadAsNothingKnown) {
  const DamageCase& c = GetParam();
  ScratchFolder scratch;
  const std::string path = scratch / kDeviceRecordFile;
  if (c.bytes) {
    WriteFileBytes(path, *c.bytes);
  } else {
    fs::create_directory(path);
  }
  EXPECT_EQ(Devices(ReadDeviceRecords(path)), c.devices);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedRecords, testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the data's identity ----

struct SameDataCase {
  const char* name;
  DataIdentity held, now;
  bool same;
};

const SameDataCase kSameDataCases[] = {
    {"same_sequence", {"u", 7, "a", -1, 0}, {"u", 7, "b", -1, 0}, true},
    {"other_sequence", {"u", 7, "a", -1, 0}, {"u", 8, "a", -1, 0}, false},
    {"other_source", {"u", 7, "a", -1, 0}, {"v", 7, "a", -1, 0}, false},
    {"sequence_on_one_side_only_then_md5", {"u", 7, "a", -1, 0}, {"u", -1, "a", -1, 0}, true},
    {"md5_differs", {"u", -1, "a", -1, 0}, {"u", -1, "b", -1, 0}, false},
    {"no_md5_on_either_side", {"u", -1, "", -1, 0}, {"u", -1, "", -1, 0}, false},
    {"same_size_and_time", {"/f", -1, "a", 10, 5}, {"/f", -1, "", 10, 5}, true},
    {"touched_but_same_md5", {"/f", -1, "a", 10, 5}, {"/f", -1, "a", 10, 6}, true},
    {"changed", {"/f", -1, "a", 10, 5}, {"/f", -1, "b", 11, 6}, false},
};

struct SameDataTest : testing::TestWithParam<SameDataCase> {};

TEST_P(SameDataTest, Decides) {
  const SameDataCase& c = GetParam();
  EXPECT_EQ(SameData(c.held, c.now), c.same);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameDataTest, testing::ValuesIn(kSameDataCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string Md5Of(std::string_view bytes) {
  Md5 md5;
  Md5Add(md5, bytes);
  return Md5Hex(md5);
}

// A local file's MD5 is read only when no record knows the file at its size and time.
TEST(IdentifyData, LocalFileMd5OnlyWhenItsSizeOrTimeIsNew) {
  ScratchFolder scratch;
  const std::string path = scratch / "town.osm";
  WriteFileBytes(path, "<osm/>\n");
  const std::string key = SourceKey("town.osm");
  EXPECT_EQ(key, WorkingDirectory() + "town.osm");
  std::string error;
  DataIdentity identity;
  ASSERT_TRUE(IdentifyData(key, {}, identity, error)) << error;
  EXPECT_EQ(identity.md5, Md5Of("<osm/>\n"));
  EXPECT_EQ(identity.file_size, 7);
  EXPECT_EQ(identity.sequence, -1);

  DeviceRecord known = ExtractRecord("10.0.0.1", -1);
  known.data = identity;
  known.data.md5 = "taken from the record, not from the file";
  DataIdentity again;
  ASSERT_TRUE(IdentifyData(key, {known}, again, error)) << error;
  EXPECT_EQ(again.md5, known.data.md5);

  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  ASSERT_TRUE(IdentifyData(key, {known}, again, error)) << error;
  EXPECT_EQ(again.md5, Md5Of("<osm/>\n"));

  EXPECT_FALSE(IdentifyData(scratch / "gone.osm", {}, again, error));
  EXPECT_EQ(error, "Cannot read " + scratch / "gone.osm" + ": No such file or directory");
}

TEST(RecordDeviceUpload, WritesWhatTheDeviceGotOrSaysWhyNot) {
  ScratchFolder scratch;
  WriteFileBytes(scratch / "town.osm", "<osm/>\n");
  const UploadedJob job{"10.0.0.1", "town.osm", "AB1", false, ""};
  const StepResult recorded = RecordDeviceUpload(job);
  ASSERT_EQ(recorded.outcome, StepOutcome::Done) << recorded.message;
  const std::vector<DeviceRecord> records = ReadDeviceRecords(scratch / kDeviceRecordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].data.source, scratch / "town.osm");
  EXPECT_EQ(records[0].data.md5, Md5Of("<osm/>\n"));
  EXPECT_EQ(records[0].area_code, "AB1");
  EXPECT_FALSE(records[0].speed_cameras);
  EXPECT_EQ(records[0].data_date, "unknown");
  EXPECT_EQ(records[0].uploaded.size(), 20u);  // 2026-12-12T22:05:05Z

  const StepResult unreadable = RecordDeviceUpload({"10.0.0.1", "gone.osm", "", true, ""});
  EXPECT_EQ(unreadable.outcome, StepOutcome::Failed);
  EXPECT_EQ(unreadable.message, "Cannot record what the device at 10.0.0.1 received: Cannot read " +
                                    scratch / "gone.osm" + ": No such file or directory");

  fs::remove(scratch / kDeviceRecordFile);
  fs::create_directory(scratch / kDeviceRecordFile);
  const StepResult unwritable = RecordDeviceUpload(job);
  EXPECT_EQ(unwritable.outcome, StepOutcome::Failed);
  EXPECT_EQ(unwritable.message, "Cannot write " + scratch / kDeviceRecordFile + ": Is a directory");
}

// ---- the remembered "current" answers ----

struct RememberedCase {
  const char* name;
  std::optional<std::string> bytes;  // nothing: remembered by RememberCurrentState at `kThen`
  std::string url;
  std::int64_t sequence;
  std::int64_t now;
  double hours;
  bool current;
};

constexpr std::int64_t kThen = 1'800'000'000;
constexpr std::int64_t kHour = 3600;
const std::string kUrl = "https://x.test/a-latest.osm.pbf";

const RememberedCase kRememberedCases[] = {
    {"fresh", std::nullopt, kUrl, 7, kThen + 1, 6, true},
    {"just_under_the_limit", std::nullopt, kUrl, 7, kThen + 6 * kHour - 1, 6, true},
    {"at_the_limit", std::nullopt, kUrl, 7, kThen + 6 * kHour, 6, false},
    {"limit_of_half_an_hour", std::nullopt, kUrl, 7, kThen + kHour, 0.5, false},
    {"zero_hours_always_asks", std::nullopt, kUrl, 7, kThen, 0, false},
    {"another_sequence_number", std::nullopt, kUrl, 8, kThen + 1, 6, false},
    {"another_address", std::nullopt, kUrl + "?x", 7, kThen + 1, 6, false},
    {"from_the_future", std::nullopt, kUrl, 7, kThen - 1, 6, false},
    {"nothing_remembered", "", kUrl, 7, kThen + 1, 6, false},
    {"garbage", "\xff\xfe\x01 checked", kUrl, 7, kThen + 1, 6, false},
    {"time_cut_off", "address " + kUrl + "\nsequence 7\nchecked 18", kUrl, 7, kThen + 1, 6, false},
    {"time_not_a_number", "address " + kUrl + "\nsequence 7\nchecked soon\n", kUrl, 7, kThen + 1, 6,
     false},
};

struct RememberedState : testing::TestWithParam<RememberedCase> {};

TEST_P(RememberedState, BelievedOnlyWhileFreshAndWhole) {
  const RememberedCase& c = GetParam();
  ScratchFolder scratch;
  const std::string file = scratch / "osm_data/a-latest.osm.pbf";
  if (c.bytes) {
    WriteFileBytes(file + ".checked", *c.bytes);
  } else {
    RememberCurrentState(file, kUrl, 7, kThen);
  }
  EXPECT_EQ(RememberedAsCurrent(file, c.url, c.sequence, c.now, c.hours), c.current);
}

INSTANTIATE_TEST_SUITE_P(Cases, RememberedState, testing::ValuesIn(kRememberedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecheckHours, FromTheEnvironmentElseSix) {
  const std::pair<const char*, double> cases[] = {
      {nullptr, 6}, {"0", 0}, {"1.5", 1.5}, {"24", 24}, {"-1", 6},
      {"six", 6},   {"", 6},  {"inf", 6},   {"2h", 6},
  };
  for (const auto& [text, hours] : cases) {
    if (text == nullptr) {
      unsetenv("OSM2GW_RECHECK_HOURS");
    } else {
      setenv("OSM2GW_RECHECK_HOURS", text, 1);
    }
    EXPECT_EQ(RecheckHours(), hours) << (text ? text : "(unset)");
  }
  unsetenv("OSM2GW_RECHECK_HOURS");
}

}  // namespace

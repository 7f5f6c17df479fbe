// Faults met by the whole tool from its start-up on: a data folder that cannot be written, a
// full disk, input files that vanish between steps, a download server that resets or falls
// silent, a device that goes away at each stage of the FTP dialogue, and settings files of odd
// shapes. For each: what the user sees, no wait beyond the (shortened) time limits, the
// settings file and an earlier complete download intact, and no upload after a failed job.
// Cases that need a mount or another user run the batch front end as a child process. FTP
// servers listen on port 2121 of addresses of their own (support/test_addresses.h).
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <new>

#include "acquire/acquire.h"
#include "acquire/update_fixture.h"
#include "platform/files.h"
#include "platform/osm.h"
#include "run_program.h"
#include "shell/batch.h"
#include "support/skip_or_fail.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Far above every shortened time limit (3 s at most), far below the real ones (30 s, 60 s).
constexpr auto kNoHang = std::chrono::seconds(20);

constexpr char kArea[] = "AB1";
constexpr char kEarlierBytes[] = "an earlier complete download";
constexpr char kDeviceNotReady[] = "GlideWarden Device not ready";
// What the device's log holds after the start-up test alone.
constexpr char kProbeOnly[] = "USER glide\r\nPASS pebble\r\nQUIT\r\n";

std::string SettingsText(std::string_view extract, std::string_view osm_path,
                         std::string_view device_ip) {
  return std::string(extract) + "\r\n" + std::string(osm_path) + "\r\n" + std::string(device_ip) +
         "\r\n" + kArea + "\r\n";
}

// The text with each "{name}" replaced by its value.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// Runs `action` once, at the first pump point that finds the status line showing `status`.
void AtStatus(std::string status, std::function<void()> action) {
  SetPollHook([status = std::move(status), action = std::move(action), done = false]() mutable {
    if (!done && GetText(kStatusLine) == status) {
      done = true;
      action();
    }
  });
}

struct FaultTest : ToolTest {
  std::string archive = scratch / "glidewarden_data/osm_daten.zip";
  std::string earlier = scratch / "osm_data/town.osm.pbf";

  void TearDown() override {
    SetOpenLineReaderHook(nullptr);
    SetOsmXmlObjectHook(nullptr);
    ToolTest::TearDown();
  }

  // A device at `address` that answers the start-up test; `sessions` counts that test too.
  void StartDevice(ScriptServer& device, const char* address, std::string_view scenario = "normal",
                   int sessions = 2) {
    ASSERT_TRUE(
        StartScriptServer(device, scratch.path.string(), scenario, address, 2121, sessions));
  }
  // The tool started with an earlier download in "osm_data" and these settings, the events of
  // the user handled from then on.
  void Start(const std::string& settings) {
    WriteFileBytes(earlier, kEarlierBytes);
    WriteSettings(settings);
    StartTool();
    HandleUserEvents();
  }
  // The settings file holds the four lines the window shows: nothing lost, nothing half written.
  void ExpectSettingsOfTheWindow() {
    EXPECT_EQ(SettingsBytes(), SettingsText(GetText(kExtractCombo), GetText(kOsmPathField),
                                            GetText(kDeviceIpField)));
    EXPECT_EQ(GetText(kAreaCodeField), kArea);
  }
  // The sample town chosen with the "..." button of the .osm field, which also enables Go.
  static void ChooseTheTown() {
    QueueFileDialogAnswer(SampleTown());
    UserClick(kOsmBrowseButton);
  }
  // Presses Go and returns how long the job took.
  static Clock::duration PressGo() {
    const Clock::time_point start = Clock::now();
    UserClick(kGoButton);
    return Clock::now() - start;
  }
};

void ExpectIdle() {
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(download_active, 0);
  EXPECT_EQ(GetText(kExitButton), "Exit");
  for (int control : kJobLockedControls) EXPECT_TRUE(IsEnabled(control)) << control;
  EXPECT_TRUE(IsEnabled(kExitButton));
}

// ---- a job that a fault ends ----

enum class Source { Osm, Pbf, Download };

struct JobFaultCase {
  const char* name;
  const char* device;  // the device's address
  Source source;
  const char* path_or_query;               // an .osm or .pbf file, or the extract URL's query
  void (*before_start)();                  // in the working folder, before the tool starts
  void (*during_job)();                    // installs what strikes during the job
  std::vector<std::string> message_parts;  // {scratch}, {town} and {url} are filled in
};

void Nothing() {}

void WriteDamagedInputs() {
  WriteFileBytes("damaged.osm", "<?xml version='1.0'?>\n<osm>\n <node id=\"1\" lat=\"47.1\"\n");
  WriteFileBytes("damaged.osm.pbf", "not map data\n");
}

void DataFolderIsAFile() {
  fs::remove("glidewarden_data");
  WriteFileBytes("glidewarden_data", "not a folder");
}

// The download's temporary file lies on a full disk.
void DownloadGoesToAFullDisk() {
  fs::create_symlink("/dev/full", "osm_data/town.osm.pbf.part");
}

// No event is handled between the filter and the import's opening of "temp.osm", nor between
// the two reads of "blitz.osm": the file is taken away where the program opens it.
void RemoveTempOsmAtItsOpen() {
  SetOpenLineReaderHook([](const std::string& path) {
    if (path.ends_with("/temp.osm")) fs::remove(path);
  });
}

void RemoveBlitzOsmBetweenItsTwoReads() {
  SetOpenLineReaderHook([opens = 0](const std::string& path) mutable {
    if (path.ends_with("/blitz.osm") && ++opens == 2) fs::remove(path);
  });
}

// Memory runs out in the middle of the filter's reading of the .osm input.
void RunOutOfMemoryAtTheThirdObject() {
  SetOsmXmlObjectHook([objects = 0](const OsmObject&) mutable {
    if (++objects == 3) throw std::bad_alloc();
  });
}

void RemoveBlitzOsmBeforeTheCameraPass() {
  AtStatus("Import Radar devices ...", [] { fs::remove("blitz.osm"); });
}

// The first pump point of the import comes after the data folder was emptied: from then on one
// of the town's tile files lies on a full disk.
void FillTheDiskAfterTheDataFolderIsEmptied() {
  AtStatus("Import data ...",
           [] { fs::create_symlink("/dev/full", "glidewarden_data/47_86.csv"); });
}

const JobFaultCase kJobFaultCases[] = {
    {"input_missing_at_go",
     kFaultInputMissingAtGo,
     Source::Osm,
     "{scratch}/gone.osm",
     Nothing,
     Nothing,
     {"{scratch}/gone.osm", "No such file or directory"}},
    {"damaged_osm_input",
     kFaultDamagedOsmInput,
     Source::Osm,
     "{scratch}/damaged.osm",
     WriteDamagedInputs,
     Nothing,
     {"{scratch}/damaged.osm: line "}},
    {"damaged_pbf_input",
     kFaultDamagedPbfInput,
     Source::Pbf,
     "{scratch}/damaged.osm.pbf",
     WriteDamagedInputs,
     Nothing,
     {"{scratch}/damaged.osm.pbf: not a PBF file"}},
    {"out_of_memory_while_filtering",
     kFaultOutOfMemoryWhileFiltering,
     Source::Osm,
     "{town}",
     Nothing,
     RunOutOfMemoryAtTheThirdObject,
     {"{town}: not enough memory"}},
    {"data_folder_is_a_file",
     kFaultDataFolderIsAFile,
     Source::Osm,
     "{town}",
     DataFolderIsAFile,
     Nothing,
     {"{scratch}/glidewarden_data: Not a directory"}},
    {"disk_full_while_importing",
     kFaultDiskFullWhileImporting,
     Source::Osm,
     "{town}",
     Nothing,
     FillTheDiskAfterTheDataFolderIsEmptied,
     {"Cannot write {scratch}/glidewarden_data/47_86.csv: No space left on device"}},
    {"temp_osm_removed_before_the_import",
     kFaultTempOsmRemoved,
     Source::Osm,
     "{town}",
     Nothing,
     RemoveTempOsmAtItsOpen,
     {"Cannot read {scratch}/temp.osm: No such file or directory"}},
    {"blitz_osm_removed_between_its_reads",
     kFaultBlitzOsmRemovedBetweenReads,
     Source::Osm,
     "{town}",
     Nothing,
     RemoveBlitzOsmBetweenItsTwoReads,
     {"Cannot read {scratch}/blitz.osm: No such file or directory"}},
    {"blitz_osm_removed_before_the_camera_pass",
     kFaultBlitzOsmRemovedBeforeCameras,
     Source::Osm,
     "{town}",
     Nothing,
     RemoveBlitzOsmBeforeTheCameraPass,
     {"Cannot read {scratch}/blitz.osm: No such file or directory"}},
    {"download_reset_mid_body",
     kFaultDownloadReset,
     Source::Download,
     "?size=200000&reset=50000",
     Nothing,
     Nothing,
     {"{url}: ", "reset"}},
    {"download_to_a_full_disk",
     kFaultDownloadToAFullDisk,
     Source::Download,
     "?size=200000",
     DownloadGoesToAFullDisk,
     Nothing,
     {"{scratch}/osm_data/town.osm.pbf.part: No space left on device"}},
    {"download_stalls_mid_body",
     kFaultDownloadStalls,
     Source::Download,
     "?size=200000&stall=50000",
     Nothing,
     Nothing,
     {"{url}: ", "no data received for 3 s"}},
};

struct JobFault : FaultTest, testing::WithParamInterface<JobFaultCase> {};

TEST_P(JobFault, EndsTheJobWithAMessageAndWithoutUpload) {
  const JobFaultCase& c = GetParam();
  ScriptServer device;
  StartDevice(device, c.device);
  c.before_start();
  StartExtractServer();
  Start(SettingsText("", "", c.device));
  ASSERT_EQ(device_online, 1);
  ASSERT_TRUE(ShownMessages().empty());

  const std::string url = extract_server.address + "/town.osm.pbf" + c.path_or_query;
  const auto fill = [&](const std::string& text) {
    return Fill(text, {{"scratch", scratch.path.string()}, {"town", SampleTown()}, {"url", url}});
  };
  if (c.source == Source::Download) {
    UserType(kExtractCombo, url);
  } else {
    QueueFileDialogAnswer(fill(c.path_or_query));
    UserClick(c.source == Source::Osm ? kOsmBrowseButton : kPbfBrowseButton);
  }
  c.during_job();
  const Clock::duration took = PressGo();

  EXPECT_LT(took, kNoHang);
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "Error");
  for (const std::string& part : c.message_parts) {
    EXPECT_NE(ShownMessages()[0].text.find(fill(part)), std::string::npos)
        << ShownMessages()[0].text;
  }
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  ExpectIdle();
  EXPECT_LT(FileSize(archive), 0);
  EXPECT_FALSE(fs::exists("temp.osm"));
  EXPECT_FALSE(fs::exists("blitz.osm"));
  EXPECT_EQ(ReadFileBytes(earlier), kEarlierBytes);
  EXPECT_FALSE(fs::exists(earlier + ".part"));
  ExpectSettingsOfTheWindow();
  EXPECT_EQ(device_online, 1);  // the device did nothing wrong
  EXPECT_EQ(ReadFileBytes(device.log_path), kProbeOnly);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobFault, testing::ValuesIn(kJobFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a device that does not answer the start-up test ----

struct StartupDeviceCase {
  const char* name;
  const char* device;
  const char* scenario;
};

const StartupDeviceCase kStartupDeviceCases[] = {
    {"device_never_greets_at_start_up", kFaultDeviceNeverGreetsAtStartUp, "silent"},
    {"device_closes_on_pass_at_start_up", kFaultDeviceClosesOnPassAtStartUp, "close-on-pass"},
};

struct StartupDevice : FaultTest, testing::WithParamInterface<StartupDeviceCase> {};

// The question comes within the time limits; Yes goes on with the local data, and the job then
// leaves the device alone.
TEST_P(StartupDevice, AsksWhetherToGoOnLocally) {
  const StartupDeviceCase& c = GetParam();
  ScriptServer device;
  StartDevice(device, c.device, c.scenario, 1);
  QueueMessageAnswer(MessageAnswer::Yes);
  const Clock::time_point start = Clock::now();
  Start(SettingsText("", SampleTown(), c.device));
  EXPECT_LT(Clock::now() - start, kNoHang);

  ASSERT_EQ(ShownMessages().size(), 2u);  // the question, then the extract server's notice
  EXPECT_EQ(ShownMessages()[0].caption, kDeviceNotReady);
  EXPECT_EQ(ShownMessages()[0].text, "Should only the local data be generated ?");
  EXPECT_EQ(ShownMessages()[0].buttons, MessageButtons::YesNo);
  EXPECT_EQ(device_online, 0);
  ASSERT_TRUE(WaitForServerEnd(device.process));
  const std::string probe = ReadFileBytes(device.log_path);

  ChooseTheTown();
  PressGo();
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(ShownMessages().size(), 2u);
  EXPECT_GT(FileSize(archive), 0);
  EXPECT_EQ(ReadFileBytes(device.log_path), probe);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupDevice, testing::ValuesIn(kStartupDeviceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a device that answered at start-up and fails the upload ----

struct UploadFaultCase {
  const char* name;
  const char* device;
  const char* scenario;  // played at the upload; the start-up test finds the device well
  bool not_ready_box;    // "GlideWarden Device not ready" is shown
  bool large_archive;    // an archive larger than what the device takes before it goes away
};

const UploadFaultCase kUploadFaultCases[] = {
    {"upload_device_never_greets", kFaultUploadNeverGreets, "silent", true, false},
    {"upload_device_closes_on_pass", kFaultUploadClosesOnPass, "close-on-pass", true, false},
    {"upload_device_closes_after_pasv", kFaultUploadClosesAfterPasv, "close-after-pasv", false,
     false},
    {"upload_device_gone_mid_transfer", kFaultUploadGoneMidTransfer, "drop", false, true},
};

struct UploadFault : FaultTest, testing::WithParamInterface<UploadFaultCase> {};

// The package is complete: the job ends with "Import successful", the device counts as off
// from now on, and the archive stays in the data folder.
TEST_P(UploadFault, KeepsThePackageAndEndsTheUploadsOfThisRun) {
  const UploadFaultCase& c = GetParam();
  ScriptServer device;
  StartDevice(device, c.device, "normal+" + std::string(c.scenario));
  Start(SettingsText("", SampleTown(), c.device));
  ASSERT_EQ(device_online, 1);
  if (c.large_archive) {
    AtStatus("Import Radar devices ...", [] {
      WriteFileBytes("glidewarden_data/extra.bin", ArchiveBytes(1 << 20));  // incompressible
    });
  }
  ChooseTheTown();
  const std::size_t messages_before = ShownMessages().size();
  EXPECT_LT(PressGo(), kNoHang);

  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(device_online, 0);
  ExpectIdle();
  ASSERT_EQ(ShownMessages().size(), messages_before + (c.not_ready_box ? 1 : 0));
  if (c.not_ready_box) {
    EXPECT_EQ(ShownMessages().back().caption, "Error");
    EXPECT_EQ(ShownMessages().back().text, kDeviceNotReady);
  }
  EXPECT_GT(FileSize(archive), 0);
  ASSERT_TRUE(WaitForServerEnd(device.process));
  const std::string log = ReadFileBytes(device.log_path);
  if (c.large_archive) {
    EXPECT_LT(static_cast<std::int64_t>(ReadFileBytes(device.data_path).size()), FileSize(archive));
  }

  // The next job of this run does not try the device again.
  PressGo();
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(ShownMessages().size(), messages_before + (c.not_ready_box ? 1 : 0));
  EXPECT_EQ(ReadFileBytes(device.log_path), log);
}

INSTANTIATE_TEST_SUITE_P(Cases, UploadFault, testing::ValuesIn(kUploadFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- settings files of odd shapes ----

struct SettingsShapeCase {
  const char* name;
  std::optional<std::string> bytes;  // nothing: a folder stands in the settings file's place
  SettingsLines shown;               // what start-up puts into the fields
  std::optional<std::string> saved;  // the file after Go; nothing: still the folder
};

const SettingsShapeCase kSettingsShapeCases[] = {
    {"settings_file_is_a_folder", std::nullopt, {"", "", "", ""}, std::nullopt},
    {"settings_file_is_empty", "", {"", "", "", ""}, "\r\n{town}\r\n\r\n\r\n"},
    {"settings_without_final_line_end",
     "\r\n/old/town.osm\r\n\r\nAB1",
     {"", "/old/town.osm", "", "AB1"},
     "\r\n{town}\r\n\r\nAB1\r\n"},
    // The mark stays part of line 1 and is written back with it.
    {"settings_with_byte_order_mark",
     "\xEF\xBB\xBFhttps://x.test/a.osm.pbf\r\n\r\n\r\nAB1\r\n",
     {"\xEF\xBB\xBFhttps://x.test/a.osm.pbf", "", "", "AB1"},
     "\xEF\xBB\xBFhttps://x.test/a.osm.pbf\r\n{town}\r\n\r\nAB1\r\n"},
};

struct SettingsShape : FaultTest, testing::WithParamInterface<SettingsShapeCase> {};

TEST_P(SettingsShape, StartsAndSavesWithoutLosingAnything) {
  const SettingsShapeCase& c = GetParam();
  if (c.bytes) {
    WriteSettings(*c.bytes);
  } else {
    fs::create_directory(scratch / kSettingsFile);
  }
  StartTool();
  HandleUserEvents();
  EXPECT_EQ(GetText(kExtractCombo), c.shown.extract);
  EXPECT_EQ(GetText(kOsmPathField), c.shown.osm_path);
  EXPECT_EQ(GetText(kDeviceIpField), c.shown.device_ip);
  EXPECT_EQ(GetText(kAreaCodeField), c.shown.area_code);
  EXPECT_EQ(device_online, 0);

  ChooseTheTown();
  PressGo();
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  if (c.saved) {
    EXPECT_EQ(SettingsBytes(), Fill(*c.saved, {{"town", SampleTown()}}));
  } else {
    EXPECT_TRUE(fs::is_directory(scratch / kSettingsFile));  // not ours to replace
    EXPECT_FALSE(fs::exists(scratch / "osm2Glidewarden.ini.tmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsShape, testing::ValuesIn(kSettingsShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An address in line 1 behind a byte-order mark is no longer an address: the job takes the
// text for a local file's path and ends with a message that names it.
TEST_F(FaultTest, ByteOrderMarkBeforeAnAddressMakesItAPath) {
  const std::string line_1 = "\xEF\xBB\xBFhttps://x.test/a.osm.pbf";
  StartExtractServer();
  Start(line_1 + "\r\n\r\n\r\nAB1\r\n");
  ASSERT_EQ(GetState(kPbfOption), 1);
  ClearControlLog();
  PressGo();
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Convert data ...", "Operation aborted"}));
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_NE(ShownMessages()[0].text.find(line_1 + ": No such file or directory"), std::string::npos)
      << ShownMessages()[0].text;
  EXPECT_EQ(ReadFileBytes(earlier), kEarlierBytes);
  EXPECT_EQ(SettingsBytes(), line_1 + "\r\n\r\n\r\nAB1\r\n");
}

// A download that the network breaks off keeps its part and the part's record when the server
// names the version it sent (here a strong ETag), and the next job asks only for the rest.
TEST_F(FaultTest, download_reset_keeps_its_part) {
  StartExtractServer();
  SetPathState(extract_server, "/town.osm.pbf", "size=200000&once=reset:50000");
  Start(SettingsText("", "", ""));
  UserType(kExtractCombo, extract_server.address + "/town.osm.pbf");
  PressGo();
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_NE(ShownMessages()[0].text.find("reset"), std::string::npos) << ShownMessages()[0].text;
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  ExpectIdle();
  EXPECT_EQ(ReadFileBytes(earlier), kEarlierBytes);
  EXPECT_EQ(FileSize(earlier + ".part"), 50000);
  EXPECT_TRUE(fs::exists(earlier + ".part.download"));

  ClearServerRequests(extract_server);
  PressGo();  // the bytes are no extract: the conversion ends this job
  const auto gets = RequestsFor(extract_server, "GET", "/town.osm.pbf");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0][2] + " " + gets[0][3], "206 bytes=50000-");
  EXPECT_FALSE(fs::exists(earlier + ".part"));
  EXPECT_EQ(FileSize(earlier), 200000);
}

// The disk fills up while an update writes the changes it keeps beside the extract: the job
// ends with the store's name and the cause, the extract and its record stay as they were with
// nothing beside them, and the next job, with room again, updates.
TEST_F(FaultTest, disk_full_while_updating) {
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string served = scratch / "served";
  fs::create_directory(served);
  StartTestServer(extract_server, false, served);
  SetExtractServer(extract_server.address);
  const UpdatableExtract versions{scratch / "made", served, extract_server.address + "/updates"};
  ASSERT_TRUE(MakeUpdatableExtract(versions));
  ServeState(versions, 1);
  Start(SettingsText("", "", ""));
  UserType(kExtractCombo, extract_server.address + "/files/" + kUpdatableName);
  PressGo();
  ASSERT_EQ(GetText(kStatusLine), "Import successful");
  const std::string target = scratch / "osm_data/" + kUpdatableName;
  const std::string record = ReadFileBytes(target + ".download");
  const std::string store = target + ".changes-3";

  ServeState(versions, 3);
  AtStatus("Update data ...", [&store] { fs::create_symlink("/dev/full", store + ".new"); });
  EXPECT_LT(PressGo(), kNoHang);
  SetPollHook(nullptr);
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "Error");
  EXPECT_EQ(ShownMessages()[0].text,
            store + ": No space left on device; the extract stays as it was");
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  ExpectIdle();
  EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(versions.Pbf(1)));
  EXPECT_EQ(ReadFileBytes(target + ".download"), record);
  EXPECT_EQ(DownloadedSequenceNumber(target), 1);
  EXPECT_EQ(FileNamesIn(scratch / "osm_data"),
            (std::vector<std::string>{kUpdatableName, std::string(kUpdatableName) + ".download",
                                      "town.osm.pbf"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(store + ".new")));

  PressGo();
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(DownloadedSequenceNumber(target), 3);
}

// ---- faults that need a mount or another user: the batch front end as a child ----

enum class Fence {
  ReadOnlyDataFolder,  // the data folder bound read-only over itself
  NoWritePermission,   // the data folder belongs to another user than the job's
  FullWorkingFolder,   // the working folder a tmpfs with no room left
  FullDataFolder,      // the data folder a tmpfs of one page
};

struct BatchFaultCase {
  const char* name;
  const char* device;
  Fence fence;
  std::vector<std::string> error_parts;  // {work} is filled in
};

const BatchFaultCase kBatchFaultCases[] = {
    {"data_folder_read_only",
     kFaultDataFolderReadOnly,
     Fence::ReadOnlyDataFolder,
     {"Error: Cannot write {work}/glidewarden_data/", ": Read-only file system"}},
    {"data_folder_not_writable",
     kFaultDataFolderNotWritable,
     Fence::NoWritePermission,
     {"Error: Cannot write {work}/glidewarden_data/", ": Permission denied"}},
    {"working_folder_full",
     kFaultWorkingFolderFull,
     Fence::FullWorkingFolder,
     {"Error: {work}/", ": No space left on device"}},
    {"data_folder_full",
     kFaultDataFolderFull,
     Fence::FullDataFolder,
     {"Error: Cannot write {work}/glidewarden_data/", ": No space left on device"}},
};

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// What the script does when the environment refuses a fence: says why and exits with 77.
std::string OrSkip(const std::string& reason) {
  return " || { echo 'SKIP: " + reason + "'; exit 77; }\n";
}

// The shell script that fences the working folder in, fills it from the seed folder, runs the
// batch (as another user for NoWritePermission), and then says which seeded file is still
// intact and whether an archive was left. Exit code 77 with "SKIP: <reason>" when the
// environment refuses the fence.
std::string BatchScript(Fence fence, const std::string& seed, const std::string& work,
                        const std::string& batch_command) {
  const std::string data = Quoted(work + "/glidewarden_data");
  std::string script = "echo STARTED\n";
  if (fence == Fence::FullWorkingFolder) {
    // Two pages: the seeded settings and download fill them.
    script +=
        "mount -t tmpfs -o size=8k tmpfs " + Quoted(work) + OrSkip("mounting a tmpfs is refused");
  }
  script += "mkdir -p " + Quoted(work + "/osm_data") + " " + data + "\n";
  script += "cp " + Quoted(seed + "/" + kSettingsFile) + " " + Quoted(work + "/") + "\n";
  script += "cp " + Quoted(seed + "/town.osm.pbf") + " " + Quoted(work + "/osm_data/") + "\n";
  std::string run_as;
  switch (fence) {
    case Fence::ReadOnlyDataFolder:
      script += "mount --bind " + data + " " + data + " && mount -o remount,bind,ro " + data +
                OrSkip("a read-only bind mount is refused here");
      break;
    case Fence::NoWritePermission:
      if (::geteuid() == 0) {
        // The job runs as nobody in a working folder of its own; the data folder stays root's.
        run_as = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        script += "chown 65534:65534 " + Quoted(work) + "\n";
        script += run_as + "true" + OrSkip("setpriv cannot switch to the user nobody here");
      } else {
        script += "chmod 0555 " + data + "\n";
      }
      break;
    case Fence::FullWorkingFolder:
      break;
    case Fence::FullDataFolder:
      // One page: the first tile file takes it.
      script += "mount -t tmpfs -o size=4k tmpfs " + data + OrSkip("mounting a tmpfs is refused");
      break;
  }
  script += run_as + batch_command + "\nstatus=$?\n";
  script += "cmp -s " + Quoted(seed + "/" + kSettingsFile) + " " +
            Quoted(work + "/" + kSettingsFile) + " && echo 'INTACT settings'\n";
  script += "cmp -s " + Quoted(seed + "/town.osm.pbf") + " " +
            Quoted(work + "/osm_data/town.osm.pbf") + " && echo 'INTACT download'\n";
  script +=
      "test -e " + Quoted(work + "/glidewarden_data/osm_daten.zip") + " && echo 'ARCHIVE LEFT'\n";
  script += "exit $status\n";
  return script;
}

struct BatchFault : testing::TestWithParam<BatchFaultCase> {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;
};

TEST_P(BatchFault, EndsTheJobWithTheFolderAndTheCause) {
  const BatchFaultCase& c = GetParam();
  const std::string seed = scratch / "seed";
  const std::string work = scratch / "work";
  fs::create_directory(seed);
  fs::create_directory(work);
  // Others may pass through the scratch folder (mkdtemp makes it private) to reach theirs.
  fs::permissions(scratch.path,
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ScriptServer device;
  ASSERT_TRUE(StartScriptServer(device, scratch.path.string(), "normal", c.device, 2121, 2));
  WriteFileBytes(seed + "/" + kSettingsFile, SettingsText("", "", ""));
  WriteFileBytes(seed + "/town.osm.pbf", kEarlierBytes);
  // The input lies in the scratch folder too: the source tree may sit below a folder that the
  // user nobody cannot enter (a clone in a mktemp folder is private).
  const std::string input = seed + "/town.osm";
  fs::copy_file(SampleTown(), input);

  const std::string batch = Quoted(GW_BATCH_PROGRAM) + " --workdir " + Quoted(work) + " --input " +
                            Quoted(input) + " --area " + kArea + " --device " + c.device;
  std::vector<std::string> argv;
  const bool mounts = c.fence != Fence::NoWritePermission;
  if (mounts) {
    argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    if (::geteuid() != 0) argv.push_back("--map-root-user");
  }
  for (const char* part : {"/bin/sh", "-c"}) argv.push_back(part);
  argv.push_back(BatchScript(c.fence, seed, work, batch));
  const Clock::time_point start = Clock::now();
  const ProgramRun run =
      RunProgram(argv, scratch.path.string(),
                 {"OSM2GW_TIMEOUT_SCALE=0.05",
                  std::string("OSM2GW_EXTRACT_SERVER=http://") + kNothingListens + ":8080"},
                 std::chrono::seconds(60));
  const std::string described =
      "exit " + std::to_string(run.exit_code) + "\n" + run.out + "--- stderr:\n" + run.err;
  if (run.out.find("STARTED") == std::string::npos) {
    SKIP_OR_FAIL() << "unshare is refused here: " << run.err;
  }
  if (run.exit_code == 77) SKIP_OR_FAIL() << run.out << run.err;

  EXPECT_LT(Clock::now() - start, kNoHang);
  EXPECT_EQ(run.exit_code, kBatchFailed) << described;
  EXPECT_NE(run.out.find("Operation aborted"), std::string::npos) << described;
  for (const std::string& part : c.error_parts) {
    EXPECT_NE(run.err.find(Fill(part, {{"work", work}})), std::string::npos) << described;
  }
  EXPECT_NE(run.out.find("INTACT settings"), std::string::npos) << described;
  EXPECT_NE(run.out.find("INTACT download"), std::string::npos) << described;
  EXPECT_EQ(run.out.find("ARCHIVE LEFT"), std::string::npos) << described;
  EXPECT_EQ(ReadFileBytes(device.log_path), kProbeOnly);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchFault, testing::ValuesIn(kBatchFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the batch: an upload that fails after a complete package ----

struct BatchUploadCase {
  const char* name;
  const char* device;
  const char* scenario;  // played at the upload; the start-up test finds the device well
  const char* message;   // the message box as the batch prints it; nullptr: none
};

const BatchUploadCase kBatchUploadCases[] = {
    {"batch_upload_device_closes_on_pass", kFaultBatchUploadClosesOnPass, "close-on-pass",
     "Error: GlideWarden Device not ready"},
    {"batch_upload_device_closes_after_pasv", kFaultBatchUploadClosesAfterPasv, "close-after-pasv",
     nullptr},
};

struct BatchUpload : testing::TestWithParam<BatchUploadCase> {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;
};

TEST_P(BatchUpload, ExitsWithThreeAndKeepsThePackage) {
  const BatchUploadCase& c = GetParam();
  ScriptServer device;
  ASSERT_TRUE(StartScriptServer(device, scratch.path.string(), "normal+" + std::string(c.scenario),
                                c.device, 2121, 2));
  const ProgramRun run =
      RunProgram({GW_BATCH_PROGRAM, "--workdir", scratch.path.string(), "--input", SampleTown(),
                  "--area", kArea, "--device", c.device},
                 scratch.path.string(), {"OSM2GW_TIMEOUT_SCALE=0.05"}, std::chrono::seconds(60));
  const std::string described =
      "exit " + std::to_string(run.exit_code) + "\n" + run.out + "--- stderr:\n" + run.err;
  EXPECT_EQ(run.exit_code, kBatchNotUploaded) << described;
  // Each status text is printed, also one that the next replaced before a pump point.
  EXPECT_NE(run.out.find("\nUpload started\n"), std::string::npos) << described;
  EXPECT_NE(run.out.find("\nImport successful\n"), std::string::npos) << described;
  EXPECT_NE(run.out.find("\nPackage: "), std::string::npos) << described;
  EXPECT_NE(run.err.find("the upload to the device at " + std::string(c.device) + " failed"),
            std::string::npos)
      << described;
  if (c.message != nullptr) {
    EXPECT_NE(run.err.find(c.message), std::string::npos) << described;
  } else {
    EXPECT_EQ(run.err.find(kDeviceNotReady), std::string::npos) << described;
  }
  EXPECT_GT(FileSize(scratch / "glidewarden_data/osm_daten.zip"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchUpload, testing::ValuesIn(kBatchUploadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

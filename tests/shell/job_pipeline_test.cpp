// Whole jobs from "Go" to the end on the headless window, after the real start-up: the sample
// town as .osm and as .pbf, a download from the extract server stand-in, the upload to a real
// FTP server, Cancel at each long step, and steps that fail.
#include <filesystem>
#include <map>

#include "support/osm_data.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;

struct JobTest : ToolTest {
  // Starts the tool with these settings lines and the extract server up or down.
  void Start(const SettingsLines& settings, bool server_up) {
    WriteFileBytes(scratch / kSettingsFile, settings.extract + "\r\n" + settings.osm_path + "\r\n" +
                                                settings.device_ip + "\r\n" + settings.area_code +
                                                "\r\n");
    if (server_up) StartExtractServer();
    StartTool();
    HandleUserEvents();
  }

  // The sample town as a .pbf extract (written by osmium), in `folder`.
  static std::string TownPbf(const std::string& folder) {
    std::string pbf = folder + "/town.osm.pbf";
    if (!fs::exists(pbf)) {
      RunCommand("osmium cat -O -o '" + pbf + "' '" + SampleTown() + "' 2>/dev/null");
    }
    return pbf;
  }

  std::string Archive() const { return scratch / "glidewarden_data/osm_daten.zip"; }
};

// Presses Cancel at the first pump point that finds the status line showing `status`.
void CancelWhenStatusIs(const std::string& status) {
  SetPollHook([status, pressed = false]() mutable {
    if (!pressed && job_running == 1 && GetText(kStatusLine) == status) {
      pressed = true;
      UserClick(kExitButton);
    }
  });
}

void ExpectIdleAfterTheJob() {
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(download_active, 0);
  EXPECT_EQ(GetText(kExitButton), "Exit");
  EXPECT_TRUE(IsEnabled(kExitButton));
  for (int control : kJobLockedControls) EXPECT_TRUE(IsEnabled(control)) << control;
}

void ExpectAbortedJob() {
  ExpectIdleAfterTheJob();
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_EQ(GetText(kSizeValue), "");
  EXPECT_EQ(GetText(kLoadedValue), "");
  EXPECT_FALSE(fs::exists("temp.osm"));
  EXPECT_FALSE(fs::exists("blitz.osm"));
}

TEST(ExtractUrl, OnlyHttpAndHttpsInAnyCaseAreDownloaded) {
  for (const char* url : {"http://x.test/a.pbf", "https://x.test/a.pbf", "HTTPS://X.TEST/A.PBF",
                          "Http://x.test/a.pbf"}) {
    EXPECT_TRUE(IsExtractUrl(url)) << url;
  }
  for (const char* path :
       {"ftp://x.test/a.pbf", "file:///home/u/a.pbf", "C:\\maps\\a.pbf", "/home/u/http://a.pbf",
        " http://x.test/a.pbf", "http:/x.test/a.pbf", "maps/a.pbf", ""}) {
    EXPECT_FALSE(IsExtractUrl(path)) << path;
  }
}

TEST_F(JobTest, OsmJobFromTheSampleTownBuildsThePackage) {
  Start({"", SampleTown(), "", ""}, /*server_up=*/false);
  ClearControlLog();
  // Go is off after the failed server check; an area code that is not reserved turns it on.
  UserType(kAreaCodeField, "ab1");
  UserClick(kGoButton);

  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Filter data ...", "Import data ...",
                                                     "Import Radar devices ...",
                                                     "Create Zipfile ...", "Import successful"}));
  ExpectIdleAfterTheJob();
  EXPECT_EQ(ShownMessages().size(), 1u);  // only the server's at start-up
  const std::string golden = SourceDir() + "/tests/shell/fixtures/sample-town/";
  std::vector<std::string> expected_names;
  for (const auto& entry : fs::directory_iterator(golden)) {
    expected_names.push_back(entry.path().filename().string());
  }
  std::sort(expected_names.begin(), expected_names.end());
  ASSERT_EQ(ArchiveEntries(Archive()), expected_names);
  for (const std::string& name : expected_names) {
    EXPECT_EQ(ArchiveEntry(Archive(), name), ReadFileBytes(golden + name)) << name;
  }
  // What is left: the archive, and no intermediate file.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(scratch / "glidewarden_data")) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"osm_daten.zip"});
  for (const char* file : {"temp.osm", "blitz.osm", "temp.o5m", "dach.html"}) {
    EXPECT_FALSE(fs::exists(scratch / file)) << file;
  }
  EXPECT_EQ(GetText(kNodesValue), "28");
}

// While a job runs only Cancel responds: the job-locked controls are off, and what is typed
// into the IP and area-code fields stays there unfiltered (their events are dropped).
TEST_F(JobTest, DuringAJobTheControlsAreLocked) {
  Start({"", SampleTown(), "", "AB1"}, /*server_up=*/false);
  UserType(kAreaCodeField, "2");
  std::vector<int> enabled;
  std::string exit_caption;
  SetPollHook([&] {
    if (!exit_caption.empty() || GetText(kStatusLine) != "Filter data ...") return;
    exit_caption = GetText(kExitButton);
    for (int control : kJobLockedControls) {
      if (IsEnabled(control)) enabled.push_back(control);
    }
    if (IsEnabled(kExitButton)) enabled.push_back(kExitButton);
    UserType(kAreaCodeField, "x");
    UserType(kDeviceIpField, "y");
  });
  UserClick(kGoButton);
  EXPECT_EQ(exit_caption, "Cancel");
  EXPECT_EQ(enabled, std::vector<int>{kExitButton});
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(GetText(kAreaCodeField), "AB12x");
  EXPECT_EQ(GetText(kDeviceIpField), "y");
}

// The area code field stays open to edits while a job runs, and the area file takes the code
// as the field holds it when the file is written, not as it was at Go.
TEST_F(JobTest, AnAreaCodeTypedWhileTheJobRunsReachesTheAreaFile) {
  Start({"", SampleTown(), "", "AB1"}, /*server_up=*/false);
  UserType(kAreaCodeField, "2");  // Go is off after the failed server check; this turns it on
  SetPollHook([typed = false]() mutable {
    if (typed || GetText(kStatusLine) != "Import data ...") return;
    typed = true;
    UserClearText(kAreaCodeField);
    UserType(kAreaCodeField, "cd 9");
  });
  UserClick(kGoButton);
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(ArchiveEntry(Archive(), "area.ini"), "cd 9\r\n");
}

TEST_F(JobTest, PbfJobOnARealExtractMatchesTheOsmJobOfTheSameData) {
  const std::string pbf = RealExtract("liechtenstein-2013-08-03.osm.pbf");
  if (!fs::exists(pbf)) SKIP_OR_FAIL() << pbf << " is not here (set GW_OSM_DIR)";
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string osm = scratch / "liechtenstein.osm";
  ASSERT_TRUE(RunCommand("osmium cat -O -o '" + osm + "' '" + pbf + "'"));
  Start({"", "", "", "LI"}, /*server_up=*/true);

  // The .pbf job, started as the user starts it: the file chosen with "...".
  QueueFileDialogAnswer(pbf);
  UserClick(kPbfBrowseButton);
  ClearControlLog();
  UserClick(kGoButton);
  const std::vector<std::string> statuses = StatusTexts();
  EXPECT_EQ(statuses.front(), "Convert data ...");
  ASSERT_EQ(GetText(kStatusLine), "Import successful") << testing::PrintToString(statuses);
  const std::vector<std::string> names = ArchiveEntries(Archive());
  EXPECT_GT(names.size(), 20u);
  std::map<std::string, std::string> pbf_entries;
  for (const std::string& name : names) pbf_entries[name] = ArchiveEntry(Archive(), name);
  const std::string counters = GetText(kNodesValue) + " " + GetText(kInfoPointsValue);

  // The same data as .osm gives the same archive contents.
  QueueFileDialogAnswer(osm);
  UserClick(kOsmBrowseButton);
  UserClick(kGoButton);
  ASSERT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(ArchiveEntries(Archive()), names);
  for (const std::string& name : names) {
    EXPECT_TRUE(ArchiveEntry(Archive(), name) == pbf_entries[name]) << name;
  }
  EXPECT_EQ(GetText(kNodesValue) + " " + GetText(kInfoPointsValue), counters);
}

TEST_F(JobTest, LocalPbfTwiceInOneRunAndAfterARestart) {
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string pbf = TownPbf(scratch.path.string());
  Start({pbf, "", "", "AB1"}, /*server_up=*/true);
  for (int job = 1; job <= 2; ++job) {
    ClearControlLog();
    UserClick(kGoButton);
    EXPECT_EQ(StatusTexts().front(), "Convert data ...") << job;
    EXPECT_EQ(GetText(kStatusLine), "Import successful") << job;
    EXPECT_EQ(GetText(kNodesValue), "28") << job;
  }
  // The settings saved by Go give the same source after a restart.
  ResetHeadless();
  StartTool();
  HandleUserEvents();
  EXPECT_EQ(GetText(kExtractCombo), pbf);
  ClearControlLog();
  UserClick(kGoButton);
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
}

struct LocalPathCase {
  const char* name;
  const char* text;
};

const LocalPathCase kLocalPathCases[] = {
    {"ftp_url", "ftp://127.0.0.1/town.osm.pbf"},
    {"file_url", "file:///etc/hostname"},
    {"windows_path", "C:\\maps\\town.osm.pbf"},
};

struct LocalPath : JobTest, testing::WithParamInterface<LocalPathCase> {};

// Whatever is not an http:// or https:// address is a path: no download, and a path that is
// not there ends the job with the path and the cause.
TEST_P(LocalPath, IsReadAsAFileNeverFetched) {
  const LocalPathCase& c = GetParam();
  Start({c.text, "", "", "AB1"}, /*server_up=*/true);
  ClearControlLog();
  UserClick(kGoButton);
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Convert data ...", "Operation aborted"}));
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "Error");
  EXPECT_NE(ShownMessages()[0].text.find(c.text), std::string::npos) << ShownMessages()[0].text;
  ExpectIdleAfterTheJob();
  EXPECT_TRUE(fs::is_empty(scratch / "osm_data"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalPath, testing::ValuesIn(kLocalPathCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobTest, MissingOsmFileEndsTheJobWithItsName) {
  const std::string missing = scratch / "no-such-town.osm";
  Start({"", missing, "", "AB1"}, /*server_up=*/false);
  UserType(kAreaCodeField, "2");
  UserClick(kGoButton);
  ASSERT_EQ(ShownMessages().size(), 2u);
  EXPECT_EQ(ShownMessages()[1].caption, "Error");
  EXPECT_NE(ShownMessages()[1].text.find(missing), std::string::npos) << ShownMessages()[1].text;
  ExpectAbortedJob();
  EXPECT_FALSE(fs::exists(Archive()));
}

TEST_F(JobTest, DownloadThenConvertAndImport) {
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string served = scratch / "served";
  fs::create_directory(served);
  TownPbf(served);
  WriteFileBytes(scratch / kSettingsFile, "\r\n\r\n\r\nAB1\r\n");
  StartTestServer(extract_server, false, served);
  SetExtractServer(extract_server.address);
  StartTool();
  HandleUserEvents();
  const std::string url = extract_server.address + "/files/town.osm.pbf?from=test";
  UserType(kExtractCombo, url);
  ClearControlLog();
  UserClick(kGoButton);

  const std::vector<std::string> statuses = StatusTexts();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], "Download data ...");
  EXPECT_EQ(statuses[1], "Convert data ...");
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(ReadFileBytes(scratch / "osm_data/town.osm.pbf"),
            ReadFileBytes(served + "/town.osm.pbf"));
  EXPECT_EQ(GetText(kNodesValue), "28");
  EXPECT_EQ(GetText(kSizeCaption), "Filesize (MB) :");
  EXPECT_TRUE(fs::exists(Archive()));
}

TEST_F(JobTest, FailedDownloadKeepsTheEarlierFile) {
  Start({"", "", "", "AB1"}, /*server_up=*/true);
  WriteFileBytes(scratch / "osm_data/gone.osm.pbf", "earlier download");
  UserType(kExtractCombo, extract_server.address + "/gone.osm.pbf?status=404");
  UserClick(kGoButton);
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "Error");
  ExpectAbortedJob();
  EXPECT_EQ(ReadFileBytes(scratch / "osm_data/gone.osm.pbf"), "earlier download");
  EXPECT_FALSE(fs::exists(scratch / "osm_data/gone.osm.pbf.part"));
}

TEST_F(JobTest, WithoutSpeedCamerasNoCameraFileIsMade) {
  Start({"", SampleTown(), "", ""}, /*server_up=*/false);
  bool camera_file_seen = false;
  SetPollHook(
      [&camera_file_seen] { camera_file_seen = camera_file_seen || fs::exists("blitz.osm"); });
  UserClick(kSpeedcamCheckBox);
  UserType(kAreaCodeField, "ab1");
  ClearControlLog();
  UserClick(kGoButton);
  EXPECT_FALSE(camera_file_seen);
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  for (const std::string& status : StatusTexts()) EXPECT_NE(status, "Import Radar devices ...");
  for (const std::string& name : ArchiveEntries(Archive())) EXPECT_NE(name, "speedcam.dat");
}

TEST_F(JobTest, UploadToTheDevice) {
  const std::string device_folder = scratch / "device";
  fs::create_directory(device_folder);
  ServerProcess device;
  ASSERT_TRUE(StartPyftpdlib(device, kPipelineDevice, device_folder, scratch / "device.log"));
  Start({"", SampleTown(), kPipelineDevice, "AB1"}, /*server_up=*/false);
  ASSERT_EQ(device_online, 1);
  UserType(kAreaCodeField, "2");
  ClearControlLog();
  UserClick(kGoButton);

  EXPECT_EQ(GetText(kStatusLine), "Upload successful") << testing::PrintToString(StatusTexts());
  EXPECT_TRUE(ReadFileBytes(device_folder + "/osm_daten.zip") == ReadFileBytes(Archive()));
  EXPECT_EQ(GetText(kSizeCaption), "Filesize (KB) :");
  EXPECT_EQ(GetText(kLoadedCaption), "Data loaded (KB) :");
  ExpectIdleAfterTheJob();
  EXPECT_EQ(ArchiveEntry(Archive(), "area.ini").find("AB12"), 0u);
}

// Cancel at each long step of a job: the job ends at once with the controls unlocked, and no
// later step runs.
enum class Source { SlowDownload, TownPbf, TownOsm };

struct CancelCase {
  const char* name;
  const char* status;  // Cancel is pressed while the status line shows this
  Source source;
  bool device;
};

const CancelCase kCancelCases[] = {
    {"during_download", "Download data ...", Source::SlowDownload, false},
    {"during_conversion", "Convert data ...", Source::TownPbf, false},
    {"during_filter", "Filter data ...", Source::TownOsm, false},
    {"during_import", "Import data ...", Source::TownOsm, false},
    {"during_upload", "Upload started", Source::TownOsm, true},
};

struct CancelJob : JobTest, testing::WithParamInterface<CancelCase> {};

TEST_P(CancelJob, EndsTheJobAtOnce) {
  const CancelCase& c = GetParam();
  const std::string device_folder = scratch / "device";
  fs::create_directory(device_folder);
  ServerProcess device;
  if (c.device) {
    ASSERT_TRUE(StartPyftpdlib(device, kPipelinePbfDevice, device_folder, scratch / "device.log"));
  }
  if (c.source == Source::TownPbf && !HaveProgram("osmium")) {
    SKIP_OR_FAIL() << "osmium-tool is not installed";
  }
  const std::string pbf = c.source == Source::TownPbf ? TownPbf(scratch.path.string()) : "";
  Start({pbf, SampleTown(), c.device ? kPipelinePbfDevice : "", "AB1"},
        /*server_up=*/c.source != Source::TownOsm);
  WriteFileBytes(scratch / "osm_data/big.osm.pbf", "earlier download");
  if (c.source == Source::SlowDownload) {
    UserType(kExtractCombo,
             extract_server.address + "/big.osm.pbf?size=2000000&chunk=20000&pause=0.02");
  } else if (c.source == Source::TownOsm) {
    UserType(kAreaCodeField, "2");
  }
  CancelWhenStatusIs(c.status);
  ClearControlLog();
  UserClick(kGoButton);

  ExpectAbortedJob();
  const std::vector<std::string> statuses = StatusTexts();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], c.status);
  EXPECT_TRUE(ShownMessages().size() <= 1u);  // only the server's at start-up
  // A cancelled download removes its partial file and keeps the earlier one.
  EXPECT_EQ(ReadFileBytes(scratch / "osm_data/big.osm.pbf"), "earlier download");
  EXPECT_FALSE(fs::exists(scratch / "osm_data/big.osm.pbf.part"));
  if (!c.device) {
    EXPECT_FALSE(fs::exists(Archive()));
  }
  EXPECT_EQ(device_online, c.device ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CancelJob, testing::ValuesIn(kCancelCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

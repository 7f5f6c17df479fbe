// The end of the import: the area file, the archive, the upload, the job's end and the files
// deleted; a Cancel while the archive is written or before the package; failures that end the
// job with a message and without an upload. Scripted FTP servers listen on
// addresses of their own (support/test_addresses.h).
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "import/import_fixtures.h"
#include "import/road_passes.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/ftp_servers.h"
#include "support/job_window.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Name -> bytes of every entry of a ZIP archive; empty when it cannot be opened.
FileMap ArchiveFiles(const std::string& path) {
  FileMap files;
  int error = 0;
  // The ZIP_CHECKCONS flag makes zip_open also fail on an archive whose structure is inconsistent,
  // so a broken archive gives the same empty map as a missing one.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return files;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    // Each entry is read whole into a string of its stated size, so bytes such as the CR LF line
    // ends are compared exactly.
    std::string content(stat.size, '\0');
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(entry, content.data(), content.size());
    zip_fclose(entry);
    files[stat.name] = content;
  }
  zip_close(archive);
  return files;
}

// The names come in the map's own iteration order, which is the order the expected vectors are
// written in, e.g. "48_10.csv", "area.ini", "speedcam.dat".
std::vector<std::string> Names(const FileMap& files) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  return names;
}

// The entries of the control log that tell the job's end: enabling, the caption of control
// 15 and the status line.
std::vector<std::string> EndEntries() {
  // Every other kind of control-log entry is dropped, so the expected sequences list only these
  // three kinds, in the order they were logged.
  std::vector<std::string> entries;
  for (const std::string& entry : ControlLog()) {
    if (entry.starts_with("enable ") || entry.starts_with("text 15 ") ||
        entry.starts_with("text 21 ")) {
      entries.push_back(entry);
    }
  }
  return entries;
}

// These are the controls enabled again when a job ends, in the order they are logged, followed by
// control 15 getting back the caption Exit; each normal or uploaded end contains this block.
const std::vector<std::string> kUnlocked = {"enable 15", "enable 1",    "enable 2",  "enable 19",
                                            "enable 3",  "enable 4",    "enable 20", "enable 16",
                                            "enable 17", "text 15 Exit"};

// Takes `first` by value, so Join never changes the constants it is given; Join({"a"}, kUnlocked),
// for example, has eleven entries.
std::vector<std::string> Join(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Two road points of tile 48_10 in the CR LF form the package must keep byte for byte; the tile
// name comes from latitude 48.10.
const std::string kTile = "90;50;48.1000000;11.6000000;N\r\n270;50;48.1000000;11.6100000;N\r\n";
// A camera line with speed 0; ImportJobTest expects the same line from blitz node 7, both at the
// end of tile 48_10 and in speedcam.dat.
const std::string kSpeedcams = "0;-3;48.1050000;11.6000000;0\r\n";

struct PackageTest : testing::Test {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;
  // The data folder lies inside the scratch folder, and the archive lies inside the data folder;
  // every test looks for its output there.
  std::string data = scratch / "glidewarden_data";
  std::string archive = data + "/osm_daten.zip";

  // Each test starts inside a running job with no device online and an empty tile writer and
  // control log; the looped tests call SetUp again for each case so one case's state does not
  // reach the next.
  void SetUp() override {
    OpenWindowOfARunningJob();
    device_online = 0;
    ResetTileWriter();
    ClearControlLog();
  }
  // Clears the running job and the device flag, so a test that fails in the middle of a job leaves
  // neither behind.
  void TearDown() override {
    ResetHeadless();
    job_running = 0;
    device_online = 0;
  }

  // What the import leaves for the package: a tile file and speedcam.dat in the data folder,
  // the intermediate files in the working folder.
  void WriteImportResult() const {
    // The tile and speedcam.dat go into the data folder and the intermediate files into the
    // scratch folder; IntermediateFilesGone checks both places afterwards.
    WriteFileBytes(data + "/48_10.csv", kTile);
    WriteFileBytes(data + "/speedcam.dat", kSpeedcams);
    for (const char* name : {"temp.osm", "blitz.osm", "dach.html"}) {
      WriteFileBytes(scratch / name, "intermediate");
    }
  }
  // A device that answered at start-up, played by the scripted server.
  void StartDevice(ScriptServer& server, const char* scenario, const char* address) const {
    // ASSERT inside a void method only returns from that method, so a caller goes on after a
    // failed start and its later checks fail.
    ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), scenario, address, 2121));
    // Setting the address and device_online together makes the device count as one that answered
    // at start-up, which the upload cases rely on.
    LoadedIp = address;
    device_online = 1;
  }
  std::vector<std::string> DataNames() const { return Names(FolderFiles(data)); }
  // True only when the three intermediate files, speedcam.dat and area.ini are all gone; the tile
  // files and the archive are not checked.
  bool IntermediateFilesGone() const {
    for (const char* name : {"temp.osm", "blitz.osm", "dach.html"}) {
      if (fs::exists(scratch / name)) return false;
    }
    return !fs::exists(data + "/speedcam.dat") && !fs::exists(data + "/area.ini");
  }
  // Presses Cancel once, at the first poll at which `when` holds.
  static void CancelWhen(const std::function<bool()>& when) {
    // The hook runs at every poll, and `pressed` lives in the mutable lambda, so Cancel is clicked
    // once even if `when` keeps holding.
    SetPollHook([when, pressed = false]() mutable {
      if (!pressed && when()) {
        pressed = true;
        UserClick(kExitButton);
      }
    });
  }
};

TEST_F(PackageTest, AreaFileHoldsTheCodeWithoutItsBlanks) {
  const struct {
    const char* code;
    const char* area_file;  // nullptr: no area.ini
  } cases[] = {{"DACH2", "DACH2\r\n"}, {"  DACH2  ", "DACH2\r\n"}, {"", nullptr}, {"   ", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.code + "\"");
    // SetUp runs again for each case, but TearDown runs only once, after the loop.
    SetUp();
    WriteImportResult();
    SetText(kAreaCodeField, c.code);
    // The result is ignored because the checks go by the archive's contents.
    static_cast<void>(RunJobOfTheWindowFrom(JobStep::TileFilesFlushed));
    const FileMap packed = ArchiveFiles(archive);
    if (c.area_file == nullptr) {
      EXPECT_EQ(Names(packed), (std::vector<std::string>{"48_10.csv", "speedcam.dat"}));
    } else {
      EXPECT_EQ(Names(packed), (std::vector<std::string>{"48_10.csv", "area.ini", "speedcam.dat"}));
      // The area file is compared as seven explicit bytes, so the CR LF ending must match exactly.
      EXPECT_EQ(packed.at("area.ini"), std::string("\x44\x41\x43\x48\x32\x0D\x0A", 7));
    }
    EXPECT_EQ(packed.at("48_10.csv"), kTile);
    EXPECT_EQ(packed.at("speedcam.dat"), kSpeedcams);
  }
}

TEST_F(PackageTest, NormalJobEndsUnlockedWithOnlyTheArchiveLeft) {
  WriteImportResult();
  SetText(kAreaCodeField, "DACH2");
  static_cast<void>(RunJobOfTheWindowFrom(JobStep::TileFilesFlushed));
  // With no device online, the status goes from Create Zipfile through the unlock block to Import
  // successful, and no upload status appears.
  EXPECT_EQ(EndEntries(),
            Join({"text 21 Create Zipfile ..."}, Join(kUnlocked, {"text 21 Import successful"})));
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(DataNames(), std::vector<std::string>{"osm_daten.zip"});
  EXPECT_TRUE(IntermediateFilesGone());
  EXPECT_TRUE(ShownMessages().empty());
}

TEST_F(PackageTest, FinalStatusTellsWhetherTheUploadSucceeded) {
  // When the upload succeeds, Upload successful comes before the unlock block and the device stays
  // online. When STOR gets a 550 reply, Upload started is the last status before the unlock,
  // Import successful follows, and the device is marked offline.
  const struct {
    const char* address;
    const char* scenario;
    std::vector<std::string> end;
    std::uint8_t online;
  } cases[] = {
      {kPackageUploaded, "normal", Join({"text 21 Upload successful"}, kUnlocked), 1},
      {kPackageStor550, "stor-550",
       Join({"text 21 Upload started"}, Join(kUnlocked, {"text 21 Import successful"})), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    SetUp();
    WriteImportResult();
    ScriptServer device;
    StartDevice(device, c.scenario, c.address);
    static_cast<void>(RunJobOfTheWindowFrom(JobStep::TileFilesFlushed));
    std::vector<std::string> end = EndEntries();
    ASSERT_GE(end.size(), c.end.size());
    // Keeps only the last c.end.size() entries, so the check covers how the job ends without
    // listing the upload's statuses in between; the next check still looks at the first entry.
    end.erase(end.begin(), end.end() - static_cast<std::ptrdiff_t>(c.end.size()));
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(EndEntries().front(), "text 21 Create Zipfile ...");
    EXPECT_EQ(GetText(kStatusLine), c.online ? "Upload successful" : "Import successful");
    EXPECT_EQ(device_online, c.online);
    EXPECT_EQ(DataNames(), std::vector<std::string>{"osm_daten.zip"});
    EXPECT_TRUE(IntermediateFilesGone());
    // The server's end is awaited before its data file is read, so the uploaded bytes are complete
    // when they are compared.
    ASSERT_TRUE(WaitForServerEnd(device.process));
    if (c.online) {
      EXPECT_TRUE(ReadFileBytes(device.data_path) == ReadFileBytes(archive));
    }
  }
}

// Both cases click Cancel during the package. While the status reads Create Zipfile, no archive is
// left; once the archive exists, it stays on disk. In neither case does the device receive
// anything, and no message is shown.
TEST_F(PackageTest, CancelWhileTheArchiveIsWrittenEndsTheJobWithoutUpload) {
  const struct {
    const char* name;
    const char* address;
    std::function<bool(const std::string& archive)> when;
    bool archive_left;
  } cases[] = {
      {"while packing", kPackageCancelWhilePacking,
       [](const std::string&) { return GetText(kStatusLine) == "Create Zipfile ..."; }, false},
      {"once packed", kPackageCancelOncePacked,
       [](const std::string& path) { return fs::exists(path); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    WriteImportResult();
    ScriptServer device;
    StartDevice(device, "normal", c.address);
    // Captures `c` and `this` by reference; the hook is used only during this iteration's job run.
    CancelWhen([&c, this] { return c.when(archive); });
    static_cast<void>(RunJobOfTheWindowFrom(JobStep::TileFilesFlushed));
    EXPECT_EQ(job_running, 0);
    EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
    EXPECT_EQ(ControlLog().back(), "text 21 Operation aborted");  // nothing after the abort
    EXPECT_EQ(fs::exists(archive), c.archive_left);
    EXPECT_TRUE(IntermediateFilesGone());
    EXPECT_EQ(device_online, 1);  // the device did nothing wrong
    // The scripted device logged nothing, so no upload was attempted.
    EXPECT_EQ(ReadFileBytes(device.log_path), "");
    EXPECT_TRUE(ShownMessages().empty());
  }
}

TEST_F(PackageTest, JobCancelledBeforeThePackageOnlyLosesItsIntermediateFiles) {
  WriteImportResult();
  ScriptServer device;
  StartDevice(device, "normal", kPackageCancelBefore);
  AbortJob();  // a Cancel at the import's last progress display
  // The log is cleared after the abort, so the later check shows that the package step itself
  // changed no control.
  ClearControlLog();
  static_cast<void>(RunJobOfTheWindowFrom(JobStep::TileFilesFlushed));
  EXPECT_TRUE(ControlLog().empty());
  // Only the tile file is left: speedcam.dat and the intermediate files are deleted, and no
  // archive is made.
  EXPECT_EQ(DataNames(), std::vector<std::string>{"48_10.csv"});
  EXPECT_TRUE(IntermediateFilesGone());
  EXPECT_EQ(ReadFileBytes(device.log_path), "");
}

// Whole imports with speed cameras and a device that answered at start-up.
struct ImportJobTest : PackageTest {
  // Builds on the base setup: cameras on, area code DACH2, a road fixture in temp.osm, and two
  // camera nodes in blitz.osm, node 7 without a speed and node 8 with maxspeed 50.
  void SetUp() override {
    PackageTest::SetUp();
    SetState(kSpeedcamCheckBox, 1);
    SetText(kAreaCodeField, "DACH2");
    WriteFileBytes(scratch / "temp.osm", OsmText(FixtureNodes(), ImportCases()[0].ways));
    WriteFileBytes(scratch / "blitz.osm",
                   "<osm>\n\t<node id=\"7\" lat=\"48.1050000\" lon=\"11.5000000\">\n"
                   "\t\t<tag k=\"highway\" v=\"speed_camera\"/>\n\t</node>\n"
                   "\t<node id=\"8\" lat=\"47.2124787\" lon=\"9.563083\">\n"
                   "\t\t<tag k=\"highway\" v=\"speed_camera\"/>\n"
                   "\t\t<tag k=\"maxspeed\" v=\"50\"/>\n\t</node>\n</osm>\n");
  }
};

TEST_F(ImportJobTest, ImportWithCamerasUploadsTheWholePackage) {
  ScriptServer device;
  StartDevice(device, "normal", kPackageWithCameras);
  // Running from the import step means the road pass, the camera pass and the package all run.
  EXPECT_TRUE(RunJobOfTheWindowFrom(JobStep::Import));
  EXPECT_EQ(GetText(kStatusLine), "Upload successful");
  const FileMap packed = ArchiveFiles(archive);
  // Node 7 lands in tile 48_10 after kTile's road points, and node 8 lands in a new tile 47_21;
  // speedcam.dat lists both in file order.
  EXPECT_EQ(packed, (FileMap{{"47_21.csv", "0;-3;47.2124787;9.463083;50\r\n"},
                             {"48_10.csv", kTile + kSpeedcams},
                             {"area.ini", "DACH2\r\n"},
                             {"speedcam.dat", kSpeedcams + "0;-3;47.2124787;9.463083;50\r\n"}}));
  EXPECT_EQ(DataNames(), std::vector<std::string>{"osm_daten.zip"});
  ASSERT_TRUE(WaitForServerEnd(device.process));
  EXPECT_TRUE(ReadFileBytes(device.data_path) == ReadFileBytes(archive));
}

TEST_F(ImportJobTest, WithoutTheCheckBoxNoCameraIsImported) {
  // Turning the box off after SetUp leaves blitz.osm in place, yet no camera status appears and
  // the archive holds neither speedcam.dat nor 47_21.csv.
  SetState(kSpeedcamCheckBox, 0);
  EXPECT_TRUE(RunJobOfTheWindowFrom(JobStep::Import));
  const std::vector<std::string>& log = ControlLog();
  EXPECT_EQ(std::ranges::count(log, "text 21 Import Radar devices ..."), 0);
  EXPECT_EQ(ArchiveFiles(archive), (FileMap{{"48_10.csv", kTile}, {"area.ini", "DACH2\r\n"}}));
}

TEST_F(ImportJobTest, CancelAtTheLastProgressDisplayReachesNoDevice) {
  ScriptServer device;
  StartDevice(device, "normal", kPackageCancelAtLastProgress);
  // The Cancel comes when the info-points value reaches 2 and stops the job before any archive or
  // upload.
  CancelWhen([] { return GetText(kInfoPointsValue) == "2"; });
  EXPECT_FALSE(RunJobOfTheWindowFrom(JobStep::Import));
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(ReadFileBytes(device.log_path), "");
}

TEST_F(ImportJobTest, AFileThatCannotBeWrittenEndsTheJobWithoutUpload) {
  // Each case blocks one output file, either with a symlink to /dev/full, whose writes fail with
  // no space left, or with a directory in the file's place. Exactly one Error message follows, and
  // the job ends without an upload.
  const std::string cannot_write = "Cannot write " + data + "/";
  const struct {
    const char* name;
    const char* address;
    std::function<void(const std::string& data)> prepare;
    std::string message;
    bool whole;  // else the message starts so and goes on with the cause
  } cases[] = {
      {"camera point", kPackageCameraPointFails,
       [](const std::string& data) { fs::create_symlink("/dev/full", data + "/47_21.csv"); },
       cannot_write + "47_21.csv: No space left on device", true},
      {"speedcam.dat", kPackageSpeedcamFails,
       [](const std::string& data) { fs::create_directory(data + "/speedcam.dat"); },
       cannot_write + "speedcam.dat: Is a directory", true},
      {"area.ini", kPackageAreaFileFails,
       [](const std::string& data) { fs::create_symlink("/dev/full", data + "/area.ini"); },
       cannot_write + "area.ini: No space left on device", true},
      // The cause as the ZIP library words it.
      {"archive", kPackageArchiveFails,
       [](const std::string& data) { fs::create_directory(data + "/osm_daten.zip"); },
       data + "/osm_daten.zip: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(data);
    ScriptServer device;
    StartDevice(device, "normal", c.address);
    static_cast<void>(RunJobOfTheWindowFrom(JobStep::Import));
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].caption, "Error");
    const std::string& text = ShownMessages()[0].text;
    if (c.whole) {
      EXPECT_EQ(text, c.message);
    } else {
      // For the archive only the prefix is fixed, and some cause text must follow it.
      EXPECT_TRUE(text.starts_with(c.message) && text.size() > c.message.size()) << text;
    }
    EXPECT_EQ(job_running, 0);
    EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
    EXPECT_EQ(std::ranges::count(ControlLog(), "text 21 Import successful"), 0);
    EXPECT_EQ(ReadFileBytes(device.log_path), "");
    // Recreating an empty data folder removes this case's blocker before the next case.
    fs::remove_all(data);
    fs::create_directory(data);
  }
}

// The real extract through the tool's own filter and the whole import. Its enforcement
// relations 24 and 25 name two devices each; only the last device member of a relation gets
// the relation's speed. Relation 26 has no device and stores nothing.
TEST_F(PackageTest, LiechtensteinCamerasGetTheSpeedsOfTheirRelations) {
  const std::string pbf = RealExtract("liechtenstein-2013-08-03.osm.pbf");
  if (!fs::exists(pbf)) SKIP_OR_FAIL() << pbf << " is not here (set GW_OSM_DIR)";
  SetState(kSpeedcamCheckBox, 1);
  // Conversion and filtering must each return an empty message before the import runs.
  ASSERT_EQ(ConvertExtract(pbf).message, "");
  ASSERT_EQ(FilterExtract(true).message, "");
  EXPECT_TRUE(RunJobOfTheWindowFrom(JobStep::Import));
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_TRUE(ShownMessages().empty());
  const FileMap packed = ArchiveFiles(archive);
  // More than ten entries means more than the camera files were packed.
  EXPECT_GT(packed.size(), 10u);
  EXPECT_EQ(packed.count("speedcam.dat"), 1u);
  const std::string node_11093 = "0;-3;47.2124787;9.463083;50\r\n";  // device of 24
  const std::string node_11094 = "0;-3;47.2121616;9.4628023;0\r\n";  // first device of 24
  const std::string node_11095 = "0;-3;47.2097559;9.459049;50\r\n";  // device of 25
  const std::string node_11096 = "0;-3;47.2099599;9.4596155;0\r\n";  // first device of 25
  // speedcam.dat holds exactly these eight lines, in the order of the file.
  EXPECT_EQ(packed.at("speedcam.dat"),
            node_11093 + node_11094 + node_11095 + node_11096 +
                "0;-3;47.1640683;9.4087405;50\r\n"    // 11099: its own maxspeed
                "0;-3;47.2091265;9.4559772;50\r\n"    // 24064: device of 55
                "0;-3;47.2097502;9.4589917;0\r\n"     // 24109: first device of 54
                "0;-3;47.2097206;9.4589025;50\r\n");  // 24132: device of 54
  // Each camera line also ends up in the tile file of its latitude, after the road points.
  EXPECT_TRUE(packed.at("47_21.csv").ends_with(node_11093 + node_11094));
  // Relation 25's lines are somewhere in 47_20, but the file does not start with a camera line, so
  // road points come first.
  EXPECT_NE(packed.at("47_20.csv").find(node_11095), std::string::npos);
  EXPECT_NE(packed.at("47_20.csv").find(node_11096), std::string::npos);
  EXPECT_FALSE(packed.at("47_20.csv").starts_with("0;-3;"));
}

}  // namespace

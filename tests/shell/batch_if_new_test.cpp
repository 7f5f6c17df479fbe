// The batch kept for a timer: --from-settings and its refusals, --if-new against the stand-in
// extract server (its request log) and a real FTP server as the device (its log of logins and
// STORs), the device's record and its damage, a local file by its size, time and MD5, the job
// lock of the working folder, and the timer's service as its unit file has it.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "acquire/test_server.h"
#include "batch_fixture.h"
#include "platform/files.h"
#include "support/osm_data.h"
#include "support/skip_or_fail.h"

namespace {

namespace fs = std::filesystem;

std::string SettingsText(const std::string& extract, const std::string& osm_path,
                         const std::string& device, const std::string& area) {
  return extract + "\r\n" + osm_path + "\r\n" + device + "\r\n" + area + "\r\n";
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The sample town as the server publishes an extract: a .pbf whose header states its
// replication sequence number and time, beside its MD5.
bool PublishTown(const std::string& folder, int sequence, const std::string& timestamp) {
  const std::string pbf = folder + "/town-latest.osm.pbf";
  return RunCommand(
             "osmium cat -O -o '" + pbf + "' '" + SampleTown() +
             "' --output-header=osmosis_replication_sequence_number=" + std::to_string(sequence) +
             " --output-header=osmosis_replication_timestamp=" + timestamp + " 2>/dev/null") &&
         RunCommand("cd '" + folder + "' && md5sum town-latest.osm.pbf > town-latest.osm.pbf.md5");
}

// The sample town as a server that publishes change files has it: sorted, its header naming its
// update folder on the server, whose state.txt names the same state.
bool PublishUpdatableTown(const std::string& folder, const std::string& server, int sequence,
                          const std::string& timestamp) {
  std::string escaped = timestamp;
  for (std::size_t at = 0; (at = escaped.find(':', at)) != std::string::npos; at += 2) {
    escaped.insert(at, "\\");
  }
  fs::create_directories(folder + "/updates");
  WriteFileBytes(folder + "/updates/state.txt",
                 "timestamp=" + escaped + "\nsequenceNumber=" + std::to_string(sequence) + "\n");
  return RunCommand(
             "osmium sort -O -o '" + folder + "/town-latest.osm.pbf' '" + SampleTown() +
             "' --output-header=osmosis_replication_sequence_number=" + std::to_string(sequence) +
             " --output-header=osmosis_replication_timestamp=" + timestamp +
             " --output-header=osmosis_replication_base_url=" + server + "/updates" +
             " 2>/dev/null") &&
         RunCommand("cd '" + folder + "' && md5sum town-latest.osm.pbf > town-latest.osm.pbf.md5");
}

// The working folder set up in the window once; the device is a real FTP server, started by
// the tests that want one.
struct IfNewRun : BatchRun {
  TestServer server;
  std::string served = scratch / "served";
  std::string device_folder = scratch / "device";
  std::string device_log = scratch / "device.log";
  std::string url;
  std::optional<ServerProcess> device;

  void SetUp() override {
    BatchRun::SetUp();
    if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
    fs::create_directory(served);
    fs::create_directory(device_folder);
    ASSERT_TRUE(PublishTown(served, 4321, "2026-12-12T21:21:43Z"));
    StartTestServer(server, false, served);
    url = server.address + "/files/town-latest.osm.pbf";
  }
  void StartDevice(const char* address) {
    device.emplace();
    ASSERT_TRUE(StartPyftpdlib(*device, address, device_folder, device_log));
  }
  ProgramRun RunIfNew(std::vector<std::string> more = {},
                      const std::vector<std::string>& environment = {}) const {
    std::vector<std::string> args = {"--workdir", work, "--from-settings", "--if-new"};
    args.insert(args.end(), more.begin(), more.end());
    return Run(args, server.address, {}, environment);
  }
  std::string DeviceLog() const { return ReadFileBytes(device_log); }
  std::size_t Logins() const { return Count(DeviceLog(), "USER 'glide' logged in."); }
  std::size_t Stores() const { return Count(DeviceLog(), "] STOR "); }
  std::string Record() const { return ReadFileBytes(work + "/" + kDeviceRecordFile); }
  std::string Log() const { return ReadFileBytes(work + "/" + kRunLogFile); }
};

std::string NothingNew(const std::string& date) {
  return "Nothing new for the device: it holds the data of " + date + "\n";
}

// ---- --from-settings and --if-new refused ----

struct RefusalCase {
  const char* name;
  std::string settings;  // "{town}" is the sample town
  std::vector<std::string> args;
  const char* err_part;
};

const RefusalCase kRefusalCases[] = {
    {"with_input",
     SettingsText("", "{town}", kNothingListens, ""),
     {"--from-settings", "--input", "{town}"},
     "--from-settings takes the source, the device IP and the area code from the settings file: "
     "leave out --input"},
    {"with_region", "", {"--from-settings", "--region", "monaco"}, "leave out --region"},
    {"with_device", "", {"--from-settings", "--device", "10.0.0.1"}, "leave out --device"},
    {"with_area", "", {"--from-settings", "--area", "AB1"}, "leave out --area"},
    {"with_list_regions", "", {"--from-settings", "--list-regions"}, "leave out --list-regions"},
    {"if_new_without_a_device",
     SettingsText("", "{town}", "", ""),
     {"--if-new", "--input", "{town}"},
     "--if-new needs --from-settings or --device"},
    {"no_source",
     SettingsText("", "", kNothingListens, "AB1"),
     {"--from-settings"},
     "no source in {work}/osm2Glidewarden.ini: choose an extract or an .osm file in the window "
     "(lines 1 and 2)"},
    {"no_device_ip",
     SettingsText("", "{town}", "", "AB1"),
     {"--from-settings", "--if-new"},
     "no device IP in {work}/osm2Glidewarden.ini: enter the device's IP in the window (line 3)"},
    {"device_ip_of_three_fields",
     SettingsText("", "{town}", "192.168.1", "AB1"),
     {"--from-settings"},
     "the device IP \"192.168.1\" in {work}/osm2Glidewarden.ini (line 3) is not an IPv4 address "
     "such as 192.168.1.34: correct it in the window"},
    {"reserved_area_code",
     SettingsText("", "{town}", kNothingListens, "dach"),
     {"--from-settings", "--if-new"},
     "the area code \"dach\" of {work}/osm2Glidewarden.ini (line 4): DACH is reserved for the "
     "device's own areas: change it in the window"},
    {"area_code_the_field_changes",
     SettingsText("", "{town}", kNothingListens, "ab.c"),
     {"--from-settings"},
     "the area code field accepts it only as \"ABC\""},
};

struct FromSettingsRefused : BatchRun, testing::WithParamInterface<RefusalCase> {};

TEST_P(FromSettingsRefused, ExitTwoSayingWhatToSet) {
  const RefusalCase& c = GetParam();
  const auto fill = [&](std::string text) {
    for (const auto& [mark, value] :
         {std::pair<std::string, std::string>{"{work}", work}, {"{town}", SampleTown()}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
  WriteFileBytes(Settings(), fill(c.settings));
  std::vector<std::string> args = {"--workdir", work};
  for (const std::string& arg : c.args) args.push_back(fill(arg));
  const ProgramRun run = Run(args);
  EXPECT_EQ(run.exit_code, 2) << Describe(run);
  EXPECT_NE(run.err.find(fill(c.err_part)), std::string::npos) << Describe(run);
  EXPECT_FALSE(fs::exists(Archive()));
}

INSTANTIATE_TEST_SUITE_P(Cases, FromSettingsRefused, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- --if-new ----

// Nothing answers at the device's address: the run ends before it asks the extract server.
TEST_F(IfNewRun, AbsentDeviceEndsAtOnceWithoutARequest) {
  WriteFileBytes(Settings(), SettingsText(url, "", kNothingListens, "ab1"));
  const ProgramRun run = RunIfNew();
  EXPECT_EQ(run.exit_code, 4) << Describe(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string("osm2glidewarden-batch: Device ") + kNothingListens +
                         " not reachable: nothing to do\n");
  EXPECT_EQ(ServerRequests(server), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_NE(Log().find(std::string(" batch: Device ") + kNothingListens +
                       " not reachable: nothing to do\n"),
            std::string::npos)
      << Log();
}

TEST_F(IfNewRun, UploadsOnceThenNothingNewUntilTheServerHasOtherData) {
  StartDevice(kIfNewDevice);
  WriteFileBytes(Settings(), SettingsText(url, "", kIfNewDevice, "ab1"));

  const ProgramRun first = RunIfNew();
  ASSERT_EQ(first.exit_code, 0) << Describe(first);
  EXPECT_EQ(first.out.rfind("New for the device: the device holds nothing known\n"
                            "Download data ...\nDownload: downloaded\n",
                            0),
            0u)
      << first.out;
  EXPECT_NE(first.out.find("Upload successful\n"), std::string::npos) << first.out;
  EXPECT_TRUE(ReadFileBytes(device_folder + "/osm_daten.zip") == ReadFileBytes(Archive()));
  EXPECT_EQ(Stores(), 1u);
  const std::vector<DeviceRecord> records = ReadDeviceRecords(work + "/" + kDeviceRecordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].device, kIfNewDevice);
  EXPECT_EQ(records[0].data.source, url);
  EXPECT_EQ(records[0].data.sequence, 4321);
  EXPECT_EQ(records[0].area_code, "AB1");
  EXPECT_TRUE(records[0].speed_cameras);
  EXPECT_EQ(records[0].data_date, "2026-12-12 21:21 UTC");

  // The device asked once (one login, no STOR), the server once (its published MD5).
  ClearServerRequests(server);
  const std::size_t logins = Logins();
  const std::string record = Record();
  const ProgramRun second = RunIfNew();
  EXPECT_EQ(second.exit_code, 0) << Describe(second);
  EXPECT_EQ(second.out, NothingNew("2026-12-12 21:21 UTC"));
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Logins(), logins + 1);
  EXPECT_EQ(Stores(), 1u);
  const std::vector<std::string> requests = ServerRequests(server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET\t/files/town-latest.osm.pbf.md5\t200\t", 0), 0u) << requests[0];
  EXPECT_EQ(Record(), record);
  EXPECT_NE(Log().find(" batch: " + NothingNew("2026-12-12 21:21 UTC")), std::string::npos);

  // The server publishes the next state: one download, one upload, a new record.
  ASSERT_TRUE(PublishTown(served, 4322, "2026-12-13T21:21:43Z"));
  const ProgramRun third = RunIfNew();
  ASSERT_EQ(third.exit_code, 0) << Describe(third);
  EXPECT_NE(third.out.find("New for the device: the server has other data\n"), std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("Download: downloaded\n"), std::string::npos) << third.out;
  EXPECT_EQ(Stores(), 2u);
  EXPECT_NE(Record().find("\tsequence=4322\t"), std::string::npos) << Record();
  EXPECT_EQ(RunIfNew().out, NothingNew("2026-12-13 21:21 UTC"));
}

struct ChoiceCase {
  const char* name;
  const char* device;
  std::string area;  // line 4 of the second run
  std::vector<std::string> args;
  const char* reason;
};

const ChoiceCase kChoiceCases[] = {
    {"area_changed",
     kIfNewAreaChanged,
     "cd2",
     {},
     "the device holds the area code \"AB1\", not \"CD2\""},
    {"cameras_left_out",
     kIfNewCamerasLeftOut,
     "ab1",
     {"--no-speedcams"},
     "the device holds speed cameras"},
};

struct IfNewChoices : IfNewRun, testing::WithParamInterface<ChoiceCase> {};

// The same data with other options is new for the device.
TEST_P(IfNewChoices, MakeANewUpload) {
  const ChoiceCase& c = GetParam();
  StartDevice(c.device);
  WriteFileBytes(Settings(), SettingsText(url, "", c.device, "ab1"));
  ASSERT_EQ(RunIfNew().exit_code, 0);
  WriteFileBytes(Settings(), SettingsText(url, "", c.device, c.area));
  const ProgramRun changed = RunIfNew(c.args);
  ASSERT_EQ(changed.exit_code, 0) << Describe(changed);
  EXPECT_EQ(changed.out.rfind("New for the device: " + std::string(c.reason) + "\n", 0), 0u)
      << changed.out;
  EXPECT_NE(changed.out.find("Download: unchanged, not downloaded again\n"), std::string::npos);
  EXPECT_EQ(Stores(), 2u);
  EXPECT_EQ(RunIfNew(c.args).out, NothingNew("2026-12-12 21:21 UTC"));
}

INSTANTIATE_TEST_SUITE_P(Cases, IfNewChoices, testing::ValuesIn(kChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamagedRecordCase {
  const char* name;
  const char* device;
  std::function<std::string(const std::string& record)> damage;
};

const DamagedRecordCase kDamagedRecordCases[] = {
    {"empty", kIfNewRecordEmpty, [](const std::string&) { return std::string(); }},
    {"cut_short", kIfNewRecordCutShort,
     [](const std::string& record) { return record.substr(0, record.size() / 2); }},
    {"garbage", kIfNewRecordGarbage,
     [](const std::string&) {
       return std::string(
           "\x7f"
           "ELF garbage\n\xff\xfe\n");
     }},
};

struct IfNewDamagedRecord : IfNewRun, testing::WithParamInterface<DamagedRecordCase> {};

// A record that cannot be read means "the device holds nothing known": upload, and a whole
// record again.
TEST_P(IfNewDamagedRecord, UploadsAndRewritesIt) {
  const DamagedRecordCase& c = GetParam();
  StartDevice(c.device);
  WriteFileBytes(Settings(), SettingsText(url, "", c.device, "ab1"));
  ASSERT_EQ(RunIfNew().exit_code, 0);
  const std::string whole = Record();
  WriteFileBytes(work + "/" + kDeviceRecordFile, c.damage(whole));
  const ProgramRun run = RunIfNew();
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_EQ(run.out.rfind("New for the device: the device holds nothing known\n", 0), 0u)
      << run.out;
  EXPECT_EQ(Stores(), 2u);
  EXPECT_EQ(ReadDeviceRecords(work + "/" + kDeviceRecordFile).size(), 1u) << Record();
}

INSTANTIATE_TEST_SUITE_P(Cases, IfNewDamagedRecord, testing::ValuesIn(kDamagedRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that takes the login but refuses the file: exit 3 and no record, so that the next
// run tries again.
// An extract whose server publishes change files: --if-new asks only the update folder's state,
// and a newer state comes as change files, named on the Download line.
TEST_F(IfNewRun, AsksTheStateOnceAndUpdatesByChangeFiles) {
  ASSERT_TRUE(PublishUpdatableTown(served, server.address, 4321, "2026-12-12T21:21:43Z"));
  StartDevice(kIfNewByChangeFiles);
  WriteFileBytes(Settings(), SettingsText(url, "", kIfNewByChangeFiles, "ab1"));
  const ProgramRun first = RunIfNew();
  ASSERT_EQ(first.exit_code, 0) << Describe(first);

  ClearServerRequests(server);
  const ProgramRun second = RunIfNew();
  EXPECT_EQ(second.out, NothingNew("2026-12-12 21:21 UTC"));
  const std::vector<std::string> requests = ServerRequests(server);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET\t/updates/state.txt\t200\t", 0), 0u) << requests[0];
  // Its "current" answer is believed for hours: the next run asks the server nothing.
  ClearServerRequests(server);
  EXPECT_EQ(RunIfNew().out, NothingNew("2026-12-12 21:21 UTC"));
  EXPECT_EQ(ServerRequests(server), std::vector<std::string>{});

  // The next state: a node added to the town, as a change file.
  const std::string change = served + "/updates/000/004/322.osc";
  fs::create_directories(served + "/updates/000/004");
  WriteFileBytes(change,
                 "<osmChange version=\"0.6\"><create><node id=\"987654321\" version=\"1\" "
                 "lat=\"47.86\" lon=\"12.12\"/></create></osmChange>\n");
  ASSERT_TRUE(RunCommand("gzip -n '" + change + "'"));
  WriteFileBytes(served + "/updates/state.txt",
                 "timestamp=2026-12-13T21\\:21\\:43Z\nsequenceNumber=4322\n");
  ClearServerRequests(server);
  // The "current" answer of the second run is believed for hours: asked again at once here.
  const std::vector<std::string> ask_again = {"OSM2GW_RECHECK_HOURS=0"};
  const ProgramRun third = RunIfNew({}, ask_again);
  ASSERT_EQ(third.exit_code, 0) << Describe(third);
  EXPECT_NE(third.out.find("New for the device: the server has other data\n"), std::string::npos)
      << third.out;
  EXPECT_NE(third.out.find("\nUpdate data ...\nDownload: updated by 1 change file (0.0 MB) to "
                           "2026-12-13 21:21 UTC\nConvert data ...\n"),
            std::string::npos)
      << third.out;
  for (const std::string& request : ServerRequests(server)) {
    EXPECT_EQ(request.find("\t/files/"), std::string::npos) << request;
  }
  EXPECT_NE(Log().find(" download: updated by 1 change file"), std::string::npos) << Log();
  EXPECT_NE(Record().find("\tsequence=4322\t"), std::string::npos) << Record();
  EXPECT_EQ(RunIfNew({}, ask_again).out, NothingNew("2026-12-13 21:21 UTC"));

  // --full-download takes the whole extract, and says why it did not update.
  ASSERT_TRUE(PublishUpdatableTown(served, server.address, 4323, "2026-12-14T21:21:43Z"));
  const ProgramRun full = RunIfNew({"--full-download"}, ask_again);
  ASSERT_EQ(full.exit_code, 0) << Describe(full);
  EXPECT_NE(full.out.find("Download: downloaded (not updated: a full download was asked for)\n"),
            std::string::npos)
      << full.out;
}

TEST_F(IfNewRun, FailedUploadRecordsNothing) {
  ScriptServer refusing;
  ASSERT_TRUE(StartScriptServer(refusing, scratch.path.string(), "normal+stor-550",
                                kIfNewUploadRefused, 2121, 2));
  WriteFileBytes(Settings(), SettingsText(url, "", kIfNewUploadRefused, "ab1"));
  const ProgramRun run = RunIfNew();
  EXPECT_EQ(run.exit_code, 3) << Describe(run);
  EXPECT_NE(
      run.err.find("the upload to the device at " + std::string(kIfNewUploadRefused) + " failed"),
      std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(work + "/" + kDeviceRecordFile));
  EXPECT_TRUE(WaitForServerEnd(refusing.process));
}

// A local file: its size and time decide without reading it; touched, its MD5 shows it
// unchanged (and the record learns the new time); changed, it is new. No request to any server.
TEST_F(IfNewRun, LocalFileBySizeAndTimeThenByItsMd5) {
  StartDevice(kIfNewLocalFile);
  const std::string town = work + "/town.osm";
  fs::copy_file(SampleTown(), town);
  WriteFileBytes(Settings(), SettingsText("", "town.osm", kIfNewLocalFile, "ab1"));
  ASSERT_EQ(RunIfNew().exit_code, 0);
  EXPECT_EQ(Stores(), 1u);
  EXPECT_EQ(RunIfNew().out, NothingNew("unknown"));

  fs::last_write_time(town, fs::last_write_time(town) + std::chrono::seconds(60));
  const std::string before = Record();
  EXPECT_EQ(RunIfNew().out, NothingNew("unknown"));
  // The record has learnt the new time, so that the next run needs no MD5.
  FileStamp touched;
  ASSERT_TRUE(ReadFileStamp(town, touched));
  EXPECT_NE(Record(), before);
  EXPECT_EQ(ReadDeviceRecords(work + "/" + kDeviceRecordFile)[0].data.file_modified_ns,
            touched.modified_ns);

  std::string changed = ReadFileBytes(town);
  changed.insert(changed.rfind("</osm>"), "  <node id=\"99999\" lat=\"48.1\" lon=\"11.1\"/>\n");
  WriteFileBytes(town, changed);
  const ProgramRun run = RunIfNew();
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_EQ(run.out.rfind("New for the device: the data has changed since the last upload\n", 0),
            0u)
      << run.out;
  EXPECT_EQ(Stores(), 2u);
  EXPECT_EQ(ServerRequests(server), std::vector<std::string>{});
}

// ---- one job at a time ----

// A second run while a first downloads ends at once (it would otherwise wait for the first,
// which this test ends only after the second has returned); the first, killed, leaves no lock.
TEST_F(BatchRun, SecondJobInTheFolderEndsAtOnceAndAKillLeavesNoLock) {
  TestServer slow;
  StartTestServer(slow);
  const std::string url = slow.address + "/slow.osm.pbf?size=5000000&chunk=10000&pause=0.02";
  const std::string elsewhere = scratch / "elsewhere";
  fs::create_directory(elsewhere);
  std::optional<ProgramRun> second;
  const ProgramRun first = Run(
      {"--workdir", work, "--input", url}, slow.address, [&](pid_t pid, const std::string& out) {
        if (second || out.find("Download data ...") == std::string::npos) return;
        second = RunProgram({GW_BATCH_PROGRAM, "--workdir", work, "--input", SampleTown()},
                            elsewhere, {"OSM2GW_TIMEOUT_SCALE=0.05"}, std::chrono::seconds(30));
        ::kill(pid, SIGKILL);
      });
  ASSERT_TRUE(second.has_value()) << Describe(first);
  EXPECT_EQ(second->exit_code, 5) << Describe(*second);
  EXPECT_EQ(second->out, "");
  EXPECT_EQ(second->err, "osm2glidewarden-batch: Another job runs in " + work + ": nothing done\n");
  EXPECT_NE(ReadFileBytes(work + "/" + kRunLogFile)
                .find(" batch: Another job runs in " + work + ": nothing done\n"),
            std::string::npos);
  EXPECT_EQ(first.exit_code, -1);  // killed

  const ProgramRun third = Run({"--workdir", work, "--input", SampleTown()});
  EXPECT_EQ(third.exit_code, 0) << Describe(third);
  EXPECT_FALSE(fs::exists(work + "/" + kJobLockFile));  // given up and removed at the end
}

// ---- the timer's service ----

// The service's command line as its unit file has it, with %h a scratch home, against the
// stand-ins; its exit codes as the unit counts them.
TEST_F(IfNewRun, TimerServiceRunsItsCommandLine) {
  const std::string unit =
      ReadFileBytes(SourceDir() + "/share/systemd/osm2glidewarden-update.service");
  const auto value = [&unit](const std::string& key) {
    const std::size_t at = unit.find("\n" + key + "=");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + key.size() + 2;
    return unit.substr(from, unit.find('\n', from) - from);
  };
  std::vector<std::string> argv;
  std::istringstream words(value("ExecStart"));
  for (std::string word; words >> word;) argv.push_back(word);
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv[0], "/usr/bin/osm2glidewarden-batch");
  argv[0] = GW_BATCH_PROGRAM;
  const std::string home = scratch / "home";
  for (std::string& arg : argv) {
    for (std::size_t at; (at = arg.find("%h")) != std::string::npos;) arg.replace(at, 2, home);
  }
  const std::string folder = home + "/.local/share/osm2glidewarden";
  fs::create_directories(folder);
  WriteFileBytes(folder + "/" + kSettingsFile, SettingsText(url, "", kIfNewTimerService, "ab1"));
  const auto run_service = [&] {
    return RunProgram(
        argv, scratch.path.string(),
        {"HOME=" + home, "OSM2GW_TIMEOUT_SCALE=0.05", "OSM2GW_EXTRACT_SERVER=" + server.address},
        std::chrono::seconds(60));
  };

  StartDevice(kIfNewTimerService);
  const ProgramRun first = run_service();
  ASSERT_EQ(first.exit_code, 0) << Describe(first);
  EXPECT_NE(first.out.find("Upload successful\n"), std::string::npos) << first.out;
  EXPECT_TRUE(ReadFileBytes(device_folder + "/osm_daten.zip") ==
              ReadFileBytes(folder + "/glidewarden_data/osm_daten.zip"));
  EXPECT_EQ(run_service().out, NothingNew("2026-12-12 21:21 UTC"));
  device.reset();  // the car has left
  const ProgramRun absent = run_service();
  EXPECT_EQ(absent.exit_code, 4) << Describe(absent);

  std::vector<std::string> successes;
  std::istringstream codes(value("SuccessExitStatus"));
  for (std::string code; codes >> code;) successes.push_back(code);
  EXPECT_EQ(successes, (std::vector<std::string>{"4", "5"}));
}

}  // namespace

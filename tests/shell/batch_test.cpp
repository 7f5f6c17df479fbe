// The batch front end: its options, and the program itself run as a script runs it, with the
// exit code, the output, the settings file left alone, the upload to a real FTP server
// (support/test_addresses.h), SIGINT and SIGTERM during a job, and a coverage report that
// cannot be written.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "acquire/test_server.h"
#include "batch_fixture.h"
#include "platform/files.h"
#include "run_program.h"
#include "shell/batch.h"
#include "shell/shell.h"
#include "support/ftp_servers.h"
#include "support/osm_data.h"
#include "support/scratch.h"
#include "support/skip_or_fail.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// ---- the options ----

struct OptionsCase {
  const char* name;
  std::vector<const char*> args;
  bool accepted;
  const char* error_part;  // a part of the error message, when refused
};

const OptionsCase kOptionsCases[] = {
    {"all_options",
     {"--workdir", "w", "--input", "a.osm", "--area", "AB1", "--device", "192.168.1.34",
      "--no-speedcams", "--no-report"},
     true,
     ""},
    {"values_after_equals", {"--input=a.pbf", "--area=DACH2", "--device=10.0.0.1"}, true, ""},
    {"help", {"--help"}, true, ""},
    {"version", {"--version"}, true, ""},
    {"unknown_option", {"--verbose"}, false, "unknown option --verbose"},
    {"bare_argument", {"a.osm"}, false, "unknown option a.osm"},
    {"missing_value", {"--input"}, false, "--input needs a value"},
    {"empty_input", {"--input="}, false, "--input needs a file or a URL"},
    {"empty_workdir", {"--workdir", ""}, false, "--workdir needs a folder"},
    {"device_not_an_address", {"--device", "glider.local"}, false, "not an IPv4 address"},
    {"device_field_too_large", {"--device", "10.0.0.256"}, false, "not an IPv4 address"},
    {"device_three_fields", {"--device", "10.0.1"}, false, "not an IPv4 address"},
    {"flag_with_value", {"--no-speedcams=no"}, false, "unknown option"},
    {"report_flag_with_value", {"--no-report=yes"}, false, "unknown option"},
};

struct BatchOptionsTest : testing::TestWithParam<OptionsCase> {};

TEST_P(BatchOptionsTest, AcceptsOrNamesTheFault) {
  const OptionsCase& c = GetParam();
  BatchOptions options;
  std::string error;
  EXPECT_EQ(ParseBatchOptions(static_cast<int>(c.args.size()), c.args.data(), options, error),
            c.accepted)
      << error;
  EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchOptionsTest, testing::ValuesIn(kOptionsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatchOptions, ValuesLandWhereTheyBelong) {
  const char* args[] = {"--workdir", "w",        "--input=a.osm",  "--area",     " ab1 ",
                        "--device",  "10.0.0.1", "--no-speedcams", "--no-report"};
  BatchOptions options;
  std::string error;
  ASSERT_TRUE(ParseBatchOptions(9, args, options, error));
  EXPECT_EQ(options.workdir, "w");
  EXPECT_EQ(options.input, "a.osm");
  EXPECT_EQ(options.area, " ab1 ");
  EXPECT_EQ(options.device, "10.0.0.1");
  EXPECT_FALSE(options.speed_cameras);
  EXPECT_FALSE(options.coverage_report);
  EXPECT_FALSE(options.help);
}

// ---- the program ----

TEST_F(BatchRun, SampleTownWithoutDevice) {
  const ProgramRun run = Run({"--workdir", work, "--input", SampleTown(), "--area", "ab1"});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_EQ(run.out,
            "Filter data ...\n"
            "Data as of unknown\n"
            "Import data ...\n"
            "Import Radar devices ...\n"
            "Create Zipfile ...\n"
            "Import successful\n"
            "Nodes read : 28\n"
            "Way endpoints read : 34\n"
            "Info points save : 35\n"
            "Package: " +
                Archive() +
                "\n"
                "Report: " +
                work + "/coverage.html\n");
  EXPECT_EQ(run.err, "");
  EXPECT_GT(FileSize(Archive()), 0);
  EXPECT_FALSE(fs::exists(Settings()));  // never written
}

TEST_F(BatchRun, SettingsGiveTheDefaultsAndStayAsTheyWere) {
  // Line 1 empty: the source is line 2, relative to the working folder.
  fs::copy_file(SampleTown(), work + "/town.osm");
  const std::string settings = "\r\ntown.osm\r\n\r\nAB1\r\n";
  WriteFileBytes(Settings(), settings);
  const ProgramRun run = Run({"--workdir", work, "--no-speedcams"});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_EQ(run.out.find("Import Radar devices ..."), std::string::npos) << run.out;
  EXPECT_EQ(ReadFileBytes(Settings()), settings);
}

TEST_F(BatchRun, RelativeInputIsTakenFromWhereTheBatchStarted) {
  fs::copy_file(SampleTown(), scratch / "here.osm");
  const ProgramRun run = Run({"--input", "here.osm", "--workdir", "work"});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_TRUE(fs::exists(Archive()));
}

struct ExitCase {
  const char* name;
  std::vector<std::string> args;  // "{work}", "{town}" and "{missing}" are filled in
  int exit_code;
  const char* err_part;
};

const ExitCase kExitCases[] = {
    {"bad_option", {"--frobnicate"}, 2, "unknown option --frobnicate"},
    {"no_source", {"--workdir", "{work}"}, 2, "no source"},
    {"unknown_input_kind", {"--workdir", "{work}", "--input", "town.txt"}, 2, "not a .pbf or .osm"},
    {"missing_workdir", {"--workdir", "{work}/nowhere", "--input", "{town}"}, 2, "nowhere"},
    {"reserved_area",
     {"--workdir", "{work}", "--input", "{town}", "--area", "dach"},
     2,
     "DACH is reserved"},
    {"area_changed_by_the_field",
     {"--workdir", "{work}", "--input", "{town}", "--area", "ab.c"},
     2,
     "ABC"},
    {"area_too_long",
     {"--workdir", "{work}", "--input", "{town}", "--area", "abcdefg"},
     2,
     "ABCDE"},
    {"missing_input", {"--workdir", "{work}", "--input", "{missing}"}, 1, "{missing}"},
    {"url_while_server_down",
     {"--workdir", "{work}", "--input", "https://127.0.0.1:1/x.osm.pbf"},
     1,
     "OSM Server not ready, PBF download disabled"},
    {"device_that_does_not_answer",
     {"--workdir", "{work}", "--input", "{town}", "--device", kNothingListens},
     3,
     "did not answer"},
};

struct BatchExit : BatchRun, testing::WithParamInterface<ExitCase> {};

TEST_P(BatchExit, ExitCodeAndReason) {
  const ExitCase& c = GetParam();
  const auto fill = [&](std::string text) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{work}", work},
                                      {"{town}", SampleTown()},
                                      {"{missing}", scratch / "missing.osm"}}) {
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), value);
      }
    }
    return text;
  };
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(fill(arg));
  const ProgramRun run = Run(args);
  EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
  EXPECT_NE(run.err.find(fill(c.err_part)), std::string::npos) << Describe(run);
  EXPECT_EQ(fs::exists(Archive()), c.exit_code == 3) << Describe(run);
  EXPECT_FALSE(fs::exists(Settings()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchExit, testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchRun, HelpListsTheOptionsAndExitCodes) {
  const ProgramRun run = Run({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  for (const char* part : {"--workdir", "--input", "--area", "--device", "--no-speedcams", "143"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
}

TEST_F(BatchRun, UploadsToTheDevice) {
  const std::string device_folder = scratch / "device";
  fs::create_directory(device_folder);
  ServerProcess device;
  ASSERT_TRUE(StartPyftpdlib(device, kBatchDevice, device_folder, scratch / "device.log"));
  const ProgramRun run =
      Run({"--workdir", work, "--input", SampleTown(), "--area", "AB1", "--device", kBatchDevice});
  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_NE(run.out.find("Upload started\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Data loaded (KB) : "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Upload successful\n"), std::string::npos) << run.out;
  EXPECT_TRUE(ReadFileBytes(device_folder + "/osm_daten.zip") == ReadFileBytes(Archive()));
}

struct SignalCase {
  const char* name;
  int signal_number;
  int exit_code;
};

struct BatchSignal : BatchRun, testing::WithParamInterface<SignalCase> {};

// The signal arrives during a slow download: Cancel at the next pump point, the partial file
// removed, and the exit code a shell gives a process ended by that signal.
TEST_P(BatchSignal, CancelsTheJob) {
  const SignalCase& c = GetParam();
  TestServer server;
  StartTestServer(server);
  const std::string url = server.address + "/slow.osm.pbf?size=5000000&chunk=10000&pause=0.02";
  bool sent = false;
  const ProgramRun run = Run({"--workdir", work, "--input", url}, server.address,
                             [&](pid_t pid, const std::string& out) {
                               if (!sent && out.find("Download data ...") != std::string::npos) {
                                 sent = true;
                                 ::kill(pid, c.signal_number);
                               }
                             });
  EXPECT_TRUE(sent);
  EXPECT_EQ(run.exit_code, c.exit_code) << Describe(run);
  EXPECT_NE(run.out.find("Operation aborted"), std::string::npos) << run.out;
  EXPECT_NE(
      ReadFileBytes(work + "/osm2glidewarden.log").find(" job ended: Operation aborted after "),
      std::string::npos);
  EXPECT_TRUE(fs::is_empty(work + "/osm_data"));
  EXPECT_FALSE(fs::exists(Archive()));
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchSignal,
                         testing::Values(SignalCase{"sigint", SIGINT, 130},
                                         SignalCase{"sigterm", SIGTERM, 143}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the record of every job ----

// The lines of the log without their leading date and time, which must be local ISO 8601.
std::vector<std::string> LogEntries(const std::string& path) {
  std::vector<std::string> entries;
  const std::string text = ReadFileBytes(path);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    // "2026-12-12T23:05:01+0100 "
    EXPECT_TRUE(line.size() > 25 && line[4] == '-' && line[10] == 'T' && line[13] == ':' &&
                (line[19] == '+' || line[19] == '-') && line[24] == ' ')
        << line;
    entries.push_back(line.size() > 25 ? line.substr(25) : line);
  }
  return entries;
}

// The entries with the wall times of the steps taken out ("... took 0.012 s" → "... took").
std::vector<std::string> WithoutTimes(std::vector<std::string> entries) {
  for (std::string& entry : entries) {
    for (const char* mark : {" took ", " after ", " written in "}) {
      if (const std::size_t at = entry.find(mark); at != std::string::npos) {
        EXPECT_TRUE(entry.ends_with(" s")) << entry;
        entry.resize(at + std::string_view(mark).size() - 1);
      }
    }
  }
  return entries;
}

TEST_F(BatchRun, LogRecordsEveryStepOfAJob) {
  ASSERT_EQ(Run({"--workdir", work, "--input", SampleTown(), "--area", "ab1"}).exit_code, 0);
  EXPECT_EQ(WithoutTimes(LogEntries(work + "/osm2glidewarden.log")),
            (std::vector<std::string>{
                "job started: " + SampleTown(), "status: Filter data ...",
                "step \"Filter data ...\" took", "data as of unknown", "status: Import data ...",
                "step \"Import data ...\" took", "status: Import Radar devices ...",
                "step \"Import Radar devices ...\" took", "status: Create Zipfile ...",
                "step \"Create Zipfile ...\" took", "report: " + work + "/coverage.html written in",
                "status: Import successful",
                "counters: Nodes read : 28, Way endpoints read : 34, Info points save : 35",
                "job ended: Import successful after"}));
}

TEST_F(BatchRun, LogOfAFailedJobHoldsItsMessage) {
  const std::string missing = scratch / "missing.osm";
  ASSERT_EQ(Run({"--workdir", work, "--input", missing}).exit_code, 1);
  const std::vector<std::string> entries = WithoutTimes(LogEntries(work + "/osm2glidewarden.log"));
  ASSERT_GE(entries.size(), 5u);
  // The message box, then the step it ended, the status and the end of the job.
  EXPECT_EQ(entries[entries.size() - 5].rfind("message: Error: " + missing + ": ", 0), 0u)
      << entries[entries.size() - 5];
  EXPECT_EQ(entries[entries.size() - 3], "status: Operation aborted");
  EXPECT_EQ(entries.back(), "job ended: Operation aborted after");
}

// A log that has reached 1 MiB becomes "osm2glidewarden.log.1" before the run's first line; one
// byte less is appended to.
TEST_F(BatchRun, LogIsRenamedAtItsSizeLimit) {
  const std::string log = work + "/osm2glidewarden.log";
  for (const std::size_t size : {kRunLogLimit - 1, kRunLogLimit}) {
    const std::string earlier(static_cast<std::size_t>(size), 'x');
    WriteFileBytes(log, earlier);
    WriteFileBytes(log + ".1", "an older log");
    ASSERT_EQ(Run({"--workdir", work, "--input", SampleTown()}).exit_code, 0);
    if (size == kRunLogLimit) {
      EXPECT_EQ(ReadFileBytes(log + ".1"), earlier);
      // The new log holds none of the earlier one (a line of its own may hold an "x").
      EXPECT_EQ(ReadFileBytes(log).find(std::string(32, 'x')), std::string::npos);
    } else {
      EXPECT_EQ(ReadFileBytes(log + ".1"), "an older log");
      EXPECT_EQ(ReadFileBytes(log).rfind(earlier, 0), 0u);
      EXPECT_GT(FileSize(log), size);
    }
  }
}

TEST_F(BatchRun, UnwritableLogNeverFailsTheJob) {
  fs::create_directory(work + "/osm2glidewarden.log");  // a folder where the log would be
  const ProgramRun run = Run({"--workdir", work, "--input", SampleTown()});
  EXPECT_EQ(run.exit_code, 0) << Describe(run);
}

// ---- a coverage report that cannot be written ----

enum class ReportFence {
  FolderInItsPlace,    // "coverage.html" is a folder
  SmallWorkingFolder,  // the working folder's file system holds the job's files, not the page
};

struct ReportFaultCase {
  const char* name;
  ReportFence fence;
  const char* cause;
};

const ReportFaultCase kReportFaultCases[] = {
    {"report_is_a_folder", ReportFence::FolderInItsPlace, "Is a directory"},
    {"report_on_a_full_disk", ReportFence::SmallWorkingFolder, "No space left on device"},
};

struct ReportFault : BatchRun, testing::WithParamInterface<ReportFaultCase> {};

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

// The script fences the working folder in (in a mount namespace of its own for the small file
// system), runs the job, and then shows what it left: the files of the working folder, the
// older page, the log's report line and the archive's entries.
std::string ReportFaultScript(ReportFence fence, const std::string& work,
                              const std::string& batch_command) {
  const std::string page = Quoted(work + "/coverage.html");
  std::string script;
  if (fence == ReportFence::SmallWorkingFolder) {
    // Seven pages of 4 KiB: one for the older page, and room for the job's own files (temp.osm,
    // blitz.osm and the log of a .pbf input, which needs no scratch files) but not for the new
    // page of about 16 KB beside the older one. The data folder has a roomy file system.
    script += "mount -t tmpfs -o size=28k tmpfs " + Quoted(work) +
              " || { echo 'SKIP: mounting a tmpfs is refused'; exit 77; }\n";
    script += "mkdir " + Quoted(work + "/glidewarden_data") +
              " && mount -t tmpfs -o size=1m tmpfs " + Quoted(work + "/glidewarden_data") + "\n";
    script += "printf 'an older page' > " + page + "\n";
  } else {
    script += "mkdir " + page + "\n";
  }
  script += batch_command + " 2>&1\nstatus=$?\n";
  script += "echo FILES; ls -A " + Quoted(work) + "\n";
  script +=
      "echo OLDER; if [ -d " + page + " ]; then echo folder; else cat " + page + "; echo; fi\n";
  script += "echo LOG; grep 'report:' " + Quoted(work + "/osm2glidewarden.log") + "\n";
  script += "echo ENTRIES; unzip -Z1 " + Quoted(work + "/glidewarden_data/osm_daten.zip") + "\n";
  script += "exit $status\n";
  return script;
}

TEST_P(ReportFault, LeavesTheJobThePackageAndTheOlderPageAsTheyWere) {
  const ReportFaultCase& c = GetParam();
  const std::string town = SourceDir() + "/tests/shell/fixtures/sample-town.osm.pbf";
  const std::string batch = Quoted(GW_BATCH_PROGRAM) + " --workdir " + Quoted(work) + " --input " +
                            Quoted(town) + " --area AB1";
  std::vector<std::string> argv;
  if (c.fence == ReportFence::SmallWorkingFolder) {
    argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
    if (::geteuid() != 0) argv.push_back("--map-root-user");
  }
  for (const char* part : {"/bin/sh", "-c"}) argv.push_back(part);
  argv.push_back(ReportFaultScript(c.fence, work, batch));
  const ProgramRun run = RunProgram(argv, scratch.path.string(), {"OSM2GW_TIMEOUT_SCALE=0.05"},
                                    std::chrono::seconds(60));
  if (run.exit_code == 77 || run.err.find("unshare") != std::string::npos) {
    SKIP_OR_FAIL() << run.out << run.err;
  }

  // The job as without a report: exit code 0, the package, and a note that names the page and
  // the cause.
  const std::string note = "osm2glidewarden-batch: no coverage report: Cannot write " + work +
                           "/coverage.html: " + c.cause;
  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_NE(run.out.find("Import successful\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Package: " + Archive() + "\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Report:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(note + "\n"), std::string::npos) << run.out;
  // No part of the page is left, the older page is whole, the log says why.
  const std::string files = run.out.substr(run.out.find("FILES\n"));
  EXPECT_EQ(files.find("coverage.html.new"), std::string::npos) << files;
  const std::string older = c.fence == ReportFence::FolderInItsPlace ? "folder" : "an older page";
  EXPECT_NE(run.out.find("OLDER\n" + older + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("LOG\n"), std::string::npos);
  const std::string log_line = run.out.substr(run.out.find("LOG\n") + 4);
  EXPECT_TRUE(log_line.find("report: not written after ") != std::string::npos &&
              log_line.find(" s: Cannot write " + work + "/coverage.html: " + c.cause + "\n") !=
                  std::string::npos)
      << log_line;
  // The package holds what a job with its report packs.
  EXPECT_NE(run.out.find("ENTRIES\n47_85.csv\n47_86.csv\n47_87.csv\n47_88.csv\narea.ini\n"
                         "speedcam.dat\n"),
            std::string::npos)
      << run.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportFault, testing::ValuesIn(kReportFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A downloaded extract: the decision and the data's date are printed and logged; the second
// run finds it unchanged and fetches nothing.
TEST_F(BatchRun, SecondRunOfAnUnchangedExtractDownloadsNothing) {
  const std::string monaco = RealExtract("monaco-2016-03-05.osm.pbf");
  if (!fs::exists(monaco)) SKIP_OR_FAIL() << "missing " << monaco;
  TestServer server;
  StartTestServer(server, false, fs::path(monaco).parent_path().string());
  SetPathState(server, "/files/monaco-2016-03-05.osm.pbf", "etag=strong");
  const std::string url = server.address + "/files/monaco-2016-03-05.osm.pbf";

  const ProgramRun first = Run({"--workdir", work, "--input", url}, server.address);
  ASSERT_EQ(first.exit_code, 0) << Describe(first);
  EXPECT_NE(first.out.find("Download data ...\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Download: downloaded\nConvert data ...\n"), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("Data as of 2016-03-05 00:26 UTC\nImport data ...\n"), std::string::npos)
      << first.out;
  ClearServerRequests(server);

  const ProgramRun second = Run({"--workdir", work, "--input", url}, server.address);
  ASSERT_EQ(second.exit_code, 0) << Describe(second);
  EXPECT_NE(second.out.find("Download: unchanged, not downloaded again\n"), std::string::npos)
      << second.out;
  EXPECT_TRUE(RequestsFor(server, "GET", "/files/monaco-2016-03-05.osm.pbf").empty());
  const std::string log = ReadFileBytes(work + "/osm2glidewarden.log");
  EXPECT_NE(log.find(" download: downloaded\n"), std::string::npos);
  EXPECT_NE(log.find(" download: unchanged, not downloaded again\n"), std::string::npos);
  EXPECT_NE(log.find(" data as of 2016-03-05 00:26 UTC\n"), std::string::npos);
}

// ---- regions by name ----

struct BatchRegions : BatchRun {
  TestServer server;
  std::string cache = work + "/osm_data/index-v1-nogeom.json";
  void SetUp() override {
    BatchRun::SetUp();
    StartTestServer(server);
  }
  std::string Line(const char* id, const char* name, const char* parent, const char* path) const {
    return std::string(id) + "\t" + name + "\t" + parent + "\t" + server.address + path + "\n";
  }
  // The cached copy made two days old, so that the next run asks the server again.
  void AgeTheCache() const {
    fs::last_write_time(cache, fs::file_time_type::clock::now() - std::chrono::hours(48));
  }
  std::size_t CatalogueFetches() const {
    return RequestsFor(server, "GET", "/index-v1-nogeom.json").size();
  }
};

TEST_F(BatchRegions, ListsTheMatchesSortedById) {
  const std::pair<std::string, std::string> cases[] = {
      // All; the entry without urls.pbf is left out, the continent has an empty parent.
      {"--list-regions",
       Line("alps", "Alps", "europe", "/europe/alps-latest.osm.pbf") +
           Line("europe", "Europe", "", "/europe-latest.osm.pbf") +
           Line("liechtenstein", "Liechtenstein", "europe",
                "/europe/liechtenstein-latest.osm.pbf") +
           Line("monaco", "Monaco", "europe", "/europe/monaco-latest.osm.pbf") +
           Line("us/hawaii", "Hawaii", "north-america", "/north-america/us/hawaii-latest.osm.pbf")},
      {"--list-regions=mON", Line("monaco", "Monaco", "europe", "/europe/monaco-latest.osm.pbf")},
      {"--list-regions=HAWAII",
       Line("us/hawaii", "Hawaii", "north-america", "/north-america/us/hawaii-latest.osm.pbf")},
      {"--list-regions=nowhere", ""},
  };
  for (const auto& [option, listed] : cases) {
    const ProgramRun run = Run({"--workdir", work, option}, server.address);
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_EQ(run.out, listed) << option;
    EXPECT_EQ(run.err, "") << option;
  }
  EXPECT_EQ(CatalogueFetches(), 1u);                     // then the copy younger than a day served
  EXPECT_FALSE(fs::exists(work + "/glidewarden_data"));  // no start-up, no job
  EXPECT_FALSE(fs::exists(work + "/osm2glidewarden.log"));
}

TEST_F(BatchRegions, RegionIsTheInputAndUnknownOrDoubleSourcesAreRefused) {
  const ProgramRun run = Run({"--workdir", work, "--region", "monaco"}, server.address);
  EXPECT_EQ(run.exit_code, 1) << Describe(run);  // the stand-in's bytes are no extract
  EXPECT_EQ(RequestsFor(server, "GET", "/europe/monaco-latest.osm.pbf").size(), 1u);
  EXPECT_EQ(Run({"--workdir", work, "--region", "atlantis"}, server.address).exit_code, 2);
  EXPECT_EQ(Run({"--region", "monaco", "--input", SampleTown()}, server.address).exit_code, 2);
}

TEST_F(BatchRegions, KeptCopyServesWhenTheServerFailsAndNothingIsAnError) {
  ASSERT_EQ(Run({"--workdir", work, "--list-regions=monaco"}, server.address).exit_code, 0);
  const std::string kept = ReadFileBytes(cache);
  AgeTheCache();
  // A failed fetch: the copy serves with a note, and stays as it was.
  SetPathState(server, "/index-v1-nogeom.json", "status=500");
  ProgramRun run = Run({"--workdir", work, "--list-regions=monaco"}, server.address);
  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_EQ(run.out, Line("monaco", "Monaco", "europe", "/europe/monaco-latest.osm.pbf"));
  EXPECT_NE(run.err.find("using the copy of " + cache), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(cache), kept);
  // The server gone altogether.
  StopTestServer(server);
  run = Run({"--workdir", work, "--list-regions=monaco"}, server.address);
  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_NE(run.err.find("using the copy"), std::string::npos) << run.err;
  // Neither a server nor a copy.
  fs::remove(cache);
  run = Run({"--workdir", work, "--list-regions"}, server.address);
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no copy in " + cache), std::string::npos) << run.err;
}

// A region the server no longer has: the batch says how to find the current addresses.
TEST_F(BatchRegions, NotFoundTellsHowToListTheRegions) {
  SetPathState(server, "/europe/gone.osm.pbf", "status=404");
  const ProgramRun run =
      Run({"--workdir", work, "--input", server.address + "/europe/gone.osm.pbf"}, server.address);
  EXPECT_EQ(run.exit_code, 1) << Describe(run);
  EXPECT_NE(run.err.find("not found on the server (HTTP 404): the region may have been renamed\n"
                         "osm2glidewarden-batch: osm2glidewarden-batch --list-regions=WORD"),
            std::string::npos)
      << run.err;
}

}  // namespace

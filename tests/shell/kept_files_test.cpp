// The files that the next run depends on, under a crash and a full disk, with the batch program
// as a child: each rewrite forces its new file to the disk before the rename (seen under
// strace), a full disk keeps the old file whole and leaves nothing beside it, the next job
// removes what an interrupted rewrite left, and the log's lines stay whole.
#include <signal.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "acquire/acquire.h"
#include "acquire/test_server.h"
#include "acquire/update_fixture.h"
#include "platform/files.h"
#include "run_program.h"
#include "shell/shell.h"
#include "support/ftp_servers.h"
#include "support/osm_data.h"
#include "support/scratch.h"
#include "support/skip_or_fail.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct KeptFiles : testing::Test {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;
  std::string work = scratch / "work";
  TestServer server;

  void SetUp() override {
    fs::create_directories(work + "/osm_data");
    StartTestServer(server);
  }

  // The batch program, started through `prefix` (another program that runs it, or none).
  ProgramRun Run(std::vector<std::string> args, std::vector<std::string> prefix = {}) const {
    args.insert(args.begin(), {GW_BATCH_PROGRAM, "--workdir", work});
    prefix.insert(prefix.end(), args.begin(), args.end());
    return RunProgram(prefix, scratch.path.string(),
                      {"OSM2GW_TIMEOUT_SCALE=0.05", "OSM2GW_EXTRACT_SERVER=" + server.address},
                      std::chrono::seconds(60));
  }
  std::string Log() const { return work + "/" + kRunLogFile; }
};

std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout:\n" + run.out + "--- stderr:\n" +
         run.err;
}

std::string SampleTown() {
  return SourceDir() + "/share/sample-town.osm";
}

// ---- forced to the disk before the rename ----

// The renames of a trace (strace -f), each with whether the file renamed was forced to the
// disk (fsync or fdatasync of the descriptor of its last opening) before it.
std::map<std::string, bool> RenamesAndTheirSyncs(const std::string& trace) {
  static const std::regex kOpen(R"re(openat\(AT_FDCWD, "([^"]+)", .*\) = (\d+))re");
  static const std::regex kSync(R"re(\bf(?:data)?sync\((\d+)\) += 0)re");
  static const std::regex kRename(
      R"re(\brename(?:at2?)?\((?:AT_FDCWD, )?"([^"]+)", (?:AT_FDCWD, )?"([^"]+)".*\) = 0)re");
  std::map<std::string, std::string> open_as;  // descriptor → path
  std::map<std::string, bool> synced;          // path → forced since its last opening
  std::map<std::string, bool> renames;         // "from -> to" → synced
  std::istringstream lines(trace);
  std::smatch match;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, match, kOpen)) {
      open_as[match[2]] = match[1];
      synced[match[1]] = false;
    } else if (std::regex_search(line, match, kSync)) {
      synced[open_as[match[1]]] = true;
    } else if (std::regex_search(line, match, kRename)) {
      renames[fs::path(match[1].str()).filename().string() + " -> " +
              fs::path(match[2].str()).filename().string()] = synced[match[1]];
    }
  }
  return renames;
}

// The job with these arguments, under strace: each of the renames happens, and the file
// renamed was forced to the disk before it.
void ExpectRenamesAfterTheirSyncs(const KeptFiles& test, const std::vector<std::string>& args,
                                  const std::vector<std::string>& expected) {
  const std::string trace = test.scratch / "trace";
  const ProgramRun run = test.Run(args, {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                                         "trace=openat,fsync,fdatasync,rename,renameat,renameat2"});
  ASSERT_NE(run.exit_code, -1) << Describe(run);
  const std::map<std::string, bool> renames = RenamesAndTheirSyncs(ReadFileBytes(trace));
  for (const std::string& rename : expected) {
    ASSERT_TRUE(renames.contains(rename)) << rename << "\n" << ReadFileBytes(trace);
    EXPECT_TRUE(renames.at(rename)) << "not forced to the disk before " << rename;
  }
}

TEST_F(KeptFiles, ReachTheDiskBeforeTheirRename) {
  if (!fs::exists("/usr/bin/strace")) SKIP_OR_FAIL() << "strace is missing";
  struct TraceCase {
    std::vector<std::string> args;
    std::vector<std::string> renames;
  };
  const TraceCase cases[] = {
      // The stand-in's bytes are no extract: the job fails after the download.
      {{"--input", server.address + "/europe/x.osm.pbf"},
       {"x.osm.pbf.part.download.new -> x.osm.pbf.part.download",
        "x.osm.pbf.download.new -> x.osm.pbf.download", "x.osm.pbf.part -> x.osm.pbf"}},
      {{"--list-regions"}, {"index-v1-nogeom.json.new -> index-v1-nogeom.json"}},
  };
  SetPathState(server, "/europe/x.osm.pbf", "size=300000");  // with a strong ETag
  for (const TraceCase& c : cases) ExpectRenamesAfterTheirSyncs(*this, c.args, c.renames);
}

// An update by change files: the kept changes beside the extract, then the record that names
// them.
TEST_F(KeptFiles, UpdateReachesTheDiskBeforeItsRenames) {
  if (!fs::exists("/usr/bin/strace")) SKIP_OR_FAIL() << "strace is missing";
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string served = scratch / "served";
  fs::create_directory(served);
  TestServer updates;
  StartTestServer(updates, false, served);
  const UpdatableExtract versions{scratch / "made", served, updates.address + "/updates"};
  ASSERT_TRUE(MakeUpdatableExtract(versions));
  const std::vector<std::string> args = {"--input", updates.address + "/files/" + kUpdatableName,
                                         "--no-report"};
  ServeState(versions, 1);
  ASSERT_EQ(Run(args).exit_code, 0);
  ServeState(versions, 3);
  const std::string name = kUpdatableName;
  ExpectRenamesAfterTheirSyncs(*this, args,
                               {name + ".changes-3.new -> " + name + ".changes-3",
                                name + ".download.new -> " + name + ".download"});
}

// ---- a full disk ----

// The records' rewrites on a full disk are shown where the download is tested
// (StateTest.RecordsOnAFullDisk), the kept changes of an update where the faults are
// (disk_full_while_updating).

TEST_F(KeptFiles, CatalogueCopyOnAFullDiskStaysWhole) {
  const std::string copy = work + "/osm_data/" + kCatalogueName;
  ASSERT_EQ(Run({"--list-regions=monaco"}).exit_code, 0);
  const std::string kept = ReadFileBytes(copy);
  ASSERT_FALSE(kept.empty());
  fs::last_write_time(copy, fs::file_time_type::clock::now() - std::chrono::hours(48));
  fs::create_symlink("/dev/full", copy + ".new");

  const ProgramRun run = Run({"--list-regions=monaco"});

  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  EXPECT_NE(run.out.find("monaco\tMonaco\t"), std::string::npos) << run.out;
  EXPECT_EQ(ReadFileBytes(copy), kept);
  EXPECT_FALSE(fs::exists(fs::symlink_status(copy + ".new")));
}

// A file-size limit makes the log's writes fail part-way, as a full disk does: whether the log
// is rotated first or appended to, every line in it is whole, and the rotated log is the old
// one whole.
TEST_F(KeptFiles, LogOnAFullDiskKeepsItsLinesWhole) {
  struct LogCase {
    std::size_t size;  // of the log before the run, all in whole lines
    const char* limit;
  };
  const std::string line = "2026-12-12T23:05:01+0100 status: Filter data ...\n";
  for (const LogCase& c : {LogCase{kRunLogLimit, "--fsize=150"}, LogCase{4096, "--fsize=4200"}}) {
    std::string earlier;
    while (earlier.size() < c.size) earlier += line;
    WriteFileBytes(Log(), earlier);
    DeleteFile(Log() + ".1");
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);  // the child inherits it: EFBIG, no signal
    const ProgramRun run = Run({"--input", SampleTown()}, {"/usr/bin/prlimit", c.limit});
    signal(SIGXFSZ, previous);
    ASSERT_NE(run.exit_code, -1) << Describe(run);

    std::string log = ReadFileBytes(Log());
    if (c.size >= kRunLogLimit) {
      EXPECT_EQ(ReadFileBytes(Log() + ".1"), earlier);
    } else {
      ASSERT_EQ(log.rfind(earlier, 0), 0u);
      log.erase(0, earlier.size());
    }
    EXPECT_FALSE(log.empty());  // some lines fit
    EXPECT_TRUE(log.empty() || log.back() == '\n') << log;
    std::istringstream lines(log);
    for (std::string entry; std::getline(lines, entry);) {
      EXPECT_TRUE(entry.size() > 25 && entry[10] == 'T' && entry[24] == ' ') << entry;
    }
  }
}

// ---- after a crash ----

// A line that a killed run left without its end stays a line of its own.
TEST_F(KeptFiles, NextRunStartsTheLogOnANewLine) {
  const std::string cut = "2026-12-12T23:05:01+0100 status: Filt";
  WriteFileBytes(Log(), "2026-12-12T23:05:01+0100 job started: x\n" + cut);
  ASSERT_EQ(Run({"--input", SampleTown()}).exit_code, 0);
  const std::string log = ReadFileBytes(Log());
  const std::string next = log.substr(log.find(cut) + cut.size());
  EXPECT_EQ(next.find(" job started: " + SampleTown() + "\n"), 25u) << log;
  EXPECT_EQ(next[0], '\n') << log;
}

// What an interrupted rewrite leaves beside a file is removed by the next job; names that are
// not the tool's stay. Without a report of its own, the job leaves the report's part only if
// nothing removes it.
TEST_F(KeptFiles, NextJobRemovesWhatInterruptedRewritesLeft) {
  const std::vector<std::string> leftovers = {"osm2Glidewarden.ini.tmp",
                                              "osm_data/x.osm.pbf.download.new",
                                              "osm_data/x.osm.pbf.part.download.new",
                                              "osm_data/index-v1-nogeom.json.new",
                                              "glidewarden_data/osm_daten.zip.Ab12Cd",
                                              "osm2glidewarden.devices.new",
                                              "osm_data/x.osm.pbf.checked.new",
                                              "coverage.html.new",
                                              "osm_data/x-latest.osm.pbf.changes-12.new",
                                              "osm_data/x-latest.osm.pbf.update-13.osc.gz"};
  const std::vector<std::string> kept = {"notes.tmp", "osm_data/x.osm.pbf.new",
                                         "osm_data/my.json.new", "report.html.new",
                                         "osm_data/day.osc.gz"};
  fs::create_directories(work + "/glidewarden_data");
  for (const std::string& name : leftovers) WriteFileBytes(work + "/" + name, "cut short");
  for (const std::string& name : kept) WriteFileBytes(work + "/" + name, "the user's");

  const ProgramRun run = Run({"--input", SampleTown(), "--no-report"});

  ASSERT_EQ(run.exit_code, 0) << Describe(run);
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(work + "/" + name)) << name;
  for (const std::string& name : kept) {
    EXPECT_EQ(ReadFileBytes(work + "/" + name), "the user's") << name;
  }
}

}  // namespace

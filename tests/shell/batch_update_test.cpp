// Whole batch jobs on an extract that its server keeps current by change files (the stand-in
// serving an update folder, the fixtures of update_fixture.h): the job after a newer state
// asks for the state and the change files only and packs what a job on the newer extract
// packs; a job killed at each moment of its update leaves the old state or the new one, and
// the next job makes the same package.
#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "acquire/acquire.h"
#include "acquire/test_server.h"
#include "acquire/update_fixture.h"
#include "archive_entries.h"
#include "batch_fixture.h"
#include "platform/files.h"
#include "support/osm_data.h"
#include "support/skip_or_fail.h"

namespace {

namespace fs = std::filesystem;

constexpr char kNewerDate[] = "2026-03-01 00:00 UTC";  // the date of version 3's state
constexpr char kUpdated[] = "Download: updated by 2 change files (0.0 MB) to ";
constexpr char kUnchanged[] = "Download: unchanged, not downloaded again";

bool Holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct BatchUpdate : BatchRun {
  TestServer server;
  UpdatableExtract versions;
  std::string url;
  std::string downloads = work + "/osm_data/";
  std::string target = downloads + kUpdatableName;

  void SetUp() override {
    BatchRun::SetUp();
    if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
    const std::string served = scratch / "served";
    fs::create_directory(served);
    StartTestServer(server, false, served);
    versions = {scratch / "made", served, server.address + "/updates"};
    ASSERT_TRUE(MakeUpdatableExtract(versions));
    url = server.address + "/files/" + kUpdatableName;
  }

  static std::vector<std::string> JobArgs(const std::string& folder, const std::string& input) {
    return {"--workdir", folder, "--input", input, "--area", "AB1", "--no-report"};
  }
  // A job on the extract address in `folder`, started through `prefix` (another program that
  // runs it, or none).
  ProgramRun JobOnTheAddress(const std::string& folder,
                             std::vector<std::string> prefix = {}) const {
    prefix.push_back(GW_BATCH_PROGRAM);
    for (const std::string& arg : JobArgs(folder, url)) prefix.push_back(arg);
    return RunProgram(prefix, scratch.path.string(),
                      {"OSM2GW_TIMEOUT_SCALE=0.05", "OSM2GW_EXTRACT_SERVER=" + server.address},
                      std::chrono::seconds(60));
  }
  // The package of a job on the local file of version 3.
  std::map<std::string, std::string> PackageOfVersion3() const {
    const std::string local = scratch / "local";
    fs::create_directory(local);
    const ProgramRun run = Run(JobArgs(local, versions.Pbf(3)));
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Holds(run.out, std::string("\nData as of ") + kNewerDate + "\n")) << run.out;
    return PackageFiles(local + "/glidewarden_data/osm_daten.zip");
  }
  // The paths the server was asked for since the last clear, the start-up's check left out.
  std::vector<std::string> Requested() const {
    std::vector<std::string> paths;
    for (const std::string& line : ServerRequests(server)) {
      const std::size_t tab = line.find('\t');
      std::string path = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      if (!path.ends_with("/index.html")) paths.push_back(std::move(path));
    }
    return paths;
  }
  // The first job: version 1 downloaded whole; then the server moves on to state 3.
  void DownloadVersion1ThenServeState3() const {
    ServeState(versions, 1);
    const ProgramRun first = JobOnTheAddress(work);
    ASSERT_EQ(first.exit_code, 0) << Describe(first);
    ASSERT_TRUE(Holds(first.out, "\nDownload: downloaded\n")) << first.out;
    ServeState(versions, 3);
    ClearServerRequests(server);
  }
};

TEST_F(BatchUpdate, FetchesTheChangesOnlyAndPacksWhatTheNewerExtractPacks) {
  DownloadVersion1ThenServeState3();

  const ProgramRun updated = JobOnTheAddress(work);
  ASSERT_EQ(updated.exit_code, 0) << Describe(updated);
  EXPECT_EQ(Requested(),
            (std::vector<std::string>{"/updates/state.txt", "/updates/000/000/002.osc.gz",
                                      "/updates/000/000/003.osc.gz"}));
  EXPECT_EQ(updated.out.rfind("Download data ...\n", 0), 0U) << updated.out;
  EXPECT_TRUE(Holds(updated.out, std::string("\nUpdate data ...\n") + kUpdated + kNewerDate +
                                     "\nConvert data ...\n"))
      << updated.out;
  EXPECT_TRUE(Holds(updated.out, std::string("\nData as of ") + kNewerDate + "\n")) << updated.out;
  EXPECT_TRUE(Holds(ReadFileBytes(work + "/" + kRunLogFile),
                    std::string(" data as of ") + kNewerDate + "\n"));
  EXPECT_EQ(PackageFiles(Archive()), PackageOfVersion3());
  EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(versions.Pbf(1)));  // never rewritten
  EXPECT_EQ(DownloadedSequenceNumber(target), 3);

  // Nothing new on the server: the state alone is asked for.
  ClearServerRequests(server);
  const ProgramRun again = JobOnTheAddress(work);
  ASSERT_EQ(again.exit_code, 0) << Describe(again);
  EXPECT_TRUE(Holds(again.out, std::string("\n") + kUnchanged + "\n")) << again.out;
  EXPECT_EQ(Requested(), std::vector<std::string>{"/updates/state.txt"});
  EXPECT_TRUE(Holds(again.out, std::string("\nData as of ") + kNewerDate + "\n")) << again.out;
}

// ---- killed during the update ----

// What the README names in a working folder while an update runs or after it was killed.
constexpr const char* kNamedInTheFolder[] = {
    "osm2glidewarden.log",
    "osm2glidewarden.lock",
    "osm_data",
    "osm_data/*-latest.osm.pbf",
    "osm_data/*-latest.osm.pbf.download",
    "osm_data/*-latest.osm.pbf.download.new",
    "osm_data/*-latest.osm.pbf.changes-[0-9]*",
    "osm_data/*-latest.osm.pbf.changes-[0-9]*.new",
    "osm_data/*-latest.osm.pbf.update-[0-9]*.osc.gz",
    "glidewarden_data",
    "glidewarden_data/osm_daten.zip",
};

std::vector<std::string> UnnamedFiles(const std::string& folder) {
  std::vector<std::string> unnamed;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    const bool named = std::ranges::any_of(kNamedInTheFolder, [&name](const char* pattern) {
      return fnmatch(pattern, name.c_str(), 0) == 0;
    });
    if (!named) unnamed.push_back(name);
  }
  return unnamed;
}

// A moment of the update: on entering a system call (the `when`-th of its kind) that touches
// one of the update's files, the job gets SIGKILL.
struct KillMoment {
  const char* name;
  const char* syscall;
  const char* file;  // beside the extract: "<name><file>"
  int when;
  bool applying;   // the kill came under "Update data ...", else while the files arrived
  bool new_state;  // the update had counted when the kill came
};

const KillMoment kKillMoments[] = {
    {"first_change_file_arrives", "openat", ".update-2.osc.gz", 1, false, false},
    {"second_change_file_arrives", "openat", ".update-3.osc.gz", 1, false, false},
    {"first_change_file_applied", "openat", ".update-2.osc.gz", 2, true, false},
    {"store_written", "openat", ".changes-3.new", 1, true, false},
    {"store_forced_to_the_disk", "fsync", ".changes-3.new", 1, true, false},
    {"store_renamed", "rename", ".changes-3.new", 1, true, false},
    {"record_written", "openat", ".download.new", 1, true, false},
    {"record_renamed", "rename", ".download.new", 1, true, false},
    {"change_files_removed", "unlink", ".update-2.osc.gz", 1, true, true},
};

TEST_F(BatchUpdate, AKillDuringTheUpdateLeavesTheOldStateOrTheNew) {
  if (!fs::exists("/usr/bin/strace")) SKIP_OR_FAIL() << "strace is missing";
  const std::map<std::string, std::string> reference = PackageOfVersion3();
  DownloadVersion1ThenServeState3();
  const std::string start = scratch / "start";
  fs::rename(work, start);
  const std::string old_record = ReadFileBytes(start + "/osm_data/" + kUpdatableName + ".download");

  for (const KillMoment& moment : kKillMoments) {
    SCOPED_TRACE(moment.name);
    fs::remove_all(work);
    // With the files' times: the record describes the extract by its size and time.
    ASSERT_TRUE(RunCommand("cp -a '" + start + "' '" + work + "'"));
    const std::string file = target + moment.file;
    const ProgramRun killed =
        JobOnTheAddress(work, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", file, "-e",
                               std::string("trace=") + moment.syscall, "-e",
                               std::string("inject=") + moment.syscall +
                                   ":signal=KILL:when=" + std::to_string(moment.when)});
    ASSERT_NE(killed.exit_code, 0) << "the kill did not come\n" << Describe(killed);
    // Within the download step, in the phase the moment belongs to (the log has each phase at
    // once; standard output only at the next moment the job lets the window breathe).
    const std::string log = ReadFileBytes(work + "/" + kRunLogFile);
    const std::size_t killed_job = log.rfind(" job started: ");
    ASSERT_NE(killed_job, std::string::npos) << log;
    EXPECT_EQ(Holds(log, " status: Update data ...\n"), moment.applying) << log;
    EXPECT_FALSE(Holds(log.substr(killed_job), " download: ")) << log;

    // The extract untouched, and the state one of the two, whole.
    EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(versions.Pbf(1)));
    EXPECT_EQ(DownloadedSequenceNumber(target), moment.new_state ? 3 : 1);
    if (!moment.new_state) {
      EXPECT_EQ(ReadFileBytes(target + ".download"), old_record);
    }
    EXPECT_EQ(UnnamedFiles(work), std::vector<std::string>{});

    ClearServerRequests(server);
    const ProgramRun next = JobOnTheAddress(work);
    ASSERT_EQ(next.exit_code, 0) << Describe(next);
    EXPECT_TRUE(Holds(next.out, moment.new_state ? std::string(kUnchanged) + "\n"
                                                 : std::string(kUpdated) + kNewerDate + "\n"))
        << next.out;
    for (const std::string& path : Requested()) EXPECT_FALSE(path.starts_with("/files/")) << path;
    EXPECT_TRUE(Holds(next.out, std::string("\nData as of ") + kNewerDate + "\n")) << next.out;
    EXPECT_EQ(PackageFiles(Archive()), reference);
    EXPECT_EQ(FileNamesIn(downloads),
              (std::vector<std::string>{kUpdatableName, std::string(kUpdatableName) + ".changes-3",
                                        std::string(kUpdatableName) + ".download"}));
  }
}

}  // namespace

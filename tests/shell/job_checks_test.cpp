// The checks before a job's steps write, on whole jobs from "Go": a free space too small for the
// conversion of a .pbf (local or downloaded) or for the import refuses the job with its figures
// before the step writes anything; a memory too small for the node table puts the table into a
// nameless file in the working folder, which gives the same package and leaves no file, and
// whose failure to grow ends the job with the folder and the cause. The system's figures are
// replaced through the seams of platform/system_figures.h.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "import/road_passes.h"
#include "platform/files.h"
#include "platform/system_figures.h"
#include "tool_fixture.h"

namespace {

namespace fs = std::filesystem;

// ---- the message ----

struct MessageCase {
  const char* name;
  std::int64_t needed, free;
  const char* figures;  // what follows the folder
};

const MessageCase kMessageCases[] = {
    {"tenths_as_they_are", 2'700'000'000, 1'200'000'000, "about 2.7 GB needed, 1.2 GB free."},
    {"need_rounded_up_free_down", 2'650'000'001, 1'299'999'999,
     "about 2.7 GB needed, 1.2 GB free."},
    {"small_figures_stay_apart", 1'000, 0, "about 0.1 GB needed, 0.0 GB free."},
    {"large_figures", 123'456'789'012, 98'765'432'109, "about 123.5 GB needed, 98.7 GB free."},
};

struct SpaceMessage : testing::TestWithParam<MessageCase> {};

TEST_P(SpaceMessage, InGigabytesWithOneDecimal) {
  EXPECT_EQ(NotEnoughSpaceMessage("/home/u/work", GetParam().needed, GetParam().free),
            std::string("Not enough free space in /home/u/work: ") + GetParam().figures);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpaceMessage, testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The figure is the same whatever the locale's decimal point.
TEST(SpaceMessage, UnderACommaLocale) {
  const char* const previous = std::setlocale(LC_ALL, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  const std::string message = NotEnoughSpaceMessage("/w", 2'700'000'000, 1'200'000'000);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(message, "Not enough free space in /w: about 2.7 GB needed, 1.2 GB free.");
}

// ---- whole jobs ----

// What the package holds: each entry's name and bytes.
using Package = std::map<std::string, std::string>;

struct ChecksTest : ToolTest {
  std::string archive = scratch / "glidewarden_data/osm_daten.zip";
  std::string work = scratch.path.string();  // the working folder, as the messages name it

  void TearDown() override {
    SetFreeDiskHook(nullptr);
    SetAvailableMemoryHook(nullptr);
    StopRunLog();
    PlaceNodeTable("");
    ToolTest::TearDown();
  }

  // The extract server is up, so that the .pbf source stays open.
  void Start(const std::string& extract, const std::string& osm_path) {
    WriteSettings(extract + "\r\n" + osm_path + "\r\n\r\nAB1\r\n");
    StartExtractServer();
    StartTool();
    HandleUserEvents();
  }
  static void Go(int source_option) {
    UserClick(source_option);
    ClearControlLog();
    UserClick(kGoButton);
  }
  Package ThePackage() const { return PackageFiles(archive); }
  // The names in the working folder and its sub-folders.
  std::set<std::string> FilesLeft() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path)) {
      names.insert(fs::relative(entry.path(), scratch.path).string());
    }
    return names;
  }
  void ExpectRefused(const std::vector<std::string>& statuses, const std::string& figures) const {
    EXPECT_EQ(StatusTexts(), statuses);
    const std::vector<ShownMessage>& shown = ShownMessages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().caption, "Error");
    EXPECT_EQ(shown.back().text, "Not enough free space in " + work + ": " + figures);
    EXPECT_EQ(job_outcome, JobOutcome::Failed);
    EXPECT_EQ(job_running, 0);
  }
};

// A .pbf of 3 GB (sparse: it takes no room) with 1.25 GB free: 0.9 × 3 GB is surely needed.
TEST_F(ChecksTest, not_enough_space_for_the_conversion) {
  const std::string input = scratch / "osm_data/large.osm.pbf";
  WriteFileBytes(input, "");
  fs::resize_file(input, 3'000'000'000);
  Start(input, "");
  const std::set<std::string> before = FilesLeft();
  std::vector<std::string> asked;
  SetFreeDiskHook([&asked](const std::string& folder) {
    asked.push_back(folder);
    return std::int64_t{1'250'000'000};
  });
  Go(kPbfOption);
  ExpectRefused({"Convert data ...", "Operation aborted"}, "about 2.7 GB needed, 1.2 GB free.");
  EXPECT_EQ(asked, std::vector<std::string>{work + "/"});
  EXPECT_EQ(FilesLeft(), before);
}

// After a download the check counts the downloaded extract, which stays for the next job.
TEST_F(ChecksTest, not_enough_space_after_the_download) {
  Start("", "");
  UserType(kExtractCombo, extract_server.address + "/large.osm.pbf?size=300000");
  SetFreeDiskHook([](const std::string&) { return std::int64_t{1'000}; });
  Go(kPbfOption);
  ExpectRefused({"Download data ...", "Convert data ...", "Operation aborted"},
                "about 0.1 GB needed, 0.0 GB free.");
  EXPECT_EQ(FileSize(scratch / "osm_data/large.osm.pbf"), 300'000);
  EXPECT_FALSE(fs::exists(scratch / "temp.osm"));
}

// An .osm input is checked once the filter has written "temp.osm" (its size says what the import
// will write), before the import writes anything: the data folder keeps what it held.
TEST_F(ChecksTest, not_enough_space_for_the_import) {
  Start("", SampleTown());
  WriteFileBytes(scratch / "glidewarden_data/earlier.csv", "earlier");
  std::vector<bool> road_file_there;
  SetFreeDiskHook([&](const std::string&) {
    road_file_there.push_back(fs::exists(scratch / "temp.osm"));
    return std::int64_t{0};
  });
  UserClick(kSpeedcamCheckBox);  // ticked: "blitz.osm" too
  Go(kOsmOption);
  ExpectRefused({"Filter data ...", "Operation aborted"}, "about 0.1 GB needed, 0.0 GB free.");
  EXPECT_EQ(road_file_there, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(scratch / "temp.osm"));
  EXPECT_FALSE(fs::exists(scratch / "blitz.osm"));
  EXPECT_EQ(ReadFileBytes(scratch / "glidewarden_data/earlier.csv"), "earlier");
  EXPECT_FALSE(fs::exists(archive));
}

// The sample town's import writes some 40 bytes, and its node table's file some 270 more: 150
// bytes free are enough for the first and too few for the second.
TEST_F(ChecksTest, TheNodeTableFileCountsOnlyWhenMemoryIsShort) {
  Start("", SampleTown());
  SetFreeDiskHook([](const std::string&) { return std::int64_t{150}; });
  Go(kOsmOption);
  EXPECT_EQ(GetText(kStatusLine), "Import successful");
  SetAvailableMemoryHook([] { return std::int64_t{0}; });
  Go(kOsmOption);
  ExpectRefused({"Filter data ...", "Operation aborted"}, "about 0.1 GB needed, 0.0 GB free.");
}

// While the import runs: the node table's place, and whether its file has no name (a link in
// /proc/self/fd to "<folder>/#<inode> (deleted)" for O_TMPFILE, or a removed name).
struct TableSeen {
  std::string folder;
  bool in_file = false;
  std::string file_link;
  std::set<std::string> files;
};

void LookAtTheTableDuringTheImport(TableSeen& seen, const ChecksTest& test) {
  SetPollHook([&seen, &test, looked = false]() mutable {
    if (looked || GetText(kStatusLine) != "Import data ..." || LastNodeIndex < 0) return;
    looked = true;
    seen.folder = NodeTableFolder();
    seen.in_file = Nodes.coordinates.region.file >= 0;
    if (seen.in_file) {
      seen.file_link =
          fs::read_symlink("/proc/self/fd/" + std::to_string(Nodes.coordinates.region.file))
              .string();
    }
    seen.files = test.FilesLeft();
  });
}

struct TableFileCase {
  const char* name;
  bool pbf;  // the real extract as .pbf; else the sample town as .osm
};

const TableFileCase kTableFileCases[] = {
    {"sample_town_osm", false},
    {"liechtenstein_pbf", true},
};

struct NodeTableInAFile : ChecksTest, testing::WithParamInterface<TableFileCase> {};

// The same job twice, the second time with no memory to spare: the same package, the table in a
// nameless file in the working folder during the import, and no file left by either.
TEST_P(NodeTableInAFile, GivesTheSamePackageAndLeavesNoFile) {
  std::string extract;
  std::string osm_path = SampleTown();
  if (GetParam().pbf) {
    extract = RealExtract("liechtenstein-2013-08-03.osm.pbf");
    if (!fs::exists(extract)) SKIP_OR_FAIL() << extract << " is not here (set GW_OSM_DIR)";
  }
  const int option = GetParam().pbf ? kPbfOption : kOsmOption;
  Start(extract, osm_path);
  StartRunLog();
  UserClick(kSpeedcamCheckBox);
  TableSeen in_memory;
  TableSeen in_file;
  LookAtTheTableDuringTheImport(in_memory, *this);
  Go(option);
  ASSERT_EQ(GetText(kStatusLine), "Import successful");
  const Package normal = ThePackage();
  const std::set<std::string> left = FilesLeft();
  const std::string nodes = GetText(kNodesValue);
  EXPECT_GT(normal.size(), 3u);
  EXPECT_EQ(in_memory.folder, "");
  EXPECT_FALSE(in_memory.in_file);
  const std::string noted = "node table: in a file in " + work + " (up to ";
  EXPECT_EQ(ReadFileBytes(scratch / kRunLogFile).find(noted), std::string::npos);

  SetAvailableMemoryHook([] { return std::int64_t{0}; });
  LookAtTheTableDuringTheImport(in_file, *this);
  Go(option);
  ASSERT_EQ(GetText(kStatusLine), "Import successful");
  EXPECT_EQ(GetText(kNodesValue), nodes);
  // The log says why this job was slower.
  EXPECT_NE(ReadFileBytes(scratch / kRunLogFile).find(noted), std::string::npos);
  EXPECT_EQ(in_file.folder, work + "/");
  EXPECT_TRUE(in_file.in_file);
  EXPECT_TRUE(in_file.file_link.starts_with(work + "/")) << in_file.file_link;
  EXPECT_TRUE(in_file.file_link.ends_with(" (deleted)")) << in_file.file_link;
  // The files beside the import are the same, and the first job's coverage report.
  std::set<std::string> expected = in_memory.files;
  expected.insert("coverage.html");
  EXPECT_EQ(in_file.files, expected);
  const Package package = ThePackage();
  EXPECT_EQ(package.size(), normal.size());
  for (const auto& [name, bytes] : normal) {
    EXPECT_TRUE(package.count(name) == 1 && package.at(name) == bytes) << name;
  }
  // After the job the file is closed: nothing of it on the disk, nothing in the folder.
  EXPECT_EQ(Nodes.coordinates.region.file, -1);
  EXPECT_EQ(FilesLeft(), left);
}

INSTANTIATE_TEST_SUITE_P(Cases, NodeTableInAFile, testing::ValuesIn(kTableFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table's file may not grow (here beyond the process's file size limit, set as memory is
// measured; a full disk takes the same path with "No space left on device"): the job ends with
// the folder and the cause, before any tile file, and leaves no file.
TEST_F(ChecksTest, node_table_file_cannot_grow) {
  Start("", SampleTown());
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  SetAvailableMemoryHook([before] {
    rlimit small = before;
    small.rlim_cur = 1 << 20;  // below the table's first step of 2 MiB
    ::setrlimit(RLIMIT_FSIZE, &small);
    return std::int64_t{0};
  });
  const std::set<std::string> files_before = FilesLeft();
  Go(kOsmOption);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(StatusTexts(),
            (std::vector<std::string>{"Filter data ...", "Import data ...", "Operation aborted"}));
  const std::vector<ShownMessage>& shown = ShownMessages();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().caption, "Error");
  EXPECT_EQ(shown.back().text, "Cannot write the node table in " + work + ": File too large");
  EXPECT_EQ(job_outcome, JobOutcome::Failed);
  EXPECT_EQ(Nodes.coordinates.region.file, -1);
  EXPECT_EQ(FilesLeft(), files_before);
}

}  // namespace

// The job's commands as the shell runs them: the window is pumped while they work, Cancel
// stops them without leftovers, failures name the file and the cause, and the data folder is
// emptied, packed and cleared of tile files.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <filesystem>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "support/job_window.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

struct CommandsTest : testing::Test {
  ScratchFolder scratch;
  std::string data = scratch / "glidewarden_data";
  std::string liechtenstein = RealExtract("liechtenstein-2013-08-03.osm.pbf");

  void SetUp() override { OpenWindowOfARunningJob(); }
  void TearDown() override {
    DiscardOsmScan();
    ResetHeadless();
    job_running = 0;
  }

  // Presses Cancel at the given poll of the event queue (1 = the first).
  static void CancelAtPoll(int poll) {
    // The hook runs on every poll of the event queue. Because count lives in the mutable lambda,
    // the click happens once, on poll number poll, and never again. The Exit button is what the
    // test presses as Cancel while the job runs.
    SetPollHook([poll, count = 0]() mutable {
      if (++count == poll) UserClick(kExitButton);
    });
  }

  // Only entries that are not folders are listed, sorted by name. Comparisons then do not depend
  // on directory order, and the osm_data and glidewarden_data folders never appear in a listing of
  // the scratch folder.
  static std::vector<std::string> FilesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A skip must stand in the test's own body: in a helper it would only end the helper.
  bool HaveExtract() const { return fs::exists(liechtenstein); }
};

// ConvertExtract alone leaves no file in the scratch folder. FilterExtract(true) then writes
// temp.osm and blitz.osm, and the job is still running afterwards.
TEST_F(CommandsTest, ConvertThenFilterWritesBothFilesAndShowsProgress) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  ASSERT_EQ(ConvertExtract(liechtenstein).message, "");
  // The bar counts the bytes of the blocks decoded: of a sorted extract only the way and
  // relation blocks.
  EXPECT_GT(GetProgress(kProgressBar).maximum, 0);
  EXPECT_LT(GetProgress(kProgressBar).maximum,
            static_cast<std::int64_t>(fs::file_size(liechtenstein)) / 2);
  EXPECT_EQ(FilesIn(scratch.path), std::vector<std::string>{});  // nothing visible yet
  // The true argument asks for blitz.osm as well; with false only temp.osm is left, as
  // WithoutSpeedCamerasAStaleBlitzFileGoes shows.
  ASSERT_EQ(FilterExtract(true).message, "");
  EXPECT_EQ(FilesIn(scratch.path), (std::vector<std::string>{"blitz.osm", "temp.osm"}));
  // The endings are compared byte for byte, tab and line end included, so an output that is cut
  // short or never closed fails here.
  EXPECT_TRUE(ReadFileBytes(scratch / "temp.osm").ends_with("\t</way>\n</osm>\n"));
  EXPECT_TRUE(ReadFileBytes(scratch / "blitz.osm").ends_with("\t</relation>\n</osm>\n"));
  EXPECT_EQ(job_running, 1);
}

// The same extract is reached through an upper-case .OSM.PBF name and through a name with no
// extension. Both must convert and filter, so the format is judged by the content. The symlinks
// spare copying the extract.
TEST_F(CommandsTest, TheFileNameDoesNotDecideTheFormat) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  for (const char* name : {"MONACO.OSM.PBF", "extract"}) {
    const std::string input = scratch / (std::string("osm_data/") + name);
    fs::create_symlink(liechtenstein, input);
    ASSERT_EQ(ConvertExtract(input).message, "") << name;
    ASSERT_EQ(FilterExtract(false).message, "") << name;
  }
}

// A blitz.osm from an earlier job must not survive a filter without speed cameras: afterwards only
// temp.osm remains.
TEST_F(CommandsTest, WithoutSpeedCamerasAStaleBlitzFileGoes) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  WriteFileBytes(scratch / "blitz.osm", "from an earlier job");
  ASSERT_EQ(ConvertExtract(liechtenstein).message, "");
  ASSERT_EQ(FilterExtract(false).message, "");
  EXPECT_EQ(FilesIn(scratch.path), std::vector<std::string>{"temp.osm"});
}

// FilterOsmFile takes an .osm file to both outputs without ConvertExtract. Its output must match
// the fixtures byte for byte, so any change in spacing or order in the writer needs new fixtures.
TEST_F(CommandsTest, AnOsmFileIsFilteredInOneCommand) {
  ASSERT_EQ(FilterOsmFile(Fixture("small.osm"), true).message, "");
  EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"), ReadFileBytes(Fixture("small.temp.osm")));
  EXPECT_EQ(ReadFileBytes(scratch / "blitz.osm"), ReadFileBytes(Fixture("small.blitz.osm")));
}

// A Cancel on the first poll stops the conversion, ends the job and sets the status line. It also
// leaves no scan behind, which is why the FilterExtract after it fails.
TEST_F(CommandsTest, CancelWhileConvertingStopsAndLeavesNothing) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  CancelAtPoll(1);
  const StepResult result = ConvertExtract(liechtenstein);
  EXPECT_EQ(result.outcome, StepOutcome::Cancelled);
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_EQ(FilesIn(scratch.path), std::vector<std::string>{});
  EXPECT_EQ(FilterExtract(true).outcome, StepOutcome::Failed);  // nothing left to write
}

// A Cancel on the first poll of the filter step deletes the temp.osm and blitz.osm already begun,
// so no half-written output remains.
TEST_F(CommandsTest, CancelWhileFilteringRemovesThePartialFiles) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  ASSERT_EQ(ConvertExtract(liechtenstein).message, "");
  CancelAtPoll(1);
  EXPECT_EQ(FilterExtract(true).outcome, StepOutcome::Cancelled);
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(FilesIn(scratch.path), std::vector<std::string>{});
}

// Each failure message is the path, ": " and the cause. The PBF cases cover a missing file, a file
// cut at half its bytes and text without a block header. The real extract fed to FilterOsmFile
// shows the XML parser's error with its line number. None of them leaves a file.
TEST_F(CommandsTest, BrokenInputsFailWithTheFileAndTheCause) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  const std::string bytes = ReadFileBytes(liechtenstein);
  const std::string truncated = scratch / "osm_data/cut.osm.pbf";
  WriteFileBytes(truncated, std::string_view(bytes).substr(0, bytes.size() / 2));
  const std::string text = scratch / "osm_data/NOTES.OSM.PBF";
  // The upper-case .OSM.PBF name on plain text means the error must come from reading the content,
  // not from the name.
  WriteFileBytes(text, "not map data\n");
  const std::string missing = scratch / "osm_data/missing.pbf";

  const std::pair<std::string, std::string> pbf_cases[] = {
      {missing, missing + ": No such file or directory"},
      {truncated, truncated + ": the file ends inside a block (is it complete?)"},
      {text, text + ": not a PBF file (no valid block header)"},
  };
  for (const auto& [input, message] : pbf_cases) {
    const StepResult result = ConvertExtract(input);
    EXPECT_EQ(result.outcome, StepOutcome::Failed);
    EXPECT_EQ(result.message, message);
  }
  const StepResult as_osm = FilterOsmFile(liechtenstein, true);
  EXPECT_EQ(as_osm.outcome, StepOutcome::Failed);
  EXPECT_EQ(as_osm.message, liechtenstein + ": line 1: not well-formed (invalid token)");
  EXPECT_EQ(FilesIn(scratch.path), std::vector<std::string>{});
  EXPECT_TRUE(ShownMessages().empty());  // the shell shows them
}

// EmptyDataFolder removes each file directly inside data, osm_daten.zip included, but leaves the
// subfolder and what it holds. FilesIn skips folders, so the two checks below cover both halves.
TEST_F(CommandsTest, EmptyingTheDataFolderDeletesEveryFileButNoFolder) {
  for (const char* name : {"4711.csv", "speedcam.dat", "area.ini", "osm_daten.zip"}) {
    WriteFileBytes(data + "/" + name, "x");
  }
  fs::create_directory(data + "/kept");
  WriteFileBytes(data + "/kept/inner.csv", "x");
  ASSERT_EQ(EmptyDataFolder().message, "");
  EXPECT_EQ(FilesIn(data), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(data + "/kept/inner.csv"));
}

// Only names ending in .csv, in either case, are tile files: 4711.csv and 4712.CSV go, and
// notes.csv.txt stays with the others.
TEST_F(CommandsTest, DeletingTileFilesKeepsTheOthers) {
  for (const char* name :
       {"4711.csv", "4712.CSV", "speedcam.dat", "area.ini", "osm_daten.zip", "notes.csv.txt"}) {
    WriteFileBytes(data + "/" + name, "x");
  }
  ASSERT_EQ(DeleteTileFiles().message, "");
  EXPECT_EQ(FilesIn(data), (std::vector<std::string>{"area.ini", "notes.csv.txt", "osm_daten.zip",
                                                     "speedcam.dat"}));
}

TEST_F(CommandsTest, AMissingDataFolderIsNamed) {
  fs::remove_all(data);
  // The loop holds plain function pointers, so all three commands must keep the signature
  // StepResult(). Each must fail and name the missing folder with the system's error text.
  for (StepResult (*command)() : {EmptyDataFolder, DeleteTileFiles, PackDataFolder}) {
    const StepResult result = command();
    EXPECT_EQ(result.outcome, StepOutcome::Failed);
    EXPECT_EQ(result.message, data + ": No such file or directory");
  }
}

// Tile-file-like text that deflates differently at each level.
std::string TileText(int seed, int lines) {
  std::string text;
  std::uint32_t state = static_cast<std::uint32_t>(seed);
  for (int i = 0; i < lines; ++i) {
    // Each line comes from the next state of a 32-bit multiply-and-add generator, which wraps on
    // overflow. The same seed always gives the same text, with semicolon fields and CRLF line
    // ends.
    state = state * 1664525u + 1013904223u;
    text += std::to_string(state % 360) + ";" +
            std::to_string(static_cast<int>(state >> 20) % 130) + ";47." +
            std::to_string(1000000 + state % 9000000) + ";9." +
            std::to_string(1000000 + (state >> 7) % 9000000) + ";50\r\n";
  }
  return text;
}

std::size_t RawDeflateSize(const std::string& text, int level, int memory_level) {
  z_stream stream{};
  // Negative window bits give raw deflate with no zlib header or trailer. That is the form a zip
  // entry stores, so total_out can be compared directly with the entry's compressed size.
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, memory_level, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the output so that a single Z_FINISH call completes the stream.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  const std::size_t size = stream.total_out;
  deflateEnd(&stream);
  return size;
}

// Packing replaces the old osm_daten.zip rather than packing it into itself. It stores every other
// file of the folder in name order, and each larger entry must be deflated exactly as zlib level 5
// with memory level 9 would.
TEST_F(CommandsTest, PackingWritesEveryFileDeflatedAtLevelFiveInNameOrder) {
  const std::map<std::string, std::string> files = {{"4712.csv", TileText(1, 4000)},
                                                    {"4711.csv", TileText(2, 3000)},
                                                    {"speedcam.dat", TileText(3, 50)},
                                                    {"area.ini", "DACH\r\n"},
                                                    {"empty.csv", ""}};
  for (const auto& [name, text] : files) WriteFileBytes(data + "/" + name, text);
  WriteFileBytes(data + "/osm_daten.zip", "an old archive");
  ASSERT_EQ(PackDataFolder().message, "");
  const std::string archive_path = data + "/osm_daten.zip";

  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
    names.push_back(stat.name);
    // files.at throws for any name not written above, so an archive that contained the old
    // osm_daten.zip ends the test here.
    const std::string& text = files.at(stat.name);
    EXPECT_EQ(stat.size, text.size());
    if (text.size() > 1000) {
      EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
      EXPECT_EQ(stat.comp_size, RawDeflateSize(text, 5, 9)) << stat.name;
      // If levels 4 and 6 gave equal sizes, the size check could not tell level 5 from its
      // neighbours; this guards the test text, not the packer.
      EXPECT_NE(RawDeflateSize(text, 4, 9), RawDeflateSize(text, 6, 9)) << "levels indistinct";
    }
    // The whole entry is read in one call. For empty.csv the size is 0, and the read must return
    // 0.
    std::string content(stat.size, '\0');
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(zip_fread(entry, content.data(), content.size()),
              static_cast<zip_int64_t>(content.size()));
    zip_fclose(entry);
    EXPECT_EQ(content, text) << stat.name;
  }
  zip_close(archive);
  EXPECT_EQ(names, (std::vector<std::string>{"4711.csv", "4712.csv", "area.ini", "empty.csv",
                                             "speedcam.dat"}));
  // Two separate readers also test the archive. Python's testzip returns None only when every
  // entry's CRC matches, which makes the exit status 0.
  EXPECT_TRUE(RunCommand("unzip -tq " + archive_path + " >/dev/null"));
  EXPECT_TRUE(
      RunCommand("/usr/bin/python3 -c \"import sys, zipfile; "
                 "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\" " +
                 archive_path));
}

// A Cancel on the first poll leaves the folder as it was, with no archive. A symlink to a missing
// file then makes packing fail with the link's path and the error text, and again no archive is
// left.
TEST_F(CommandsTest, PackingCanBeCancelledAndNamesAnUnreadableFile) {
  WriteFileBytes(data + "/4711.csv", TileText(4, 100));
  CancelAtPoll(1);
  EXPECT_EQ(PackDataFolder().outcome, StepOutcome::Cancelled);
  EXPECT_EQ(FilesIn(data), std::vector<std::string>{"4711.csv"});

  // The Cancel ended the job, so it is marked running again and the hook removed before the second
  // run.
  job_running = 1;
  SetPollHook(nullptr);
  fs::create_symlink(data + "/gone.csv", data + "/link.csv");
  const StepResult result = PackDataFolder();
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, data + "/link.csv: No such file or directory");
  // The dangling link is listed because it is not a folder, and no osm_daten.zip is listed.
  EXPECT_EQ(FilesIn(data), (std::vector<std::string>{"4711.csv", "link.csv"}));
}

}  // namespace

namespace {

// The date an extract's header states, for the batch's "Data as of ..." line and the log.
TEST(ExtractDataDate, FromTheHeaderOfEachFormat) {
  ScratchFolder scratch;
  const std::string stamped = scratch / "stamped.OSM";
  WriteFileBytes(stamped,
                 "<?xml version='1.0'?>\n<osm version=\"0.6\" "
                 "timestamp=\"2020-01-02T03:04:05Z\">\n</osm>\n");
  const std::string other_form = scratch / "other.osm";
  WriteFileBytes(other_form, "<osm version=\"0.6\" timestamp=\"yesterday\"></osm>\n");
  const std::string no_osm = scratch / "none.pbf";
  WriteFileBytes(no_osm, "no extract at all");
  // A PBF date comes from the extract's header. An XML timestamp in ISO form becomes date, hours
  // and minutes with UTC, and any other timestamp text is passed through as it stands. No
  // timestamp, no extract or no file gives unknown.
  const std::pair<std::string, std::string> cases[] = {
      {RealExtract("liechtenstein-2013-08-03.osm.pbf"), "2013-08-03 19:00 UTC"},
      {RealExtract("monaco-2016-03-05.osm.pbf"), "2016-03-05 00:26 UTC"},
      {stamped, "2020-01-02 03:04 UTC"},
      {other_form, "yesterday"},
      {SourceDir() + "/tests/acquire/fixtures/small.osm", "unknown"},  // no timestamp
      {no_osm, "unknown"},
      {scratch / "missing.pbf", "unknown"},
  };
  for (const auto& [path, date] : cases) {
    if (!fs::exists(path) && path.find("/osm/") != std::string::npos) continue;  // no extracts
    EXPECT_EQ(ExtractDataDate(path), date) << path;
  }
}

}  // namespace

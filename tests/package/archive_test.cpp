// The data folder as the job's package steps leave it: emptied before the import, packed into
// the archive (deflated at level 5, in name order, the bar following, Cancel working) and
// cleared of the tile files; a folder or file that resists is named with the cause.
#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "package/package.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "support/job_window.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// data is the folder the package steps work on, inside the scratch folder. TearDown clears the
// headless state and job_running, so the next test starts with no job running.
struct ArchiveTest : testing::Test {
  ScratchFolder scratch;
  std::string data = scratch / "glidewarden_data";

  void SetUp() override { OpenWindowOfARunningJob(); }
  void TearDown() override {
    ResetHeadless();
    job_running = 0;
  }
};

// Only the folder's own files go, the old archive among them. The subfolder is kept, and so is the
// file inside it: emptying does not recurse.
TEST_F(ArchiveTest, EmptyingTheDataFolderDeletesEveryFileButNoFolder) {
  for (const char* name : {"4711.csv", "speedcam.dat", "area.ini", "osm_daten.zip"}) {
    WriteFileBytes(data + "/" + name, "x");
  }
  fs::create_directory(data + "/kept");
  WriteFileBytes(data + "/kept/inner.csv", "x");
  ASSERT_EQ(EmptyDataFolder().message, "");
  EXPECT_EQ(FileNamesIn(data), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(data + "/kept/inner.csv"));
}

// Tile files are those whose name ends in ".csv" in any case: "4712.CSV" goes, while
// "notes.csv.txt" stays.
TEST_F(ArchiveTest, DeletingTileFilesKeepsTheOthers) {
  for (const char* name :
       {"4711.csv", "4712.CSV", "speedcam.dat", "area.ini", "osm_daten.zip", "notes.csv.txt"}) {
    WriteFileBytes(data + "/" + name, "x");
  }
  ASSERT_EQ(DeleteTileFiles().message, "");
  EXPECT_EQ(FileNamesIn(data), (std::vector<std::string>{"area.ini", "notes.csv.txt",
                                                         "osm_daten.zip", "speedcam.dat"}));
}

TEST_F(ArchiveTest, AMissingDataFolderIsNamed) {
  fs::remove_all(data);
  // Each of the three steps fails alike on a missing folder, naming the path followed by the
  // system's error text.
  for (StepResult (*command)() : {EmptyDataFolder, DeleteTileFiles, PackDataFolder}) {
    const StepResult result = command();
    EXPECT_EQ(result.outcome, StepOutcome::Failed);
    EXPECT_EQ(result.message, data + ": No such file or directory");
  }
}

// Tile-file-like text that deflates differently at each level.
std::string TileText(int seed, int lines) {
  // A linear congruential sequence seeded from seed, so the same arguments always give the same
  // text. Each line holds semicolon-separated numbers and ends in CR LF, with varied digits so
  // that deflate levels give different sizes.
  std::string text;
  std::uint32_t state = static_cast<std::uint32_t>(seed);
  for (int i = 0; i < lines; ++i) {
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
  // Negative window bits make raw deflate with no zlib header or trailer, the form stored in a zip
  // entry, so total_out can be compared with comp_size.
  deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, memory_level, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so that one Z_FINISH call completes the stream.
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

TEST_F(ArchiveTest, PackingWritesEveryFileDeflatedAtLevelFiveInNameOrder) {
  const std::map<std::string, std::string> files = {{"4712.csv", TileText(1, 4000)},
                                                    {"4711.csv", TileText(2, 3000)},
                                                    {"speedcam.dat", TileText(3, 50)},
                                                    {"area.ini", "DACH\r\n"},
                                                    {"empty.csv", ""}};
  for (const auto& [name, text] : files) WriteFileBytes(data + "/" + name, text);
  // An earlier archive lies in the folder; the expected entry names below do not include it.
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
    const std::string& text = files.at(stat.name);
    EXPECT_EQ(stat.size, text.size());
    // Only files over 1000 bytes are checked for method and size; the empty file and the short
    // area.ini are not.
    if (text.size() > 1000) {
      EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
      EXPECT_EQ(stat.comp_size, RawDeflateSize(text, 5, 9)) << stat.name;
      // If levels 4 and 6 gave the same size, the size check above could not show that level 5 was
      // used.
      EXPECT_NE(RawDeflateSize(text, 4, 9), RawDeflateSize(text, 6, 9)) << "levels indistinct";
    }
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
  // unzip and Python's zipfile check the archive apart from libzip, which wrote it.
  EXPECT_TRUE(RunCommand("unzip -tq " + archive_path + " >/dev/null"));
  EXPECT_TRUE(
      RunCommand("/usr/bin/python3 -c \"import sys, zipfile; "
                 "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\" " +
                 archive_path));
}

TEST_F(ArchiveTest, PackingCanBeCancelledAndNamesAnUnreadableFile) {
  WriteFileBytes(data + "/4711.csv", TileText(4, 100));
  // With a cancel at the first poll, the step must end Cancelled and leave only the tile file,
  // with no partial archive.
  CancelAtPoll(1);
  EXPECT_EQ(PackDataFolder().outcome, StepOutcome::Cancelled);
  EXPECT_EQ(FileNamesIn(data), std::vector<std::string>{"4711.csv"});

  // The job is marked running again and the hook removed before the second run.
  job_running = 1;
  SetPollHook(nullptr);
  // A dangling link: its name is listed, but opening it fails. The message must name the link, not
  // its target, and again no archive may be left.
  fs::create_symlink(data + "/gone.csv", data + "/link.csv");
  const StepResult result = PackDataFolder();
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, data + "/link.csv: No such file or directory");
  EXPECT_EQ(FileNamesIn(data), (std::vector<std::string>{"4711.csv", "link.csv"}));
}

}  // namespace

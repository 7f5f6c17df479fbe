// The conversion and filter steps as the shell runs them: the window is pumped while they work,
// Cancel stops them without leftovers, failures name the file and the cause; and the data date
// of each input format.
#include <gtest/gtest.h>

#include <filesystem>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "support/job_window.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// The same fixture as the commands tests, without their file-listing and Cancel helpers.
struct ConversionTest : testing::Test {
  ScratchFolder scratch;
  std::string data = scratch / "glidewarden_data";
  std::string liechtenstein = RealExtract("liechtenstein-2013-08-03.osm.pbf");

  void SetUp() override { OpenWindowOfARunningJob(); }
  // TearDown drops the scan kept between ConvertExtract and FilterExtract, resets the headless
  // window and clears job_running, so a cancelled or failed test leaves nothing to the next.
  void TearDown() override {
    DiscardOsmScan();
    ResetHeadless();
    job_running = 0;
  }

  // A skip must stand in the test's own body: in a helper it would only end the helper.
  bool HaveExtract() const { return fs::exists(liechtenstein); }
};

// ConvertExtract alone writes nothing visible. FilterExtract(true) then writes both files, each
// ending in a closed element and </osm>, with the job still running.
TEST_F(ConversionTest, ConvertThenFilterWritesBothFilesAndShowsProgress) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  ASSERT_EQ(ConvertExtract(liechtenstein).message, "");
  // The bar counts the bytes of the blocks decoded: of a sorted extract only the way and
  // relation blocks.
  EXPECT_GT(GetProgress(kProgressBar).maximum, 0);
  EXPECT_LT(GetProgress(kProgressBar).maximum,
            static_cast<std::int64_t>(fs::file_size(liechtenstein)) / 2);
  EXPECT_EQ(FileNamesIn(scratch.path), std::vector<std::string>{});  // nothing visible yet
  ASSERT_EQ(FilterExtract(true).message, "");
  EXPECT_EQ(FileNamesIn(scratch.path), (std::vector<std::string>{"blitz.osm", "temp.osm"}));
  EXPECT_TRUE(ReadFileBytes(scratch / "temp.osm").ends_with("\t</way>\n</osm>\n"));
  EXPECT_TRUE(ReadFileBytes(scratch / "blitz.osm").ends_with("\t</relation>\n</osm>\n"));
  EXPECT_EQ(job_running, 1);
}

// Name case and a missing extension must not matter: the format comes from the content of the
// symlinked extract.
TEST_F(ConversionTest, TheFileNameDoesNotDecideTheFormat) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  for (const char* name : {"MONACO.OSM.PBF", "extract"}) {
    const std::string input = scratch / (std::string("osm_data/") + name);
    fs::create_symlink(liechtenstein, input);
    ASSERT_EQ(ConvertExtract(input).message, "") << name;
    ASSERT_EQ(FilterExtract(false).message, "") << name;
  }
}

// With speed cameras off, a blitz.osm left by an earlier job is deleted, not kept beside the new
// temp.osm.
TEST_F(ConversionTest, WithoutSpeedCamerasAStaleBlitzFileGoes) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  WriteFileBytes(scratch / "blitz.osm", "from an earlier job");
  ASSERT_EQ(ConvertExtract(liechtenstein).message, "");
  ASSERT_EQ(FilterExtract(false).message, "");
  EXPECT_EQ(FileNamesIn(scratch.path), std::vector<std::string>{"temp.osm"});
}

// The outputs are compared with the fixtures byte for byte, so any change in the writer's output
// needs new fixtures.
TEST_F(ConversionTest, AnOsmFileIsFilteredInOneCommand) {
  ASSERT_EQ(FilterOsmFile(Fixture("small.osm"), true).message, "");
  EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"), ReadFileBytes(Fixture("small.temp.osm")));
  EXPECT_EQ(ReadFileBytes(scratch / "blitz.osm"), ReadFileBytes(Fixture("small.blitz.osm")));
}

// A Cancel on the first poll ends both the conversion and the job, and writes nothing. The
// FilterExtract after it fails for want of a scan.
TEST_F(ConversionTest, CancelWhileConvertingStopsAndLeavesNothing) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  CancelAtPoll(1);
  const StepResult result = ConvertExtract(liechtenstein);
  EXPECT_EQ(result.outcome, StepOutcome::Cancelled);
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_EQ(FileNamesIn(scratch.path), std::vector<std::string>{});
  EXPECT_EQ(FilterExtract(true).outcome, StepOutcome::Failed);  // nothing left to write
}

// A Cancel during the filter step removes the output files it had begun.
TEST_F(ConversionTest, CancelWhileFilteringRemovesThePartialFiles) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  ASSERT_EQ(ConvertExtract(liechtenstein).message, "");
  CancelAtPoll(1);
  EXPECT_EQ(FilterExtract(true).outcome, StepOutcome::Cancelled);
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(FileNamesIn(scratch.path), std::vector<std::string>{});
}

// Every failure reads path, ": " and cause, and none of them writes a file or shows a message
// itself.
TEST_F(ConversionTest, BrokenInputsFailWithTheFileAndTheCause) {
  if (!HaveExtract()) SKIP_OR_FAIL() << "missing " << liechtenstein;
  const std::string bytes = ReadFileBytes(liechtenstein);
  const std::string truncated = scratch / "osm_data/cut.osm.pbf";
  WriteFileBytes(truncated, std::string_view(bytes).substr(0, bytes.size() / 2));
  const std::string text = scratch / "osm_data/NOTES.OSM.PBF";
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
  EXPECT_EQ(FileNamesIn(scratch.path), std::vector<std::string>{});
  EXPECT_TRUE(ShownMessages().empty());  // the shell shows them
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
  // A line end would make the date two lines of the log.
  const std::string line_end = scratch / "line_end.osm";
  // The entity &#10; decodes to a line end inside the attribute. The timestamp is then two lines,
  // and the result must be unknown rather than the text passed through as for other_form.
  WriteFileBytes(line_end,
                 "<osm version=\"0.6\" timestamp=\"2020-01-02&#10;status: Upload successful\">"
                 "</osm>\n");
  const std::string no_osm = scratch / "none.pbf";
  WriteFileBytes(no_osm, "no extract at all");
  const std::pair<std::string, std::string> cases[] = {
      {RealExtract("liechtenstein-2013-08-03.osm.pbf"), "2013-08-03 19:00 UTC"},
      {RealExtract("monaco-2016-03-05.osm.pbf"), "2016-03-05 00:26 UTC"},
      {stamped, "2020-01-02 03:04 UTC"},
      {other_form, "yesterday"},
      {line_end, "unknown"},
      {SourceDir() + "/tests/acquire/fixtures/small.osm", "unknown"},  // no timestamp
      {no_osm, "unknown"},
      {scratch / "missing.pbf", "unknown"},
  };
  // A missing file is skipped only when its path contains /osm/. The scratch missing.pbf is still
  // checked and must give unknown.
  for (const auto& [path, date] : cases) {
    if (!fs::exists(path) && path.find("/osm/") != std::string::npos) continue;  // no extracts
    EXPECT_EQ(ExtractDataDate(path), date) << path;
  }
}

}  // namespace

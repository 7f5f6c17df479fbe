// What "temp.osm" and "blitz.osm" keep, in which order and in which line forms, from
// hand-made inputs whose expected outputs were checked line by line.
#include <gtest/gtest.h>

#include <filesystem>

#include "acquire/osm_filter.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

// A progress callback that never asks to stop.
const StepProgress kGoOn = [](std::int64_t, std::int64_t) { return true; };

struct FilterTest : testing::Test {
  ScratchFolder scratch;
  std::string folder = scratch.path.string() + "/";

  StepResult Filter(const std::string& input, OsmInputFormat format, bool cameras = true,
                    const StepProgress& progress = kGoOn) const {
    // Writing happens only after a scan that ended Done; otherwise the scan's result is returned
    // as it is.
    StepResult result = ScanOsmInput(input, format, folder, progress);
    if (result.outcome != StepOutcome::Done) return result;
    // cameras chooses whether blitz.osm is written as well as temp.osm.
    return WriteFilteredOutputs(cameras, progress);
  }

  // Names in the working folder besides the two data folders.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    // Directories are skipped, so the check sees only files the filter left behind.
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    // Sorted so the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Converts a fixture into a .pbf with osmium-tool, keeping its order.
  std::string AsPbf(const std::string& fixture) const {
    std::string pbf = scratch / "input.osm.pbf";
    // An empty path means the conversion failed, which the tests assert against.
    if (!RunCommand("osmium cat -O -o " + pbf + " " + Fixture(fixture))) return {};
    return pbf;
  }
};

TEST_F(FilterTest, HandMadeInputsGiveTheExpectedFiles) {
  // small: every line form, coordinates cut after seven decimals, attributes in another
  //   order, a node kept for its own highway tag, relations nested before and after the kept
  //   one (extra passes over relations and ways), a highway-tagged relation whose members
  //   the road output keeps.
  // unsorted: a hand-edited file in no order at all; outputs sorted.
  // editor: negative IDs, objects marked deleted, a way and a relation without members.
  for (const char* name : {"small", "unsorted", "editor"}) {
    SCOPED_TRACE(name);
    // An empty message means the scan and the write both succeeded.
    ASSERT_EQ(Filter(Fixture(std::string(name) + ".osm"), OsmInputFormat::Xml).message, "");
    EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"),
              ReadFileBytes(Fixture(std::string(name) + ".temp.osm")));
    EXPECT_EQ(ReadFileBytes(scratch / "blitz.osm"),
              ReadFileBytes(Fixture(std::string(name) + ".blitz.osm")));
    // Only the two outputs remain in the folder after a full run.
    EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"blitz.osm", "temp.osm"}));
  }
}

TEST_F(FilterTest, CountsTheNodesWrittenIntoTheRoadFile) {
  ASSERT_EQ(Filter(Fixture("small.osm"), OsmInputFormat::Xml).message, "");
  const std::string roads = ReadFileBytes(scratch / "temp.osm");
  std::int64_t lines = 0;
  // Each node element starts with "<node "; searching again from one past each hit counts them
  // all.
  for (std::size_t at = roads.find("<node "); at != std::string::npos;
       at = roads.find("<node ", at + 1)) {
    ++lines;
  }
  EXPECT_GT(lines, 0);
  EXPECT_EQ(FilteredRoadNodeCount(), lines);

  const StepProgress stop = [](std::int64_t, std::int64_t) { return false; };
  // A run stopped by its progress callback ends Cancelled and resets the count to zero.
  EXPECT_EQ(Filter(Fixture("small.osm"), OsmInputFormat::Xml, true, stop).outcome,
            StepOutcome::Cancelled);
  EXPECT_EQ(FilteredRoadNodeCount(), 0);
}

TEST_F(FilterTest, UnsortedPbfGivesSortedFiles) {
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string pbf = AsPbf("unsorted.osm");
  ASSERT_FALSE(pbf.empty());
  ASSERT_EQ(Filter(pbf, OsmInputFormat::Pbf).message, "");
  // The pbf comes from unsorted.osm and must give the same files as the XML version.
  EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"), ReadFileBytes(Fixture("unsorted.temp.osm")));
  EXPECT_EQ(ReadFileBytes(scratch / "blitz.osm"), ReadFileBytes(Fixture("unsorted.blitz.osm")));
}

TEST_F(FilterTest, ControlCharactersFromAPbfNeverBreakALine) {
  if (!HaveProgram("osmium")) SKIP_OR_FAIL() << "osmium-tool is not installed";
  const std::string pbf = AsPbf("control.opl");
  ASSERT_FALSE(pbf.empty());
  ASSERT_EQ(Filter(pbf, OsmInputFormat::Pbf, false).message, "");
  // Control characters, tab, newline and carriage return are written as numeric references, and so
  // are &, <, >, " and ', so each tag stays on one line; for example a byte 1 becomes &#1;.
  EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"),
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<osm version=\"0.6\" generator=\"osm2glidewarden\">\n"
            "\t<node id=\"1\" lat=\"47.5\" lon=\"9.5\">\n"
            "\t\t<tag k=\"highway\" v=\"primary\"/>\n"
            "\t\t<tag k=\"name\" "
            "v=\"a&#1;b&#31;c&#127;d&#9;e&#10;f&#13;g&#38;h&#60;i&#62;j&#34;k&#39;l\"/>\n"
            "\t</node>\n"
            "\t<node id=\"2\" lat=\"-47.0\" lon=\"-9.5\"/>\n"
            "\t<way id=\"3\">\n"
            "\t\t<nd ref=\"1\"/>\n"
            "\t\t<nd ref=\"2\"/>\n"
            "\t\t<tag k=\"highway\" v=\"service\"/>\n"
            "\t\t<tag k=\"note\" v=\"x&#10;y\"/>\n"
            "\t</way>\n"
            "</osm>\n");
}

TEST_F(FilterTest, IdsAtBothEndsOfTheRangeAreKeptAndSorted) {
  const std::string input = scratch / "extremes.osm";
  // IDs at the 64-bit limits, written with single quotes, inside an osm element without
  // attributes.
  WriteFileBytes(input,
                 "<osm>\n"
                 " <node id='9223372036854775807' lat='1' lon='1'/>\n"
                 " <node id='-9223372036854775808' lat='2' lon='2'/>\n"
                 " <way id='1'><nd ref='9223372036854775807'/><nd ref='-9223372036854775808'/>"
                 "<tag k='highway' v='road'/></way>\n"
                 "</osm>\n");
  ASSERT_EQ(Filter(input, OsmInputFormat::Xml, false).message, "");
  // Nodes come out sorted by ID, the minimum first, while the way keeps its refs in input order;
  // whole coordinates gain ".0".
  EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"),
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<osm version=\"0.6\" generator=\"osm2glidewarden\">\n"
            "\t<node id=\"-9223372036854775808\" lat=\"2.0\" lon=\"2.0\"/>\n"
            "\t<node id=\"9223372036854775807\" lat=\"1.0\" lon=\"1.0\"/>\n"
            "\t<way id=\"1\">\n"
            "\t\t<nd ref=\"9223372036854775807\"/>\n"
            "\t\t<nd ref=\"-9223372036854775808\"/>\n"
            "\t\t<tag k=\"highway\" v=\"road\"/>\n"
            "\t</way>\n"
            "</osm>\n");
}

TEST_F(FilterTest, WithoutSpeedCamerasOnlyTheRoadsAreWritten) {
  // The road file is the same as with cameras.
  ASSERT_EQ(Filter(Fixture("small.osm"), OsmInputFormat::Xml, false).message, "");
  EXPECT_EQ(ReadFileBytes(scratch / "temp.osm"), ReadFileBytes(Fixture("small.temp.osm")));
  // Without cameras no blitz.osm is left, not even an empty one.
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"temp.osm"}));
}

TEST_F(FilterTest, WritingNeedsAScanFirst) {
  // In this test no scan has run before writing, so writing fails with this message.
  const StepResult result = WriteFilteredOutputs(true, kGoOn);
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, "The input has not been read yet.");
}

TEST_F(FilterTest, AStopLeavesNothingBehind) {
  const StepProgress stop = [](std::int64_t, std::int64_t) { return false; };
  const StepResult scan = ScanOsmInput(Fixture("small.osm"), OsmInputFormat::Xml, folder, stop);
  EXPECT_EQ(scan.outcome, StepOutcome::Cancelled);
  // A cancelled scan leaves nothing to write, so the following write fails.
  EXPECT_EQ(WriteFilteredOutputs(true, kGoOn).outcome, StepOutcome::Failed);  // scan forgotten

  ASSERT_EQ(ScanOsmInput(Fixture("small.osm"), OsmInputFormat::Xml, folder, kGoOn).outcome,
            StepOutcome::Done);
  // A write stopped after a complete scan must also leave the folder empty.
  EXPECT_EQ(WriteFilteredOutputs(true, stop).outcome, StepOutcome::Cancelled);
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
}

TEST_F(FilterTest, AnOutputThatCannotBeWrittenFailsWithItsName) {
  // A directory named blitz.osm makes opening the camera output fail; FilesLeft skips directories,
  // so it is not listed.
  std::filesystem::create_directory(scratch.path / "blitz.osm");
  const StepResult result = Filter(Fixture("small.osm"), OsmInputFormat::Xml);
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  // The message is the full path followed by the system's error text.
  EXPECT_EQ(result.message, folder + "blitz.osm: Is a directory");
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{});  // no temp.osm either
}

TEST_F(FilterTest, BrokenInputFailsWithTheFileAndTheCause) {
  // Appending x gives a path that does not exist.
  const StepResult result = Filter(Fixture("small.temp.osm") + "x", OsmInputFormat::Xml);
  EXPECT_EQ(result.outcome, StepOutcome::Failed);
  EXPECT_EQ(result.message, Fixture("small.temp.osm") + "x: No such file or directory");
  EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
}

TEST(RoadClassTest, TheFifteenClassesExactly) {
  for (const char* value : {"motorway", "motorway_link", "primary", "primary_link", "residential",
                            "residential_link", "road", "secondary", "secondary_link", "service",
                            "tertiary", "tertiary_link", "trunk", "trunk_link", "unclassified"}) {
    EXPECT_TRUE(IsRoadClass(value)) << value;
  }
  // Matching is exact: case, a trailing space, other highway values and a semicolon list are all
  // rejected.
  for (const char* value : {"", "Primary", "primary ", "footway", "track", "living_street",
                            "speed_camera", "motorway;primary"}) {
    EXPECT_FALSE(IsRoadClass(value)) << value;
  }
}

}  // namespace

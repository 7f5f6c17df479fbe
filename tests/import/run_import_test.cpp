// The import from "temp.osm" to the tile files: the node pass, the three way passes, their
// progress displays and abort points, and the failures that end the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "import/road_passes.h"
#include "import_fixtures.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/job_window.h"
#include "support/scratch.h"

namespace {

struct ImportTest : testing::Test {
  ScratchFolder scratch;

  void SetUp() override {
    // As the job leaves the window when the import begins.
    OpenWindowOfARunningJob();
    SetState(kSpeedcamCheckBox, 0);
    ResetCounters();
    ClearControlLog();
  }
  void TearDown() override {
    ResetHeadless();
    job_running = 0;
  }

  void WriteInput(std::string_view text) const { WriteFileBytes(scratch / "temp.osm", text); }
  FileMap DataFiles() const { return FolderFiles(scratch / "glidewarden_data"); }
  // Presses Cancel at the first poll at which `when` holds.
  static void CancelWhen(const std::function<bool()>& when) {
    SetPollHook([when, pressed = false]() mutable {
      if (!pressed && when()) {
        pressed = true;
        UserClick(kExitButton);
      }
    });
  }
};

// Nodes 1 to count on a grid of 0.001 degree, in ascending order.
std::vector<FixtureNode> GridNodes(std::int64_t count) {
  std::vector<FixtureNode> nodes;
  for (std::int64_t id = 1; id <= count; ++id) {
    nodes.push_back(
        {id, "48." + std::to_string(1000 + id % 900), "11." + std::to_string(1000 + id / 900)});
  }
  return nodes;
}

class ImportFixtures : public ImportTest, public testing::WithParamInterface<ImportCase> {};

TEST_P(ImportFixtures, WriteTheTileFilesByteForByte) {
  WriteInput(OsmText(FixtureNodes(), GetParam().ways));
  EXPECT_TRUE(IsDone(ImportRoads()));
  EXPECT_EQ(DataFiles(), GetParam().files);
  EXPECT_EQ(GetText(kNodesValue), "4");
  std::size_t lines = 0;
  for (const auto& [name, bytes] : GetParam().files) lines += std::ranges::count(bytes, '\n');
  EXPECT_EQ(GetText(kInfoPointsValue), std::to_string(lines));
  EXPECT_EQ(job_running, 1);
  EXPECT_TRUE(ShownMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Import, ImportFixtures, testing::ValuesIn(ImportCases()),
                         [](const testing::TestParamInfo<ImportCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(ImportTest, LineEndsOfAnyKindGiveTheSameFiles) {
  const ImportCase& junction = ImportCases()[1];
  const std::string text = OsmText(FixtureNodes(), junction.ways);
  for (std::string_view end : {"\r\n", "\r"}) {
    std::string converted;
    for (char c : text) converted += c == '\n' ? std::string(end) : std::string(1, c);
    WriteInput(converted);
    for (const auto& [name, bytes] : DataFiles())
      DeleteFile(scratch / ("glidewarden_data/" + name));
    EXPECT_TRUE(IsDone(ImportRoads()));
    EXPECT_EQ(DataFiles(), junction.files);
  }
}

TEST_F(ImportTest, AnExistingTileFileIsAppendedTo) {
  WriteFileBytes(scratch / "glidewarden_data/48_10.csv", "earlier\r\n");
  WriteInput(OsmText(FixtureNodes(), ImportCases()[0].ways));
  EXPECT_TRUE(IsDone(ImportRoads()));
  EXPECT_EQ(DataFiles().at("48_10.csv"), "earlier\r\n" + ImportCases()[0].files.at("48_10.csv"));
}

TEST_F(ImportTest, NodePassStoresNodeLinesUpToTheFirstWay) {
  WriteInput(
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<osm version=\"0.6\" generator=\"osmfilter 1.4.4\">\n"
      "\t<bounds minlat=\"47.0\" minlon=\"9.4\" maxlat=\"47.3\" maxlon=\"9.7\"/>\n"
      "\t<node id=\"7\" lat=\"-33.8688197\" lon=\"151.2092955\" version=\"2\">\n"
      "\t\t<tag k=\"name\" v=\"Opera House\"/>\n"
      "\t</node>\n"
      "\t<node id=\"9\" lat=\"37.7749295\" lon=\"-122.4194155\" version=\"1\"/>\n"
      "\t<node id=\"10\" lat=\"1.5\" lon=\"2.5\"/>\n"
      "\t<node id=\"11\" lat=\"1.5\"/>\n"
      "\t<node id=\"12\" lon=\"3\" lat=\"4\"/>\n"
      "\t<node lat=\"1\" id=\"14\"/>\n"
      "\t<way id=\"1\" version=\"1\">\n"
      "\t\t<nd ref=\"7\"/>\n"
      "\t</way>\n"
      "\t<node id=\"13\" lat=\"1\" lon=\"2\"/>\n"
      "</osm>\n");
  EXPECT_TRUE(IsDone(ImportRoads()));
  ASSERT_EQ(LastNodeIndex, 4);  // 14 has no "<node id=", 13 comes after the first way
  const std::int64_t ids[] = {7, 9, 10, 11, 12};
  for (std::int64_t k = 0; k <= LastNodeIndex; ++k) EXPECT_EQ(NodeIds(k), ids[k]) << k;
  EXPECT_EQ(NodeLats(0), "-33.8688197");
  EXPECT_EQ(NodeLons(0), "151.2092955");
  EXPECT_EQ(NodeLons(1), "-122.419415");
  EXPECT_EQ(NodeLons(3), "");   // a missing field is empty
  EXPECT_EQ(NodeLats(4), "3");  // fields are taken by position, not by name
  EXPECT_EQ(GetText(kNodesValue), "4");
  EXPECT_EQ(FindNodeIndex(13), -1);
}

// Coordinates in the tile files exactly as written, cut to 11 characters: zeros kept after the
// cut and in the plain form, and forms outside it (a leading zero or plus sign) unchanged.
TEST_F(ImportTest, TileFilesCarryTheCoordinateTextsAsWrittenAndCut) {
  const std::pair<std::string, std::string> residential = {"highway", "residential"};
  WriteInput(OsmText({{1, "48.1000000000", "11.50"},
                      {2, "48.100", "11.5100000000"},
                      {3, "048.10", "+11.52"},
                      {4, "48.10", "11.53"}},
                     {{10, {1, 2}, {residential, {"maxspeed", "50"}}},
                      {11, {3, 4}, {residential, {"maxspeed", "30"}}}}));
  EXPECT_TRUE(IsDone(ImportRoads()));
  EXPECT_EQ(
      DataFiles(),
      (FileMap{{"48_10.csv", CrLfLines({"90;50;48.10000000;11.60;N", "270;50;48.100;11.61000000;N",
                                        "270;30;48.10;11.63;N"})},
               {"048_10.csv", CrLfLines({"90;30;048.10;+11.62;N"})}}));
}

// The node table after the node pass holds what a plain table of the node lines holds.
TEST_F(ImportTest, NodeTableMatchesAPlainTableOfTheNodeLines) {
  std::vector<FixtureNode> odd = FixtureNodes();
  odd.insert(odd.end(), {{9, "", "3"},
                         {-4, ".5", "5."},
                         {std::int64_t{1} << 40, "-0.0", "+1.5"},
                         {9, "047.1", "1.5\xC3\xA4"},
                         {6, "-100.0000001", "-122.4194155"}});
  for (const std::vector<FixtureNode>& nodes : {FixtureNodes(), odd, GridNodes(100'000)}) {
    const std::string text = OsmText(nodes, ImportCases()[0].ways);
    WriteInput(text);
    EXPECT_TRUE(IsDone(ImportRoads()));
    ExpectNodeTableAsPlainTable(NodeLinesOf(text));
  }
}

TEST_F(ImportTest, NodeCounterShowsEachHundredThousandThenTheNodesMinusOne) {
  WriteInput(OsmText(GridNodes(250'000), {}));
  EXPECT_TRUE(IsDone(ImportRoads()));
  EXPECT_EQ(ControlTexts(kNodesValue), (std::vector<std::string>{"100,000", "200,000", "249,999"}));
  EXPECT_EQ(ControlTexts(kEndpointsValue), (std::vector<std::string>{"0"}));
  EXPECT_EQ(ControlTexts(kInfoPointsValue), (std::vector<std::string>{"0"}));
}

TEST_F(ImportTest, AFileWithoutNodesRunsToItsEnd) {
  for (std::string_view text : {"", "<?xml version='1.0' encoding='UTF-8'?>\n<osm>\n</osm>\n"}) {
    WriteInput(text);
    ClearControlLog();
    EXPECT_TRUE(RunJobOfTheWindowFrom(JobStep::Import));
    EXPECT_EQ(ControlTexts(kNodesValue), (std::vector<std::string>{"-1"}));
    EXPECT_EQ(GetText(kStatusLine), "Import successful");  // the package was made
    EXPECT_TRUE(DataFiles().empty());
    job_running = 1;
  }
}

TEST_F(ImportTest, EndpointCounterShowsEachHundredThousandAndTheTotal) {
  std::vector<FixtureWay> ways;
  for (std::int64_t k = 0; k < 150'000; ++k) ways.push_back({k, {1, 2}, {{"highway", "service"}}});
  WriteInput(OsmText(FixtureNodes(), ways));
  EXPECT_TRUE(IsDone(ImportRoads()));
  EXPECT_EQ(ControlTexts(kEndpointsValue),
            (std::vector<std::string>{"100,000", "200,000", "300,000", "300,000"}));
  EXPECT_EQ(EndpointCount, 300'000);
}

TEST_F(ImportTest, InfoPointCounterShowsEachTenThousandAndTheTotal) {
  // 5,001 two-node ways with a speed: two points each, all in the end pass.
  std::vector<FixtureWay> ways;
  for (std::int64_t k = 0; k < 5001; ++k) ways.push_back({k, {1, 2}, {{"maxspeed", "50"}}});
  WriteInput(OsmText(FixtureNodes(), ways));
  EXPECT_TRUE(IsDone(ImportRoads()));
  EXPECT_EQ(ControlTexts(kInfoPointsValue), (std::vector<std::string>{"10,000", "10,002"}));
  EXPECT_EQ(InfoPointCount, 10'002);
}

// Inputs that reach each kind of progress point, and where Cancel is pressed.
struct AbortCase {
  const char* name;
  std::function<std::string()> input;
  int control;
  std::string shown;     // Cancel is pressed when this control shows this text
  std::int64_t written;  // info points on disk afterwards
};

void PrintTo(const AbortCase& c, std::ostream* os) {
  *os << c.name;
}

class ImportAbort : public ImportTest, public testing::WithParamInterface<AbortCase> {};

TEST_P(ImportAbort, EndsTheImportAtThatProgressPoint) {
  const AbortCase& c = GetParam();
  WriteInput(c.input());
  CancelWhen([&c] { return GetText(c.control) == c.shown; });
  EXPECT_FALSE(RunJobOfTheWindowFrom(JobStep::Import));
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_EQ(GetText(kExitButton), "Exit");
  EXPECT_EQ(GetText(c.control), c.shown);  // nothing was shown after the abort
  // The later passes did not run; what was written so far is on disk.
  std::int64_t lines = 0;
  for (const auto& [name, bytes] : DataFiles()) lines += std::ranges::count(bytes, '\n');
  EXPECT_EQ(lines, c.written);
  EXPECT_TRUE(ShownMessages().empty());
}

std::string ManyNodes() {
  return OsmText(GridNodes(150'000), {{1, {1, 2}, {{"maxspeed", "50"}}}});
}

std::string ManyWays() {
  std::vector<FixtureWay> ways;
  for (std::int64_t k = 0; k < 60'000; ++k) ways.push_back({k, {1, 2}, {{"maxspeed", "50"}}});
  return OsmText(FixtureNodes(), ways);
}

std::string FewWays() {
  return OsmText(FixtureNodes(), {{1, {1, 2}, {{"maxspeed", "50"}}}});
}

// 5,000 ways x-y-z with a speed, each y the start of a way y-w: two junction points a way.
std::string ManyJunctions() {
  std::vector<FixtureWay> ways;
  for (std::int64_t k = 0; k < 5000; ++k) {
    const std::int64_t base = 4 * k + 1;
    ways.push_back({2 * k, {base, base + 1, base + 2}, {{"maxspeed", "50"}}});
    ways.push_back({2 * k + 1, {base + 1, base + 3}, {{"highway", "service"}}});
  }
  return OsmText(GridNodes(20'000), ways);
}

INSTANTIATE_TEST_SUITE_P(
    Import, ImportAbort,
    testing::Values(AbortCase{"node_pass", ManyNodes, kNodesValue, "100,000", 0},
                    AbortCase{"endpoint_pass", ManyWays, kEndpointsValue, "100,000", 0},
                    AbortCase{"endpoint_pass_end", FewWays, kEndpointsValue, "2", 0},
                    AbortCase{"junction_pass", ManyJunctions, kInfoPointsValue, "10,000", 10'000},
                    AbortCase{"end_pass", ManyWays, kInfoPointsValue, "10,000", 10'000}),
    [](const testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

TEST_F(ImportTest, CancelAtTheFinalDisplayKeepsTheRoadPointsButEndsTheJob) {
  WriteInput(FewWays());
  CancelWhen([] { return GetText(kInfoPointsValue) == "2"; });  // the final display
  EXPECT_TRUE(IsDone(ImportRoads()));  // no abort test follows that display
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(DataFiles().size(), 1u);
  // The whole import notices it before the cameras and the package.
  SetUp();
  CancelWhen([] { return GetText(kInfoPointsValue) == "2"; });
  EXPECT_FALSE(RunJobOfTheWindowFrom(JobStep::Import));
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
}

TEST_F(ImportTest, AMissingOrUnreadableInputEndsTheJobWithAMessage) {
  const struct {
    std::function<void()> prepare;
    std::string cause;
  } cases[] = {
      {[] {}, "No such file or directory"},
      {[this] { std::filesystem::create_directory(scratch / "temp.osm"); }, "Is a directory"},
  };
  for (const auto& c : cases) {
    c.prepare();
    EXPECT_FALSE(RunJobOfTheWindowFrom(JobStep::Import));
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].caption, "Error");
    EXPECT_EQ(ShownMessages()[0].text, "Cannot read " + (scratch / "temp.osm") + ": " + c.cause);
    EXPECT_EQ(job_running, 0);
    EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
    EXPECT_EQ(GetText(kExitButton), "Exit");
    EXPECT_TRUE(IsEnabled(kGoButton));
    ResetHeadless();
    SetUp();
  }
}

TEST_F(ImportTest, ATileLineThatCannotBeWrittenEndsTheJobWithAMessage) {
  std::filesystem::create_symlink("/dev/full", scratch / "glidewarden_data/48_10.csv");
  WriteInput(OsmText(FixtureNodes(), ImportCases()[0].ways));
  EXPECT_FALSE(RunJobOfTheWindowFrom(JobStep::Import));
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "Error");
  EXPECT_EQ(ShownMessages()[0].text, "Cannot write " + (scratch / "glidewarden_data/48_10.csv") +
                                         ": No space left on device");
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
}

TEST_F(ImportTest, AMissingDataFolderEndsTheJobWithAMessage) {
  std::filesystem::remove(scratch / "glidewarden_data");
  WriteInput(OsmText(FixtureNodes(), ImportCases()[0].ways));
  EXPECT_FALSE(RunJobOfTheWindowFrom(JobStep::Import));
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].text, "Cannot write " + (scratch / "glidewarden_data/48_10.csv") +
                                         ": No such file or directory");
}

}  // namespace

// The filter's block path for sorted PBF files against its scratch path: the same "temp.osm"
// and "blitz.osm" byte for byte whatever the blocks hold, each block decoded once and no
// scratch file for a sorted file, and the scratch path after all for a file whose blocks are
// not sorted.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "acquire/osm_filter.h"
#include "pbf_fixture.h"
#include "platform/scratch_file.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

// The objects of the fixtures in sorted order, in groups that the cases put into blocks.
// r34 names r29, which comes before it: the block path takes r29 from its spool of relations,
// and then w23, a footway kept only as its member. r31 takes r33 (nested, after it) as it goes.
const std::string kNodes1 =
    "n1 47.1 9.5\n"
    "n2 47.2 9.5\n"
    "n3 47.3 9.5 highway=traffic_signals\n"
    "n4 47.4 9.5\n"
    "n5 47.5 9.5 highway=speed_camera maxspeed=50\n"
    "n6 47.6 9.5\n";
const std::string kNodes2 =
    "n7 47.7 9.5\n"
    "n8 47.8 9.5 highway=primary\n"
    "n9 47.9 9.5\n"
    "n10 48.0 9.5\n"
    "n11 48.1 9.5\n"
    "n12 48.2 9.5\n"
    "n13 48.3 9.5\n";
const std::string kWays1 =
    "w20 1,2,3,4 highway=primary name=Main\n"
    "w21 6,7 highway=footway\n";
const std::string kWays2 =
    "w22 2,9,10 highway=residential\n"
    "w23 11,12 highway=path\n"
    "w24 13,1 building=yes\n";
const std::string kRelations1 =
    "r29 n11@,w23@ type=route\n"
    "r30 r32@ type=route\n";
const std::string kRelations2 =
    "r31 n5@device,w21@section,r33@ type=enforcement enforcement=maxspeed\n"
    "r32 w22@ type=boundary\n"
    "r33 n4@ type=enforcement\n"
    "r34 r29@ type=enforcement\n";
const std::string kAll = kNodes1 + kNodes2 + kWays1 + kWays2 + kRelations1 + kRelations2;

struct PbfCase {
  const char* name;
  std::vector<std::string> blocks;
  bool sorted = true;        // false: the block path must give way to the scratch path
  bool complete = true;      // holds every object of kAll
  bool claim_sorted = true;  // the header's flag, which proves nothing
};

const PbfCase kCases[] = {
    {"one block for everything", {kAll}},
    {"one type per block, several blocks each",
     {kNodes1, kNodes2, kWays1, kWays2, kRelations1, kRelations2}},
    {"mixed blocks at both boundaries",
     {kNodes1, kNodes2 + kWays1, kWays2 + kRelations1, kRelations2}},
    {"one block of all three types",
     {kNodes1, kNodes2 + kWays1 + kWays2 + kRelations1, kRelations2}},
    {"empty blocks everywhere",
     {"", kNodes1, "", "", kNodes2, "", kWays1, kWays2, "", kRelations1, "", kRelations2, ""}},
    {"sorted without saying so",
     {kNodes1, kNodes2, kWays1 + kWays2, kRelations1 + kRelations2},
     true,
     true,
     false},
    {"nodes only", {kNodes1, kNodes2}, true, false},
    {"no relations", {kNodes1, kNodes2, kWays1, kWays2}, true, false},
    {"no ways", {kNodes1, kNodes2, kRelations1, kRelations2}, true, false},
    {"no data blocks", {}, true, false},
    {"node blocks swapped, the header claiming order",
     {kNodes2, kNodes1, kWays1, kWays2, kRelations1, kRelations2},
     false},
    {"a node ID twice",
     {kNodes1, "n6 47.65 9.55\n" + kNodes2, kWays1 + kWays2, kRelations1},
     false,
     false},
    {"a way among the nodes",
     {kNodes1 + "w19 1,2 highway=service\n", kNodes2, kWays1, kWays2, kRelations1},
     false,
     false},
    {"relations before ways",
     {kNodes1 + kNodes2, kRelations1 + kRelations2, kWays1 + kWays2},
     false},
    {"ways in descending order",
     {kNodes1 + kNodes2, kWays2, kWays1, kRelations1 + kRelations2},
     false},
};

const StepProgress kGoOn = [](std::int64_t, std::int64_t) { return true; };

struct Outputs {
  std::string temp, blitz;
  bool operator==(const Outputs&) const = default;
};

void PrintTo(const Outputs& outputs, std::ostream* out) {
  *out << "\ntemp.osm:\n" << outputs.temp << "blitz.osm:\n" << outputs.blitz;
}

struct SortedPbfTest : testing::Test {
  ScratchFolder scratch;
  std::string folder = scratch.path.string() + "/";

  ~SortedPbfTest() override { ForceFilterScratchPath(false); }

  std::string Write(const PbfCase& fixture) const {
    std::string path = scratch / "osm_data/input.osm.pbf";
    WritePbfFixture(path, fixture.blocks, fixture.claim_sorted);
    return path;
  }

  StepResult Filter(const std::string& input, const StepProgress& convert = kGoOn,
                    const StepProgress& filter = kGoOn) const {
    StepResult result = ScanOsmInput(input, OsmInputFormat::Pbf, folder, convert);
    if (result.outcome != StepOutcome::Done) return result;
    return WriteFilteredOutputs(true, filter);
  }

  Outputs FilterOn(const std::string& input, bool scratch_path) const {
    ForceFilterScratchPath(scratch_path);
    const StepResult result = Filter(input);
    ForceFilterScratchPath(false);
    EXPECT_EQ(result.message, "");
    return {ReadFileBytes(scratch / "temp.osm"), ReadFileBytes(scratch / "blitz.osm")};
  }

  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
      if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(SortedPbfTest, BothPathsWriteTheSameFilesWhateverTheBlocksHold) {
  const Outputs reference = FilterOn(Write(kCases[0]), true);
  EXPECT_NE(reference.temp.find("<way id=\"22\">"), std::string::npos);
  EXPECT_NE(reference.blitz.find("<way id=\"23\">"), std::string::npos);  // a late member
  EXPECT_NE(reference.blitz.find("<node id=\"12\""), std::string::npos);  // its node
  EXPECT_NE(reference.blitz.find("<relation id=\"33\">"), std::string::npos);
  for (const PbfCase& fixture : kCases) {
    SCOPED_TRACE(fixture.name);
    const std::string input = Write(fixture);
    const Outputs scratch_path = FilterOn(input, true);
    const std::int64_t files_before = ScratchFilesOpened();
    const Outputs block_path = FilterOn(input, false);
    EXPECT_EQ(block_path, scratch_path);
    if (fixture.complete) {
      EXPECT_EQ(block_path, reference);
    }
    if (fixture.sorted) {
      EXPECT_EQ(ScratchFilesOpened(), files_before);
    } else {
      EXPECT_GT(ScratchFilesOpened(), files_before);
    }
  }
}

TEST_F(SortedPbfTest, RealExtractsGiveTheSameFilesOnBothPaths) {
  for (const char* name : {"liechtenstein-2013-08-03.osm.pbf", "monaco-2016-03-05.osm.pbf"}) {
    SCOPED_TRACE(name);
    const std::string input = RealExtract(name);
    if (!std::filesystem::exists(input)) SKIP_OR_FAIL() << "missing " << input;
    const Outputs scratch_path = FilterOn(input, true);
    const std::int64_t road_nodes = FilteredRoadNodeCount();
    const std::int64_t files_before = ScratchFilesOpened();
    const Outputs block_path = FilterOn(input, false);
    EXPECT_EQ(ScratchFilesOpened(), files_before);
    EXPECT_EQ(FilteredRoadNodeCount(), road_nodes);
    EXPECT_GT(road_nodes, 1000);
    EXPECT_TRUE(block_path == scratch_path);  // not printed: megabytes
  }
}

// The two steps together decode every data block once, the probes that find the ranges
// included, however the blocks are cut.
TEST_F(SortedPbfTest, EachBlockIsDecodedOnce) {
  for (const PbfCase& fixture : kCases) {
    if (!fixture.sorted) continue;
    SCOPED_TRACE(fixture.name);
    const std::string input = Write(fixture);
    std::map<std::int64_t, int> once;
    for (const PbfBlock& block : IndexPbfFile(input).blocks) once[block.offset] = 1;
    CountPbfDecodes(true);
    FilterOn(input, false);
    const std::map<std::int64_t, int> decodes = PbfDecodeCounts();
    CountPbfDecodes(false);
    EXPECT_EQ(decodes, once);
  }
}

TEST_F(SortedPbfTest, TheFileWhoseBlocksAreNotSortedCountsItsRoadNodesOnce) {
  const std::string input = Write(kCases[10]);  // found out in the writing step
  FilterOn(input, true);
  const std::int64_t road_nodes = FilteredRoadNodeCount();
  FilterOn(input, false);
  EXPECT_EQ(FilteredRoadNodeCount(), road_nodes);
  EXPECT_GT(road_nodes, 0);
}

// Each step's bar runs once from 0 to its total: total fixed, done never falling, ending at it.
TEST_F(SortedPbfTest, EachStepsBarRunsOnceToItsTotal) {
  using Calls = std::vector<std::pair<std::int64_t, std::int64_t>>;
  Calls convert;
  Calls filter;
  const auto record = [](Calls& calls) {
    return [&calls](std::int64_t done, std::int64_t total) {
      calls.emplace_back(done, total);
      return true;
    };
  };
  ASSERT_EQ(Filter(Write(kCases[1]), record(convert), record(filter)).message, "");
  for (const Calls* calls : {&convert, &filter}) {
    ASSERT_FALSE(calls->empty());
    for (std::size_t i = 0; i < calls->size(); ++i) {
      EXPECT_EQ((*calls)[i].second, calls->back().second);
      if (i > 0) {
        EXPECT_GE((*calls)[i].first, (*calls)[i - 1].first);
      }
    }
    EXPECT_EQ(calls->back().first, calls->back().second);
  }
  EXPECT_GE(convert.size(), 4U);  // 2 relation and 2 way blocks
  EXPECT_GE(filter.size(), 3U);   // 2 node blocks and the spooled ways
}

// A stop at every progress call in turn, in every pass of both steps, ends the job with
// nothing left behind.
TEST_F(SortedPbfTest, AStopInAnyPassLeavesNothingBehind) {
  const std::string input = Write(kCases[1]);
  int stopped_passes = 0;
  for (int stop_at = 1;; ++stop_at) {
    SCOPED_TRACE(stop_at);
    int calls = 0;
    const StepProgress count_down = [&calls, stop_at](std::int64_t, std::int64_t) {
      return ++calls < stop_at;
    };
    const std::int64_t files_before = ScratchFilesOpened();
    const StepResult result = Filter(input, count_down, count_down);
    EXPECT_EQ(ScratchFilesOpened(), files_before);
    if (result.outcome == StepOutcome::Done) break;
    ++stopped_passes;
    EXPECT_EQ(result.outcome, StepOutcome::Cancelled);
    EXPECT_EQ(FilesLeft(), std::vector<std::string>{});
    EXPECT_EQ(FilteredRoadNodeCount(), 0);
    DiscardOsmScan();
  }
  // 4 blocks in the first step; 2 node blocks and the spooled ways in the second
  EXPECT_GE(stopped_passes, 7);
}

}  // namespace

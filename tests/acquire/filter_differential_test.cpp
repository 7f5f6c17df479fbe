// The filter against the tools it replaces (osmconvert and osmfilter from Debian's
// osmctools) with their exact parameters: the same elements in the same order, line
// for line, apart from the author attributes those tools keep and the generator line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include "acquire/osm_filter.h"
#include "support/osm_data.h"
#include "support/scratch.h"

namespace {

// The osmfilter parameters for the road file: keep objects whose highway tag has one of the
// fifteen values (each "=value" repeats the key before it) and drop every relation.
const char* const kRoadFilter =
    "--keep=\"highway=motorway =motorway_link =primary =primary_link =residential "
    "=residential_link =road =secondary =secondary_link =service =tertiary =tertiary_link "
    "=trunk =trunk_link =unclassified\" --drop-relations";
// The parameters for the camera file: speed_camera highway objects plus relations of type
// enforcement.
const char* const kCameraFilter =
    "--keep=\"highway=speed_camera\" --keep-relations=\"type=enforcement\"";

// A line without the author attributes that osmfilter keeps for .osm input.
std::string WithoutAuthor(std::string line) {
  for (const char* name :
       {" version=\"", " timestamp=\"", " changeset=\"", " uid=\"", " user=\""}) {
    const std::size_t start = line.find(name);
    if (start == std::string::npos) continue;
    // The search for the closing quote starts after the opening one, so for ` version="2"` the
    // erase removes exactly that attribute with its leading space.
    const std::size_t end = line.find('"', start + std::strlen(name));
    line.erase(start, end + 1 - start);
  }
  return line;
}

std::vector<std::string> ComparableLines(const std::string& path) {
  std::istringstream text(ReadFileBytes(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    // Only the opening <osm ...> line is dropped, as it holds the generator; "</osm>" does not
    // start with "<osm " and is still compared.
    if (!line.starts_with("<osm ")) lines.push_back(WithoutAuthor(line));
  }
  return lines;
}

struct DifferentialTest : testing::Test {
  ScratchFolder scratch;
  // Declared after scratch, so the folder exists when this is built; the trailing slash lets file
  // names be appended directly.
  std::string folder = scratch.path.string() + "/";

  void SetUp() override {
    if (!HaveProgram("osmfilter") || !HaveProgram("osmconvert")) {
      SKIP_OR_FAIL() << "osmctools is not installed";
    }
  }

  // Both outputs of the osmctools commands, into reference/.
  void RunReference(const std::string& input, bool pbf) const {
    // The reference outputs share our file names, so they go into a subfolder where they cannot
    // overwrite ours.
    std::filesystem::create_directory(scratch.path / "reference");
    std::string source = "\"" + input + "\"";
    if (pbf) {
      // For a .pbf the input first becomes an author-free o5m file, and osmfilter is then given
      // that file instead.
      ASSERT_TRUE(RunCommand("cd " + folder + "reference && osmconvert --drop-author " + source +
                             " -o=temp.o5m"));
      source = "temp.o5m";
    }
    ASSERT_TRUE(RunCommand("cd " + folder + "reference && osmfilter " + source + " " + kRoadFilter +
                           " -o=\"temp.osm\""));
    ASSERT_TRUE(RunCommand("cd " + folder + "reference && osmfilter " + source + " " +
                           kCameraFilter + " -o=\"blitz.osm\""));
  }

  void ExpectSameAsReference(const std::string& input, bool pbf) const {
    RunReference(input, pbf);
    const auto go_on = [](std::int64_t, std::int64_t) { return true; };
    ASSERT_EQ(
        ScanOsmInput(input, pbf ? OsmInputFormat::Pbf : OsmInputFormat::Xml, folder, go_on).message,
        "");
    ASSERT_EQ(WriteFilteredOutputs(true, go_on).message, "");
    for (const char* name : {"temp.osm", "blitz.osm"}) {
      SCOPED_TRACE(name);
      const std::vector<std::string> ours = ComparableLines(folder + name);
      const std::vector<std::string> theirs = ComparableLines(folder + "reference/" + name);
      // Without elements a file has two comparable lines, the XML declaration and </osm>, so this
      // makes sure some elements were compared.
      EXPECT_GT(ours.size(), 3U);
      ASSERT_EQ(ours.size(), theirs.size());
      for (std::size_t i = 0; i < ours.size(); ++i) {
        // Stops at the first differing line and reports it counted from one.
        ASSERT_EQ(ours[i], theirs[i]) << "line " << i + 1;
      }
    }
  }
};

TEST_F(DifferentialTest, Liechtenstein) {
  const std::string input = RealExtract("liechtenstein-2013-08-03.osm.pbf");
  if (!std::filesystem::exists(input)) SKIP_OR_FAIL() << "missing " << input;
  ExpectSameAsReference(input, true);
}

TEST_F(DifferentialTest, Monaco) {
  const std::string input = RealExtract("monaco-2016-03-05.osm.pbf");
  if (!std::filesystem::exists(input)) SKIP_OR_FAIL() << "missing " << input;
  ExpectSameAsReference(input, true);
}

TEST_F(DifferentialTest, HandMadeOsmFile) {
  ExpectSameAsReference(Fixture("small.osm"), false);
}

}  // namespace

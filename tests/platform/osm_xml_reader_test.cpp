// Reading .osm files: coordinate texts cut after the seventh decimal, attributes in any
// order, objects an editor marked deleted left out, and clear errors for broken files.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/osm.h"
#include "support/scratch.h"

namespace {

TEST(ParseCoordinateTest, CutsAfterTheSeventhDecimal) {
  const std::pair<std::string_view, std::int32_t> cases[] = {
      {"48", 480000000},
      {"13.4050000", 134050000},
      {"-0.05", -500000},
      {"1.99999999", 19999999},
      {"-1.99999995", -19999999},
      {"0.00000001", 0},
      {"-0.00000001", 0},
      {"-0.0", 0},
      {"180", 1800000000},
      {"-122.41941557", -1224194155},
      {".5", 5000000},
      {"5.", 50000000},
      {"+2.5", 25000000},
      {"1e-05", 100},
      {"1.5e1", 150000000},
      {"0e9", 0},
      {"214.7483647", 2147483647},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(ParseCoordinate(text), std::optional<std::int32_t>(value)) << text;
  }
}

TEST(ParseCoordinateTest, RefusesWhatIsNoNumberOrDoesNotFit) {
  for (const std::string_view text :
       {"", "-", ".", "abc", "1,5", " 1", "1 ", "1e", "1e+", "0x10", "214.7483648", "1e10"}) {
    EXPECT_EQ(ParseCoordinate(text), std::nullopt) << text;
  }
}

struct XmlReadTest : testing::Test {
  ScratchFolder scratch;
  std::vector<std::string> seen;

  OsmReadResult Read(std::string_view xml, OsmTypes types = {}) {
    const std::string path = scratch / "input.osm";
    WriteFileBytes(path, xml);
    return ReadOsmXmlFile(
        path, types,
        [this](const OsmObject& object) {
          std::string line = std::string("nwr").substr(static_cast<int>(object.type), 1) +
                             std::to_string(object.id);
          if (object.type == OsmType::Node) {
            line += " " + std::to_string(object.lat) + " " + std::to_string(object.lon);
          }
          for (const std::int64_t ref : object.refs) line += " n" + std::to_string(ref);
          for (const OsmMember& member : object.members) {
            line += " " + std::string("nwr").substr(static_cast<int>(member.type), 1) +
                    std::to_string(member.ref) + "@" + std::string(member.role);
          }
          for (const OsmTag& tag : object.tags) {
            line += " " + std::string(tag.key) + "=" + std::string(tag.value);
          }
          seen.push_back(line);
          return true;
        },
        [](std::int64_t, std::int64_t) { return true; });
  }
};

TEST_F(XmlReadTest, ReadsObjectsWhateverTheOrderOfTheirAttributes) {
  const OsmReadResult result = Read(
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<osm version='0.6'>\n"
      " <bounds minlat='47' minlon='-0.5' maxlat='48.123456789' maxlon='13.405'/>\n"
      " <node version='3' timestamp='2013-01-01T00:00:00Z' lon='13.4050000' id='1' lat='48'/>\n"
      " <node id='2' lat='-0.05' lon='-0.123456789'><tag k='a&amp;b' v='x&#10;y'/></node>\n"
      " <way id='3'><nd ref='1'/><nd ref='2'/><tag k='highway' v='road'/></way>\n"
      " <relation id='4'><member ref='3' role='r' type='way'/><member type='node' ref='1'/>"
      "<tag k='type' v='enforcement'/></relation>\n"
      " <changeset id='9'><tag k='ignored' v='yes'/></changeset>\n"
      "</osm>\n");
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.stopped);
  ASSERT_TRUE(result.bounds);
  EXPECT_EQ(result.bounds->min_lat, 470000000);
  EXPECT_EQ(result.bounds->min_lon, -5000000);
  EXPECT_EQ(result.bounds->max_lat, 481234567);
  EXPECT_EQ(result.bounds->max_lon, 134050000);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"n1 480000000 134050000", "n2 -500000 -1234567 a&b=x\ny",
                                      "w3 n1 n2 highway=road", "r4 w3@r n1@ type=enforcement"}));
}

TEST_F(XmlReadTest, LeavesOutObjectsAnEditorMarkedDeleted) {
  EXPECT_EQ(Read("<osm><node id='1' lat='1' lon='1' action='delete'/>"
                 "<node id='2' lat='2' lon='2' visible='false'/>"
                 "<node id='-3' lat='3' lon='3' action='modify' visible='true'/>"
                 "<way id='4' action='delete'><nd ref='1'/></way></osm>")
                .error,
            "");
  EXPECT_EQ(seen, (std::vector<std::string>{"n-3 30000000 30000000"}));
}

TEST_F(XmlReadTest, DeliversOnlyTheKindsAsked) {
  Read("<osm><node id='1' lat='1' lon='1'/><way id='2'/><relation id='3'/></osm>",
       {.nodes = false, .ways = true, .relations = false});
  EXPECT_EQ(seen, (std::vector<std::string>{"w2"}));
}

TEST_F(XmlReadTest, StopsWhenTheHandlerSaysSo) {
  const std::string path = scratch / "input.osm";
  WriteFileBytes(path, "<osm><node id='1' lat='1' lon='1'/><node id='2' lat='1' lon='1'/></osm>");
  int count = 0;
  const OsmReadResult result = ReadOsmXmlFile(
      path, {}, [&count](const OsmObject&) { return ++count < 1; },
      [](std::int64_t, std::int64_t) { return true; });
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(count, 1);
}

// The handler's exceptions never unwind through expat: memory that runs out at any object
// ends the read with an error naming the file, and the objects before it were delivered.
TEST_F(XmlReadTest, HandlerOutOfMemoryEndsTheReadWithAnErrorNamingTheFile) {
  const std::string path = scratch / "input.osm";
  WriteFileBytes(path,
                 "<osm><node id='1' lat='1' lon='1'/><way id='2'><nd ref='1'/></way>"
                 "<relation id='3'><member type='way' ref='2' role=''/></relation></osm>");
  for (int failing = 1; failing <= 3; ++failing) {
    int delivered = 0;
    const OsmReadResult result = ReadOsmXmlFile(
        path, {},
        [&delivered, failing](const OsmObject&) {
          if (delivered + 1 == failing) throw std::bad_alloc();
          ++delivered;
          return true;
        },
        [](std::int64_t, std::int64_t) { return true; });
    EXPECT_EQ(result.error, path + ": not enough memory") << failing;
    EXPECT_FALSE(result.stopped);
    EXPECT_EQ(delivered, failing - 1);
  }
}

TEST_F(XmlReadTest, OtherHandlerExceptionsReachTheCaller) {
  const std::string path = scratch / "input.osm";
  WriteFileBytes(path, "<osm><node id='1' lat='1' lon='1'/><node id='2' lat='1' lon='1'/></osm>");
  EXPECT_THROW(ReadOsmXmlFile(
                   path, {}, [](const OsmObject&) -> bool { throw std::logic_error("handler"); },
                   [](std::int64_t, std::int64_t) { return true; }),
               std::logic_error);
}

TEST_F(XmlReadTest, BrokenFilesGiveAnErrorNamingTheFileAndTheCause) {
  const std::string path = scratch / "input.osm";
  const std::pair<std::string_view, std::string> cases[] = {
      {"<osm>\n<node id='1' lon='2'/></osm>", ": line 2: node 1 has no lat"},
      {"<osm>\n<node id='1' lat='abc' lon='2'/></osm>",
       ": line 2: node 1 has an invalid lat \"abc\""},
      {"<osm>\n<node id='1' lat='90.0000001' lon='2'/></osm>",
       ": line 2: node 1 has an invalid lat \"90.0000001\""},
      {"<osm>\n<node id='1' lat='1' lon='-180.1'/></osm>",
       ": line 2: node 1 has an invalid lon \"-180.1\""},
      {"<osm>\n<way id='x'/></osm>", ": line 2: way without a valid id"},
      {"<osm>\n<way id='5'><nd ref=''/></way></osm>",
       ": line 2: an invalid node reference of way 5"},
      {"<osm>\n<relation id='6'><member type='area' ref='1'/></relation></osm>",
       ": line 2: a member without a valid type of relation 6"},
      {"<osm>\n<node id='7' lat='1' lon='1'><tag k='x'/></node></osm>",
       ": line 2: a tag without k or v of node 7"},
      {"<html><body/></html>", ": line 1: not an OSM XML file (its root element is <html>)"},
      {"<osm>\n<node id='1' lat='1' lon='1'>\n", ": line 3: no element found"},
      {"", ": line 1: no element found"},
      {std::string_view("\0\0\0\x0d\x0a\x09OSMHeader", 15),
       ": line 1: not well-formed (invalid token)"},
  };
  for (const auto& [xml, cause] : cases) {
    seen.clear();
    const OsmReadResult result = Read(xml);
    EXPECT_EQ(result.error, path + cause) << xml;
    EXPECT_FALSE(result.stopped);
  }
}

TEST_F(XmlReadTest, MissingFileOrFolderIsNamed) {
  const std::string missing = scratch / "missing.osm";
  const auto go_on = [](std::int64_t, std::int64_t) { return true; };
  const auto ignore = [](const OsmObject&) { return true; };
  EXPECT_EQ(ReadOsmXmlFile(missing, {}, ignore, go_on).error,
            missing + ": No such file or directory");
  const std::string folder = scratch / "osm_data";
  EXPECT_EQ(ReadOsmXmlFile(folder, {}, ignore, go_on).error, folder + ": Is a directory");
}

}  // namespace

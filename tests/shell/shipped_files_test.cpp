// The files the repository ships for a new working folder: the default extract list, and the
// sample town, which must stay in the line forms and the order the filter writes, since later
// steps find nodes by binary search.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ShippedFiles, ExtractListHoldsDistinctExtractUrls) {
  const std::vector<std::string> lines = LinesOf(ReadFileBytes(SourceDir() + "/share/pbf.ini"));
  ASSERT_FALSE(lines.empty());
  const std::regex url(R"(https://download\.geofabrik\.de/europe/[a-z/-]+-latest\.osm\.pbf)");
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, url)) << line;
    EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
  }
}

TEST(ShippedFiles, SampleTownIsInTheFilterLineForms) {
  const std::vector<std::string> lines =
      LinesOf(ReadFileBytes(SourceDir() + "/share/sample-town.osm"));
  ASSERT_GT(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
  EXPECT_EQ(lines[1], R"(<osm version="0.6" generator="osm2glidewarden">)");
  EXPECT_EQ(lines.back(), "</osm>");

  // Seven decimals at most, trailing zeros removed, at least one decimal digit.
  const std::string coordinate = R"(-?\d{1,3}\.(?:0|\d{0,6}[1-9]))";
  const std::string value = R"([^"<>&]*(?:&#\d+;[^"<>&]*)*)";
  const std::regex bounds("\t<bounds minlat=\"" + coordinate + "\" minlon=\"" + coordinate +
                          "\" maxlat=\"" + coordinate + "\" maxlon=\"" + coordinate + "\"/>");
  const std::regex node("\t<node id=\"(\\d+)\" lat=\"" + coordinate + "\" lon=\"" + coordinate +
                        "\"(/?)>");
  const std::regex way("\t<way id=\"(\\d+)\">");
  const std::regex relation("\t<relation id=\"(\\d+)\">");
  const std::regex tag("\t\t<tag k=\"" + value + "\" v=\"" + value + "\"/>");
  const std::regex nd("\t\t<nd ref=\"(\\d+)\"/>");
  const std::regex member("\t\t<member type=\"(node|way|relation)\" ref=\"(\\d+)\" role=\"" +
                          value + "\"/>");
  const std::regex closing("\t</(node|way|relation)>");

  std::set<std::int64_t> nodes, ways;
  std::vector<std::int64_t> node_refs, way_refs;
  int section = 0;  // 0 nodes, 1 ways, 2 relations
  std::int64_t previous_node = 0;
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch m;
    if (std::regex_match(line, m, node)) {
      EXPECT_EQ(section, 0) << line;
      const std::int64_t id = std::stoll(m[1]);
      EXPECT_GT(id, previous_node) << "nodes ascending by ID: " << line;
      previous_node = id;
      nodes.insert(id);
    } else if (std::regex_match(line, m, way)) {
      EXPECT_LE(section, 1) << line;
      section = 1;
      ways.insert(std::stoll(m[1]));
    } else if (std::regex_match(line, m, relation)) {
      section = 2;
    } else if (std::regex_match(line, m, nd)) {
      node_refs.push_back(std::stoll(m[1]));
    } else if (std::regex_match(line, m, member)) {
      if (m[1] == "node") node_refs.push_back(std::stoll(m[2]));
      if (m[1] == "way") way_refs.push_back(std::stoll(m[2]));
    } else {
      EXPECT_TRUE(std::regex_match(line, tag) || std::regex_match(line, closing) ||
                  (i == 2 && std::regex_match(line, bounds)))
          << "line " << i + 1 << ": " << line;
    }
  }
  for (std::int64_t ref : node_refs) EXPECT_TRUE(nodes.contains(ref)) << "node " << ref;
  for (std::int64_t ref : way_refs) EXPECT_TRUE(ways.contains(ref)) << "way " << ref;
  EXPECT_EQ(section, 2);
}

}  // namespace

// The files the repository ships for a new working folder: the default extract list, and the
// sample town, which must stay in the line forms and the order the filter writes, since later
// steps find nodes by binary search.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.h"

namespace {

std::vector<std::string> LinesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  std::istringstream in(bytes);
  // std::getline splits at '\n' only, so a file ending in a newline gives no empty last line, and
  // any '\r' stays in the line, where the exact comparisons below would then fail.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A small reader of one line's expected form: each step consumes what it recognises.
struct LineForm {
  // What is still unread; each successful step shortens it, and a failed Literal leaves it as it
  // was.
  std::string_view rest;

  bool Literal(std::string_view text) {
    if (!rest.starts_with(text)) return false;
    rest.remove_prefix(text.size());
    return true;
  }
  bool Id(std::int64_t& id) {
    // from_chars takes no leading '+' or space and fails on an empty rest or a value beyond int64,
    // so each of these, as well as zero or a negative ID, is refused.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
    if (error != std::errc() || id <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return true;
  }
  // Seven decimals at most, trailing zeros removed, at least one decimal digit.
  bool Coordinate() {
    // The sign is optional, so the result is ignored.
    Literal("-");
    const std::size_t dot = rest.find('.');
    const std::size_t end = rest.find('"');
    // A missing dot gives npos, which is also above 3, so this allows one to three whole digits
    // only: "48.1375" passes, "1234.5" and "48" fail.
    if (dot == 0 || dot > 3 || end == std::string_view::npos || dot > end) return false;
    const std::string_view whole = rest.substr(0, dot);
    const std::string_view decimals = rest.substr(dot + 1, end - dot - 1);
    const auto digits = [](std::string_view t) {
      return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(whole) || !digits(decimals) || decimals.size() > 7) return false;
    // "48.0" passes as the single zero decimal, while "48.10" fails.
    if (decimals.size() > 1 && decimals.back() == '0') return false;
    // Stops at the closing quote without taking it, so the next Literal must begin with '"'.
    rest.remove_prefix(end);
    return true;
  }
  // Up to the closing quote; "&" only as a numeric reference, no "<" or ">".
  bool Value() {
    const std::size_t end = rest.find('"');
    if (end == std::string_view::npos) return false;
    std::string_view value = rest.substr(0, end);
    if (value.find_first_of("<>") != std::string_view::npos) return false;
    for (std::size_t at = value.find('&'); at != std::string_view::npos;
         at = value.find('&', at + 1)) {
      const std::size_t semicolon = value.find(';', at);
      // The npos test comes first, so value[at + 1] is read only when a ';' follows the '&'. The
      // third test needs at least one digit: "&#38;" passes, "&#;" and "&amp;" fail.
      if (semicolon == std::string_view::npos || value[at + 1] != '#' || semicolon < at + 3 ||
          value.substr(at + 2, semicolon - at - 2).find_first_not_of("0123456789") !=
              std::string_view::npos) {
        return false;
      }
    }
    rest.remove_prefix(end);
    return true;
  }
  bool End() const { return rest.empty(); }
};

bool IsBoundsLine(std::string_view line) {
  LineForm f{line};
  return f.Literal("\t<bounds minlat=\"") && f.Coordinate() && f.Literal("\" minlon=\"") &&
         f.Coordinate() && f.Literal("\" maxlat=\"") && f.Coordinate() &&
         f.Literal("\" maxlon=\"") && f.Coordinate() && f.Literal("\"/>") && f.End();
}

bool IsTagLine(std::string_view line) {
  LineForm f{line};
  return f.Literal("\t\t<tag k=\"") && f.Value() && f.Literal("\" v=\"") && f.Value() &&
         f.Literal("\"/>") && f.End();
}

bool IsClosingLine(std::string_view line) {
  return line == "\t</node>" || line == "\t</way>" || line == "\t</relation>";
}

TEST(ShippedFiles, ExtractListHoldsDistinctExtractUrls) {
  const std::vector<std::string> lines = LinesOf(ReadFileBytes(SourceDir() + "/share/pbf.ini"));
  ASSERT_FALSE(lines.empty());
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    LineForm f{line};
    // The first character outside the allowed set must be the dot of ".osm.pbf". For
    // "germany-latest.osm.pbf" it sits at 14, which is 22 minus 8, so digits, capitals or a second
    // dot earlier fail.
    EXPECT_TRUE(f.Literal("https://download.geofabrik.de/europe/") &&
                f.rest.ends_with("-latest.osm.pbf") &&
                f.rest.find_first_not_of("abcdefghijklmnopqrstuvwxyz-/") ==
                    f.rest.size() - std::string_view(".osm.pbf").size())
        << line;
    // insert reports false for a line already seen.
    EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
  }
}

TEST(ShippedFiles, SampleTownIsInTheFilterLineForms) {
  const std::vector<std::string> lines =
      LinesOf(ReadFileBytes(SourceDir() + "/share/sample-town.osm"));
  ASSERT_GT(lines.size(), 4u);
  EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
  EXPECT_EQ(lines[1], R"(<osm version="0.6" generator="osm2glidewarden">)");
  EXPECT_TRUE(IsBoundsLine(lines[2])) << lines[2];
  EXPECT_EQ(lines.back(), "</osm>");

  std::set<std::int64_t> nodes;
  std::set<std::int64_t> ways;
  std::vector<std::int64_t> node_refs;
  std::vector<std::int64_t> way_refs;
  // Only moves forward. A node once a way was seen fails, and so does a way after a relation.
  int section = 0;  // 0 nodes, 1 ways, 2 relations
  std::int64_t previous_node = 0;
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::int64_t id = 0;
    LineForm f{line};
    if (f.Literal("\t<node id=\"")) {
      EXPECT_TRUE(f.Id(id) && f.Literal("\" lat=\"") && f.Coordinate() && f.Literal("\" lon=\"") &&
                  f.Coordinate() && (f.Literal("\"/>") || f.Literal("\">")) && f.End())
          << line;
      EXPECT_EQ(section, 0) << line;
      // Strictly ascending, so equal IDs fail too. Starting from 0 is enough because Id refuses
      // IDs of 0 or below.
      EXPECT_GT(id, previous_node) << "nodes ascending by ID: " << line;
      previous_node = id;
      nodes.insert(id);
    } else if (f.Literal("\t<way id=\"")) {
      EXPECT_TRUE(f.Id(id) && f.Literal("\">") && f.End()) << line;
      EXPECT_LE(section, 1) << line;
      section = 1;
      ways.insert(id);
    } else if (f.Literal("\t<relation id=\"")) {
      EXPECT_TRUE(f.Id(id) && f.Literal("\">") && f.End()) << line;
      section = 2;
    } else if (f.Literal("\t\t<nd ref=\"")) {
      EXPECT_TRUE(f.Id(id) && f.Literal("\"/>") && f.End()) << line;
      node_refs.push_back(id);
    } else if (f.Literal("\t\t<member type=\"")) {
      const bool node = f.Literal("node");
      // Relation members are accepted, but their refs are not checked.
      const bool way = !node && f.Literal("way");
      EXPECT_TRUE((node || way || f.Literal("relation")) && f.Literal("\" ref=\"") && f.Id(id) &&
                  f.Literal("\" role=\"") && f.Value() && f.Literal("\"/>") && f.End())
          << line;
      if (node) node_refs.push_back(id);
      if (way) way_refs.push_back(id);
    } else {
      // i + 1 gives the 1-based line number of the file.
      EXPECT_TRUE(IsTagLine(line) || IsClosingLine(line)) << "line " << i + 1 << ": " << line;
    }
  }
  // Checked after the loop, once every node and way ID has been collected.
  for (std::int64_t ref : node_refs) EXPECT_TRUE(nodes.contains(ref)) << "node " << ref;
  for (std::int64_t ref : way_refs) EXPECT_TRUE(ways.contains(ref)) << "way " << ref;
  // Fails unless at least one relation was seen.
  EXPECT_EQ(section, 2);
}

}  // namespace

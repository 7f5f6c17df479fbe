// The XML line forms the import reads: coordinates, escaping and each element's lines.
#include <gtest/gtest.h>

#include <limits>

#include "platform/osm.h"

namespace {

std::string Coordinate(std::int32_t value) {
  std::string out;
  AppendCoordinate(out, value);
  return out;
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendXmlEscaped(out, text);
  return out;
}

TEST(OsmXmlWriterTest, CoordinatesHaveSevenDecimalsWithoutTrailingZerosButAtLeastOne) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {480000000, "48.0"},
      {134050000, "13.405"},
      {-500000, "-0.05"},
      {0, "0.0"},
      {-5, "-0.0000005"},
      {1, "0.0000001"},
      {-338688197, "-33.8688197"},
      {1800000000, "180.0"},
      {-1800000000, "-180.0"},
      {std::numeric_limits<std::int32_t>::max(), "214.7483647"},
      {std::numeric_limits<std::int32_t>::min(), "-214.7483648"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Coordinate(value), text) << value;
}

TEST(OsmXmlWriterTest, MarkupAndControlCharactersBecomeNumericReferences) {
  const std::pair<std::string_view, const char*> cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"A&B", "A&#38;B"},
      {"<>\"'", "&#60;&#62;&#34;&#39;"},
      {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
      {std::string_view("\x01\x1f\x7f", 3), "&#1;&#31;&#127;"},
      {" !~", " !~"},
      {"Straße Ærø 東京", "Straße Ærø 東京"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(Escaped(text), escaped) << text;
}

TEST(OsmXmlWriterTest, HeaderWithAndWithoutBoundsAndFooter) {
  std::string out;
  AppendOsmXmlHeader(out, std::nullopt);
  EXPECT_EQ(out,
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<osm version=\"0.6\" generator=\"osm2glidewarden\">\n");
  out.clear();
  AppendOsmXmlHeader(out, OsmBounds{470000000, -5000000, 481234567, 134050000});
  AppendOsmXmlFooter(out);
  EXPECT_EQ(out,
            "<?xml version='1.0' encoding='UTF-8'?>\n"
            "<osm version=\"0.6\" generator=\"osm2glidewarden\">\n"
            "\t<bounds minlat=\"47.0\" minlon=\"-0.5\" maxlat=\"48.1234567\" maxlon=\"13.405\"/>\n"
            "</osm>\n");
}

TEST(OsmXmlWriterTest, NodeLinesCarryIdLatLonFirst) {
  std::string out;
  AppendNodeXml(out, 7, 15000000, 25000000, {});
  const OsmTag tags[] = {{"highway", "speed_camera"}, {"name", "a\"b"}};
  AppendNodeXml(out, -3, -338688197, 1512092955, tags);
  EXPECT_EQ(out,
            "\t<node id=\"7\" lat=\"1.5\" lon=\"2.5\"/>\n"
            "\t<node id=\"-3\" lat=\"-33.8688197\" lon=\"151.2092955\">\n"
            "\t\t<tag k=\"highway\" v=\"speed_camera\"/>\n"
            "\t\t<tag k=\"name\" v=\"a&#34;b\"/>\n"
            "\t</node>\n");
}

TEST(OsmXmlWriterTest, WayLinesHoldNodesThenTagsAndAlwaysClose) {
  std::string out;
  const std::int64_t refs[] = {1, 22, 333};
  const OsmTag tags[] = {{"highway", "residential"}, {"k<", "v\n"}};
  AppendWayXml(out, 100, refs, tags);
  AppendWayXml(out, 101, {}, {});
  EXPECT_EQ(out,
            "\t<way id=\"100\">\n"
            "\t\t<nd ref=\"1\"/>\n"
            "\t\t<nd ref=\"22\"/>\n"
            "\t\t<nd ref=\"333\"/>\n"
            "\t\t<tag k=\"highway\" v=\"residential\"/>\n"
            "\t\t<tag k=\"k&#60;\" v=\"v&#10;\"/>\n"
            "\t</way>\n"
            "\t<way id=\"101\">\n"
            "\t</way>\n");
}

TEST(OsmXmlWriterTest, RelationLinesHoldMembersThenTags) {
  std::string out;
  const OsmMember members[] = {
      {OsmType::Node, 11094, "device"}, {OsmType::Way, 5, ""}, {OsmType::Relation, 6, "a&b"}};
  const OsmTag tags[] = {{"type", "enforcement"}};
  AppendRelationXml(out, 24, members, tags);
  AppendRelationXml(out, 25, {}, {});
  EXPECT_EQ(out,
            "\t<relation id=\"24\">\n"
            "\t\t<member type=\"node\" ref=\"11094\" role=\"device\"/>\n"
            "\t\t<member type=\"way\" ref=\"5\" role=\"\"/>\n"
            "\t\t<member type=\"relation\" ref=\"6\" role=\"a&#38;b\"/>\n"
            "\t\t<tag k=\"type\" v=\"enforcement\"/>\n"
            "\t</relation>\n"
            "\t<relation id=\"25\">\n"
            "\t</relation>\n");
}

}  // namespace

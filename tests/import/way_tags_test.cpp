// The tag rules: which speed code holds in which direction, one-way, service and link roads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/road_passes.h"

namespace {

// Builds one tag line as the importer reads it: two tabs, then k and v in double quotes. Key and
// value go in as they stand, with no escaping, so a test can also hand in a raw line of its own.
std::string Tag(std::string_view key, std::string_view value) {
  return "\t\t<tag k=\"" + std::string(key) + "\" v=\"" + std::string(value) + "\"/>";
}

// A way of two nodes with these tag lines.
WayTagResult Evaluate(const std::vector<std::string>& tags, WayPass pass) {
  // The two nd lines come first, as in a way element. The tag lines follow in the given order, and
  // that order counts: a later maxspeed can undo an earlier one.
  WayLines way;
  AddWayLine(way, "\t\t<nd ref=\"1\"/>");
  AddWayLine(way, "\t\t<nd ref=\"2\"/>");
  for (const std::string& line : tags) AddWayLine(way, line);
  return EvaluateWayTags(way, pass);
}

// Expected results for one way. way, forward and backward are speed codes as text, where "" means
// the result must hold an empty code. oneway and has_speed default to false, so cases without a
// usable speed list only the three strings.
struct TagCase {
  const char* name;
  std::vector<std::string> tags;
  std::string way, forward, backward;
  bool oneway = false;
  bool has_speed = false;  // junction pass
};

// Makes gtest print just the case name for a failing parameter instead of the struct's bytes.
void PrintTo(const TagCase& c, std::ostream* os) {
  *os << c.name;
}

class TagRules : public testing::TestWithParam<TagCase> {};

TEST_P(TagRules, GiveTheSpeedsOfBothDirections) {
  const TagCase& c = GetParam();
  // The Junction pass is checked in full. None of these ways is a service road or a link, so
  // IsService must be false and LinkMarker 'N' throughout.
  const WayTagResult r = Evaluate(c.tags, WayPass::Junction);
  EXPECT_EQ(r.WaySpeed, c.way);
  EXPECT_EQ(r.ForwardSpeed, c.forward);
  EXPECT_EQ(r.BackwardSpeed, c.backward);
  EXPECT_EQ(r.IsOneway, c.oneway);
  EXPECT_EQ(r.HasSpeed, c.has_speed);
  EXPECT_FALSE(r.IsService);
  EXPECT_EQ(r.LinkMarker, 'N');
  // Without the service rule both passes agree.
  const WayTagResult end = Evaluate(c.tags, WayPass::End);
  // Only the three speeds are compared for the End pass; IsOneway and HasSpeed are expected from
  // the Junction pass alone.
  EXPECT_EQ(end.WaySpeed, c.way);
  EXPECT_EQ(end.ForwardSpeed, c.forward);
  EXPECT_EQ(end.BackwardSpeed, c.backward);
}

// A plain highway tag that is neither service nor link: it must not change any speed, as
// no_speed_tag shows by giving "-1".
const std::string kHighway = Tag("highway", "primary");

// Reading the table: "-1" stands for no usable limit, and so do a value under ten, "walk",
// "DE:zone30" and a railway tag met before maxspeed. "0" comes from "none" in either case, and
// "-2" from "signals" or any maxspeed:variable. With maxspeed plus a directional key the way code
// empties and the other direction inherits maxspeed: 100 with forward 80 gives forward "80",
// backward "100". Only oneway=yes sets IsOneway; "-1" and "true" leave it false. "1000" keeps
// three digits as "100", and "50;60" keeps "50".
INSTANTIATE_TEST_SUITE_P(
    WayTags, TagRules,
    testing::Values(
        TagCase{"maxspeed", {kHighway, Tag("maxspeed", "50")}, "50", "", "", false, true},
        TagCase{
            "oneway_yes", {Tag("maxspeed", "50"), Tag("oneway", "yes")}, "50", "", "", true, true},
        TagCase{"oneway_minus_one", {Tag("oneway", "-1")}, "-1", "", ""},
        TagCase{"oneway_true", {Tag("oneway", "true")}, "-1", "", ""},
        TagCase{"way_and_forward",
                {Tag("maxspeed", "100"), Tag("maxspeed:forward", "80")},
                "",
                "80",
                "100",
                false,
                true},
        TagCase{"way_and_backward",
                {Tag("maxspeed", "100"), Tag("maxspeed:backward", "80")},
                "",
                "100",
                "80",
                false,
                true},
        TagCase{
            "all_three",
            {Tag("maxspeed", "100"), Tag("maxspeed:forward", "80"), Tag("maxspeed:backward", "60")},
            "",
            "80",
            "60",
            false,
            true},
        TagCase{"forward_alone", {Tag("maxspeed:forward", "80")}, "", "80", "", false, true},
        TagCase{"none", {Tag("maxspeed", "none")}, "0", "", "", false, true},
        TagCase{"None", {Tag("maxspeed", "None")}, "0", "", "", false, true},
        TagCase{"signals", {Tag("maxspeed", "signals")}, "-2", "", "", false, true},
        TagCase{"variable_overrides",
                {Tag("maxspeed", "120"), Tag("maxspeed:variable", "obstruction")},
                "-2",
                "",
                "",
                false,
                true},
        TagCase{"forward_signals",
                {Tag("maxspeed:forward", "signals"), Tag("maxspeed:backward", "70")},
                "",
                "-2",
                "70",
                false,
                true},
        TagCase{"below_ten", {Tag("maxspeed", "5")}, "-1", "", ""},
        TagCase{"walk", {Tag("maxspeed", "walk")}, "-1", "", ""},
        TagCase{"no_speed_tag", {kHighway}, "-1", "", ""},
        TagCase{"four_digits_keep_three", {Tag("maxspeed", "1000")}, "100", "", "", false, true},
        TagCase{"urban", {Tag("maxspeed", "DE:urban")}, "50", "", "", false, true},
        TagCase{"rural", {Tag("maxspeed", "DE:rural")}, "100", "", "", false, true},
        TagCase{"zone30", {Tag("maxspeed", "DE:zone30")}, "-1", "", ""},
        TagCase{"mph_not_converted", {Tag("maxspeed", "30 mph")}, "30", "", "", false, true},
        TagCase{"separators_removed", {Tag("maxspeed", "50;60")}, "50", "", "", false, true},
        TagCase{"later_low_value_drops_earlier",
                {Tag("maxspeed", "50"), Tag("maxspeed", "5")},
                "-1",
                "",
                ""},
        TagCase{"railway_stops_evaluation",
                {Tag("railway", "tram"), Tag("maxspeed", "50")},
                "-1",
                "",
                ""},
        TagCase{"other_maxspeed_keys_ignored",
                {Tag("maxspeed:hgv", "60"), Tag("source:maxspeed", "sign")},
                "-1",
                "",
                ""},
        // The value is read three characters behind "v=" and the character after it.
        TagCase{"value_after_multibyte_quote",
                {"<tag k=\"maxspeed\" v=\xC2\xAB"
                 "70\xC2\xBB/>"},
                "70\xC2\xBB",
                "",
                "",
                false,
                true},
        TagCase{"lowercase_v_equals_anywhere",
                {"<tag k=\"maxspeed\" V=\"80\"/>"},
                "80",
                "",
                "",
                false,
                true}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// Service ways follow their own rule. In the Junction pass a maxspeed below 20 is dropped: 15
// gives "" with HasSpeed false, while 20 stays. The End pass keeps 20 but drops "signals". Without
// maxspeed the code is "", not the "-1" of ordinary roads.
TEST(WayTags, ServiceRoadsDifferBetweenThePasses) {
  const std::string service = Tag("highway", "service");
  const struct {
    std::vector<std::string> tags;
    std::string junction, end;
    bool junction_has_speed;
  } cases[] = {
      {{service}, "", "", false},
      {{service, Tag("maxspeed", "15")}, "", "", false},
      {{service, Tag("maxspeed", "20")}, "20", "20", true},
      {{service, Tag("maxspeed", "signals")}, "-2", "", true},
      {{Tag("service", "driveway"), Tag("maxspeed", "10")}, "", "", false},
  };
  // The structs have no name, so the last tag line is streamed with each failure to tell the cases
  // apart.
  for (const auto& c : cases) {
    const WayTagResult junction = Evaluate(c.tags, WayPass::Junction);
    const WayTagResult end = Evaluate(c.tags, WayPass::End);
    EXPECT_TRUE(junction.IsService);
    EXPECT_EQ(junction.WaySpeed, c.junction) << c.tags.back();
    EXPECT_EQ(junction.HasSpeed, c.junction_has_speed) << c.tags.back();
    EXPECT_EQ(end.WaySpeed, c.end) << c.tags.back();
  }
}

TEST(WayTags, LinkRoadsAreMarked) {
  // A highway value containing "_link" gives the marker 'L'; any other value gives 'N'.
  EXPECT_EQ(Evaluate({Tag("highway", "primary_link")}, WayPass::End).LinkMarker, 'L');
  EXPECT_EQ(Evaluate({Tag("highway", "primary")}, WayPass::End).LinkMarker, 'N');
}

TEST(WayTags, KeywordsBecomeNumbersInAnyCase) {
  std::string buffer;
  // The same buffer serves every call, so no result may depend on what an earlier call left in it.
  // The first call shows that a lower-case "de:URBAN" is replaced once an exact "DE:urban" has
  // started the replacement.
  EXPECT_EQ(MapSpeedKeywords("v=\"DE:urban\" de:URBAN", buffer), "v=\"50\" 50");
  EXPECT_EQ(MapSpeedKeywords("v=\"DE:rural\"", buffer), "v=\"100\"");
  EXPECT_EQ(MapSpeedKeywords("DE:urban DE:rural", buffer), "50 100");
  // Only a keyword written as it stands starts the replacement.
  EXPECT_EQ(MapSpeedKeywords("v=\"de:urban\"", buffer), "v=\"de:urban\"");
  // "DE:zone30" is not among the keywords and is left alone, which is why the zone30 case above
  // ends as "-1".
  EXPECT_EQ(MapSpeedKeywords("v=\"DE:zone30\"", buffer), "v=\"DE:zone30\"");
}

// The one-scan search of the rule markers finds exactly what a search for each marker finds,
// also where markers overlap, repeat or stand at the end of a line.
TEST(WayTags, RuleMarkersAreFoundAnywhereInTheLine) {
  // Each line places markers differently: at the start, after other text, repeated, run together
  // without spaces, or past sixteen bytes. "_lin" and "\"yes" are markers cut off at the line's
  // end and must match nothing.
  const std::string lines[] = {
      Tag("maxspeed", "50"),
      "<tag k=\"maxspeed:variable\" v=\"yes\"/>",
      "x\"railway\"",
      "\"service\"\"oneway\"\"yes\"",
      "<tag k=\"oneway\" v=\"yes\"/><tag k=\"maxspeed\" v=\"30\"/>",
      "<tag k=\"highway\" v=\"motorway_link\"/>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split to fit the page
      "<tag k=\"note\" v=\"a very long value that runs over more than sixteen bytes "
      "maxspeed:variable\"/>",
      "_lin",
      "\"yes",
  };
  for (const std::string& line : lines) {
    WayLines way;
    AddWayLine(way, "<nd ref=\"1\"/>");
    AddWayLine(way, "<nd ref=\"2\"/>");
    // Each line is the way's only tag line, after two nodes, so nothing else can set the flags.
    AddWayLine(way, line);
    const WayTagResult r = EvaluateWayTags(way, WayPass::End);
    // FindText's result is read as 0 for "not found". A railway marker suppresses both service and
    // link, and a service marker suppresses link.
    const bool railway = FindText(line, "\"railway\"") != 0;
    EXPECT_EQ(r.IsService, !railway && FindText(line, "\"service\"") != 0) << line;
    EXPECT_EQ(r.LinkMarker == 'L', !railway && !r.IsService && FindText(line, "_link") != 0)
        << line;
  }
}

}  // namespace

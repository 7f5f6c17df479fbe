// The text primitives: 1-based positions, quoted fields, integers, counts, coordinate cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/text.h"

namespace {

struct FindCase {
  std::string_view text, pattern;
  std::size_t exact, no_case;
};

TEST(Text, FindTextCountsFromOneAndGivesZeroForAbsentOrEmpty) {
  const FindCase cases[] = {
      {"<node id=\"7\"", "<node id=", 1, 1},
      {"\t\t<way id=\"1\">", "<way id=", 3, 3},
      {"abcabc", "c", 3, 3},
      {"abc", "", 0, 0},
      {"", "a", 0, 0},
      {"", "", 0, 0},
      {"ab", "abc", 0, 0},
      {"<tag k=\"maxspeed\" v=\"None\"/>", "v=\"none", 0, 19},
      {"V=\"SIGNALS\"", "v=\"signals", 0, 1},
      {"xDE:URBAN", "DE:urban", 0, 2},
      {"Stra\xC3\x9F"
       "e v=",
       "v=", 9, 9},                    // positions count bytes
      {"\xC3\x84", "\xC3\xA4", 0, 0},  // only A to Z fold
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(FindText(c.text, c.pattern), c.exact) << c.text << " / " << c.pattern;
    EXPECT_EQ(FindTextNoCase(c.text, c.pattern), c.no_case) << c.text << " / " << c.pattern;
  }
}

TEST(Text, QuotedFieldsOfANodeLine) {
  const std::string_view node = "  <node id=\"7\" lat=\"1.5\" lon=\"2.5\" version=\"1\"/>";
  EXPECT_EQ(QuotedField(node, 1), "  <node id=");
  EXPECT_EQ(QuotedField(node, 2), "7");
  EXPECT_EQ(QuotedField(node, 4), "1.5");
  EXPECT_EQ(QuotedField(node, 6), "2.5");
  EXPECT_EQ(QuotedField(node, 9), "/>");
  EXPECT_EQ(QuotedField(node, 10), "");
  EXPECT_EQ(QuotedField(node, 0), "");
  EXPECT_EQ(QuotedField(node, -3), "");
  EXPECT_EQ(QuotedField("no quotes", 1), "no quotes");
  EXPECT_EQ(QuotedField("no quotes", 2), "");
  EXPECT_EQ(QuotedField("\"\"", 2), "");
  EXPECT_EQ(SeparatedField("a;b;;d", ';', 3), "");
  EXPECT_EQ(SeparatedField("a;b;;d", ';', 4), "d");
}

TEST(Text, ToIntegerReadsTheLeadingNumber) {
  const struct {
    std::string_view text;
    std::int64_t value;
  } cases[] = {
      {"50\"", 50},
      {"DE:", 0},
      {"", 0},
      {"  \t-12x", -12},
      {"+7", 7},
      {"- 7", 0},
      {" 1 2", 1},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"%101", 5},
      {"%102", 2},
      {"$", 0},
      {"5,5", 5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"99999999999999999999", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-99999999999999999999", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(ToInteger(c.text), c.value) << c.text;
}

TEST(Text, FormatCountGroupsByThousands) {
  EXPECT_EQ(FormatCount(0), "0");
  EXPECT_EQ(FormatCount(999), "999");
  EXPECT_EQ(FormatCount(1000), "1,000");
  EXPECT_EQ(FormatCount(1200000), "1,200,000");
  EXPECT_EQ(FormatCount(249999), "249,999");
  EXPECT_EQ(FormatCount(-1), "-1");
  EXPECT_EQ(FormatCount(-1234567), "-1,234,567");
  EXPECT_EQ(FormatCount(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808");
}

TEST(Text, CoordinatesAreCutToElevenUtf16Units) {
  const struct {
    std::string_view text, kept;
  } cases[] = {
      {"-33.8688197", "-33.8688197"},
      {"-122.4194155", "-122.419415"},
      {"1.5", "1.5"},
      {"", ""},
      // Two-byte characters are one unit each: eleven of them stay.
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
       "\xC3\xA4",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"},
      // A character beyond the Basic Multilingual Plane takes two units; the cut would split
      // it, so it goes whole.
      {"1234567890\xF0\x9F\x98\x80", "1234567890"},
      {"123456789\xF0\x9F\x98\x80x", "123456789\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(CutCoordinate(c.text), c.kept) << c.text;
}

}  // namespace

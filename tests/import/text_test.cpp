// The text primitives: 1-based positions, quoted fields, integers, counts, coordinate cuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "import/import.h"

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

namespace {

// The one-scan search of the element markers finds exactly what a search for each marker
// finds: at the start, after blanks, behind sixteen bytes, twice in a line, cut off at its end.
TEST(Text, ElementMarkersAreFoundWhereverTheyStand) {
  const std::string_view markers[] = {"<node id=", "<way id=", "</way>", "<nd ref=", "</osm>"};
  const std::string_view lines[] = {
      "\t<node id=\"1\" lat=\"1\" lon=\"2\"/>",
      "  <way id=\"5\">",
      "\t\t<nd ref=\"42627\"/>",
      "\t</way>",
      "</osm>",
      "\t\t<nd ref=\"1\"/></way>",
      "<tag k=\"note\" v=\"0123456789abcdef\"/><way id=",
      "</wa",
      "<nd ref",
      "<",
      "",
      "no marker at all in this rather long line of text",
      "<<node id=<<</osm>",
  };
  for (std::string_view line : lines) {
    unsigned expected = 0;
    for (std::size_t k = 0; k < std::size(markers); ++k) {
      if (FindText(line, markers[k]) != 0) expected |= 1u << k;
    }
    EXPECT_EQ(FindElementMarkers(line), expected) << line;
  }
}

// Lines are scanned sixteen bytes at a time, the last block overlapping the one before: every
// marker at every place of lines of 0 to 70 bytes is found exactly when FindText finds it.
TEST(Text, ElementMarkersAreFoundAtEveryPlaceOfLinesOfEveryLength) {
  const std::string_view markers[] = {"<node id=", "<way id=", "</way>", "<nd ref=", "</osm>"};
  for (std::size_t length = 0; length <= 70; ++length) {
    for (std::size_t k = 0; k < std::size(markers); ++k) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string line(length, '<');  // a '<' that begins no marker everywhere else
        line.replace(at, markers[k].size(), markers[k]);
        line.resize(length);  // a marker cut off at the end must not be found
        const unsigned expected = FindText(line, markers[k]) != 0 ? 1u << k : 0u;
        EXPECT_EQ(FindElementMarkers(line), expected) << line;
      }
    }
  }
}

TEST(Text, QuotedFieldsInOneScanMatchQuotedField) {
  const std::string_view lines[] = {
      "\t<node id=\"69965648\" lat=\"57.644084\" lon=\"12.6660587\" version=\"1\"/>",
      "<node id=\"7\" lat=\"1.5\" lon=\"2.5\"/>",
      "<node id=\"7\">",
      "",
      "\"\"\"\"\"\"\"",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split to fit the page
      "<node id=\"1\" a=\"0123456789012345678901234567890123456789012345678901234567890\" "
      "lat=\"3\" lon=\"4\"/>",
  };
  for (std::string_view line : lines) {
    std::string_view fields[6];
    QuotedFields(line, fields);
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(fields[n - 1], QuotedField(line, n)) << line << n;
  }
  // Quotes near every block boundary: lines of 0 to 80 bytes with a quote every `step` bytes
  // from `first` on.
  for (std::size_t length = 0; length <= 80; ++length) {
    for (std::size_t step = 1; step <= 17; step += 4) {
      for (std::size_t first = 0; first < std::min<std::size_t>(length, 17); ++first) {
        std::string line(length, 'x');
        for (std::size_t at = first; at < length; at += step) line[at] = '"';
        std::string_view fields[6];
        QuotedFields(line, fields);
        for (int n = 1; n <= 6; ++n) EXPECT_EQ(fields[n - 1], QuotedField(line, n)) << line << n;
      }
    }
  }
}

}  // namespace

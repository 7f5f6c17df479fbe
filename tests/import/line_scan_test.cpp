// The scans of the import's hot loops: the element markers of a line and its quoted fields in
// one scan, wherever they stand and whatever the line's length.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "import/road_passes.h"

namespace {

// The one-scan search of the element markers finds exactly what a search for each marker
// finds: at the start, after blanks, behind sixteen bytes, twice in a line, cut off at its end.
TEST(LineScan, ElementMarkersAreFoundWhereverTheyStand) {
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
TEST(LineScan, ElementMarkersAreFoundAtEveryPlaceOfLinesOfEveryLength) {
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

TEST(LineScan, QuotedFieldsInOneScanMatchQuotedField) {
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

// The heading of an info point: whole compass degrees from one node toward the next.
#include <gtest/gtest.h>

#include <string>

#include "import/road_passes.h"

namespace {

struct BearingCase {
  std::string_view from_lat, from_lon, to_lat, to_lon, heading;
};

TEST(SegmentBearing, AxesQuadrantsAndRounding) {
  const std::string huge = "1" + std::string(400, '0');
  const BearingCase cases[] = {
      // Along a meridian or a parallel: latitude first, then longitude.
      {"52.0", "13.0", "52.1", "13.0", "0"},
      {"52.0", "13.0", "51.9", "13.0", "180"},
      {"52.0", "13.0", "52.0", "13.1", "90"},
      {"52.0", "13.0", "52.0", "12.9", "270"},
      // The four quadrants.
      {"0.0", "0.0", "1.0", "1.0", "45"},
      {"0.0", "0.0", "1.0", "-1.0", "315"},
      {"0.0", "0.0", "-1.0", "1.0", "135"},
      {"0.0", "0.0", "-1.0", "-1.0", "225"},
      // The longitude difference is scaled by the cosine of the at-node's latitude.
      {"60.0", "0.0", "60.001", "0.002", "45"},
      // Close to north: west of it rounds to 360, east of it to 0.
      {"0.0", "0.0", "1.0", "-0.005", "360"},
      {"0.0", "0.0", "1.0", "0.005", "0"},
      // Equal positions: no direction, "0".
      {"48.1372", "11.5753", "48.1372", "11.5753", "0"},
      {"48.1", "11.5", "48.10", "11.50", "0"},
      // Read with "." whatever the locale; a comma ends the number.
      {"52,1", "13.0", "52.5", "13.0", "0"},
      {" 52.0", "\t13.0", "+52.1", "13.0", "0"},
      // No number: 0. No "inf", "nan" or hexadecimal reading.
      {"x", "0", "1", "0", "0"},
      {"inf", "0", "-1", "0", "180"},
      {"0", "nan", "0", "1", "90"},
      {"0", "0x10", "0", "-1", "270"},
      {"", "", "", "", "0"},
      {".5", "0", "-.5", "0", "180"},
      // Digits beyond the range of a double give no heading.
      {huge, "0", "1", "1", "0"},
  };
  for (const BearingCase& c : cases) {
    EXPECT_EQ(SegmentBearing(c.from_lat, c.from_lon, c.to_lat, c.to_lon), c.heading)
        << c.from_lat << "," << c.from_lon << " -> " << c.to_lat << "," << c.to_lon;
  }
}

}  // namespace

// The coverage map: the points that the tally kept read back, each road point counted in its
// pixel by class, each pixel then given the class with the most points there, the cameras
// marked above them. Memory is fixed by the picture's size, whatever the region holds: eight
// 16-bit counts a pixel while the points are read, then a byte a pixel for the picture.
#include <algorithm>
#include <cmath>
#include <limits>

#include "package/coverage.h"

namespace {

// A region that is no wider or taller than this (about a kilometre) is shown at this size: a
// single place, or a road along a meridian, still gets a map of a sensible scale.
constexpr double kSmallestSpan = 0.01 * kDegree;
// Kilometres along a meridian per 1e-7 degree, on a sphere of the earth's mean radius.
constexpr double kKilometresPerUnit = 6371.0 * 3.14159265358979323846 / 180.0 / kDegree;

using PixelCounts = std::array<std::uint16_t, kMapClasses>;

// Records read back at a time: about a megabyte.
constexpr std::size_t kRecordsAtATime = (std::size_t{1} << 20) / kPointRecord;

struct MapRead {
  const MapFrame& frame;
  std::vector<PixelCounts> counts;
  std::vector<bool> cameras;

  void Add(std::int64_t lat, std::int64_t lon, std::uint8_t kind) {
    int x = 0;
    int y = 0;
    PixelOf(frame, lat, lon, x, y);
    const std::size_t pixel = static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) +
                              static_cast<std::size_t>(x);
    if (kind == kCameraPoint) {
      cameras[pixel] = true;
      return;
    }
    std::uint16_t& count = counts[pixel][kind - 1U];
    if (count < std::numeric_limits<std::uint16_t>::max()) ++count;
  }
};

// The class with the most points in each pixel; a tie goes to the class listed first.
std::vector<std::uint8_t> PixelClasses(const std::vector<PixelCounts>& counts) {
  std::vector<std::uint8_t> classes(counts.size(), kNoClass);
  for (std::size_t pixel = 0; pixel < counts.size(); ++pixel) {
    const PixelCounts& here = counts[pixel];
    const auto* const most = std::max_element(here.begin(), here.end());
    if (*most > 0) classes[pixel] = static_cast<std::uint8_t>(most - here.begin() + 1);
  }
  return classes;
}

std::vector<PicturePoint> Markers(const std::vector<bool>& cameras, int width) {
  std::vector<PicturePoint> markers;
  for (std::size_t pixel = 0; pixel < cameras.size(); ++pixel) {
    if (!cameras[pixel]) continue;
    const auto x = static_cast<int>(pixel % static_cast<std::size_t>(width));
    const auto y = static_cast<int>(pixel / static_cast<std::size_t>(width));
    markers.push_back({x, y});
  }
  return markers;
}

}  // namespace

// Light grey for "-1", which no other class comes near; then the Okabe-Ito colours, chosen to
// stay apart for readers with red-green colour blindness (black is kept for the cameras).
const std::array<PictureColour, kMapClasses> kClassColours = {{
    {0xBB, 0xBB, 0xBB},  // "-1"
    {0xCC, 0x79, 0xA7},  // "-2": reddish purple
    {0x00, 0x72, 0xB2},  // "0": blue
    {0xD5, 0x5E, 0x00},  // up to 30: vermillion
    {0xE6, 0x9F, 0x00},  // 31 to 60: orange
    {0x00, 0x9E, 0x73},  // 61 to 99: bluish green
    {0x56, 0xB4, 0xE9},  // 100 and more: sky blue
    {0xF0, 0xE4, 0x42},  // other texts: yellow
}};

int DotDiameterFor(std::int64_t road_points) {
  if (road_points <= 20'000) return 7;
  if (road_points <= 200'000) return 5;
  if (road_points <= 2'000'000) return 3;
  return 1;
}

MapFrame FrameOf(const CoverageTally& tally) {
  MapFrame frame;
  frame.west = tally.west;
  frame.north = tally.north;
  frame.one_place =
      tally.placed_points > 0 && tally.south == tally.north && tally.west == tally.east;
  const double middle = (static_cast<double>(tally.south) + static_cast<double>(tally.north)) / 2;
  const double shrink = std::max(std::cos(middle / kDegree * 3.14159265358979323846 / 180), 0.01);
  const double width_units = static_cast<double>(tally.east - tally.west) * shrink;
  const double height_units = static_cast<double>(tally.north - tally.south);
  frame.pixels_per_unit = std::min(kMapSide / std::max(width_units, kSmallestSpan),
                                   kMapSide / std::max(height_units, kSmallestSpan));
  frame.pixels_per_lon_unit = frame.pixels_per_unit * shrink;
  const double drawn_width = width_units * frame.pixels_per_unit;
  const double drawn_height = height_units * frame.pixels_per_unit;
  frame.width =
      std::max(kMapMinWidth, static_cast<int>(std::ceil(drawn_width)) + 1 + 2 * kMapMargin);
  frame.height =
      std::max(kMapMinHeight, static_cast<int>(std::ceil(drawn_height)) + 1 + 2 * kMapMargin);
  frame.left = std::floor((frame.width - drawn_width) / 2);
  frame.top = std::floor((frame.height - drawn_height) / 2);
  return frame;
}

void PixelOf(const MapFrame& frame, std::int64_t lat, std::int64_t lon, int& x, int& y) {
  const double across =
      frame.left + static_cast<double>(lon - frame.west) * frame.pixels_per_lon_unit;
  const double down = frame.top + static_cast<double>(frame.north - lat) * frame.pixels_per_unit;
  x = std::clamp(static_cast<int>(std::floor(across)), 0, frame.width - 1);
  y = std::clamp(static_cast<int>(std::floor(down)), 0, frame.height - 1);
}

ScaleBar ScaleBarOf(const MapFrame& frame) {
  const double kilometres_per_pixel = kKilometresPerUnit / frame.pixels_per_unit;
  // The largest round length that is at most 250 pixels long; from 1, 2, 5 the next is at least
  // 2/5 of it, so the bar is at least 100 pixels long.
  double length = std::pow(10.0, std::floor(std::log10(250 * kilometres_per_pixel)));
  for (const double step : {5.0, 2.0, 1.0}) {
    if (step * length / kilometres_per_pixel <= 250) {
      length *= step;
      break;
    }
  }
  return {length, static_cast<int>(std::lround(length / kilometres_per_pixel))};
}

PartResult DrawCoverageMap(ScratchFile& points, const CoverageTally& tally,
                           const KeepGoing& keep_going, CoverageMap& map) {
  map.frame = FrameOf(tally);
  const std::size_t pixels =
      static_cast<std::size_t>(map.frame.width) * static_cast<std::size_t>(map.frame.height);
  MapRead read{map.frame, std::vector<PixelCounts>(pixels), std::vector<bool>(pixels)};
  std::string records(kRecordsAtATime * kPointRecord, '\0');
  for (std::int64_t offset = 0; offset < points.size;) {
    const auto length = static_cast<std::size_t>(
        std::min<std::int64_t>(points.size - offset, static_cast<std::int64_t>(records.size())));
    if (!ReadScratch(points, offset, records.data(), length)) {
      return {PartOutcome::Failed, "Cannot read " + ScratchErrorText(points)};
    }
    for (std::size_t at = 0; at + kPointRecord <= length; at += kPointRecord) {
      std::int64_t lat = 0;
      std::int64_t lon = 0;
      std::uint8_t kind = 0;
      ReadPointRecord(records.data() + at, lat, lon, kind);
      read.Add(lat, lon, kind);
    }
    offset += static_cast<std::int64_t>(length);
    if (!keep_going()) return {PartOutcome::Stopped, {}};
  }

  std::vector<std::uint8_t> classes = PixelClasses(read.counts);
  std::vector<PixelCounts>().swap(read.counts);  // the counts' memory is free for the picture
  const std::vector<PicturePoint> markers = Markers(read.cameras, map.frame.width);
  MapPicture picture;
  picture.width = map.frame.width;
  picture.height = map.frame.height;
  picture.classes = classes;
  picture.colours = kClassColours;
  picture.dot_diameter = DotDiameterFor(tally.road_points);
  picture.background = {0xFF, 0xFF, 0xFF};
  picture.markers = markers;
  std::string error;
  if (!DrawMapPng(picture, map.png, error))
    return {PartOutcome::Failed, "Cannot draw the map: " + error};
  return {};
}

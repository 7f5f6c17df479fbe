// Info points: the heading from a node toward its neighbour, and the line of one point.
#include <charconv>
#include <cmath>
#include <limits>

#include "import/road_passes.h"

std::int64_t InfoPointCount = 0;

namespace {

// The constant of the heading formula, kept as the device's other data was computed with it.
constexpr double kP = 3.14159265;

double Radians(double degrees) {
  return degrees * kP / 180;
}

std::string WholeDegrees(double heading) {
  const double rounded = heading > 0 ? std::floor(heading + 0.5) : std::ceil(heading - 0.5);
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, static_cast<std::int64_t>(rounded));
  return std::string(text, result.ptr);
}

}  // namespace

double ReadCoordinateNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::string_view rest = text.substr(at);
  const bool starts_number =
      !rest.empty() &&
      (IsDigit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1])));
  if (!starts_number) return 0;
  double value = 0;
  const auto [end, error] =
      std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::fixed);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<double>::quiet_NaN();
  if (error != std::errc()) return 0;
  return negative ? -value : value;
}

std::string SegmentBearing(std::string_view from_lat, std::string_view from_lon,
                           std::string_view to_lat, std::string_view to_lon) {
  return SegmentBearing(ReadCoordinateNumber(from_lat), ReadCoordinateNumber(from_lon),
                        ReadCoordinateNumber(to_lat), ReadCoordinateNumber(to_lon));
}

std::string SegmentBearing(double lat_b, double lon_b, double lat_n, double lon_n) {
  if (!std::isfinite(lat_b) || !std::isfinite(lon_b) || !std::isfinite(lat_n) ||
      !std::isfinite(lon_n)) {
    return "0";
  }
  // On one meridian or one parallel the heading is exact; equal positions give "0".
  if (lon_n - lon_b == 0) return lat_b > lat_n ? "180" : "0";
  if (lat_n - lat_b == 0) return lon_b < lon_n ? "90" : "270";
  const double d =
      std::atan(std::fabs(Radians(lon_n) - Radians(lon_b)) * std::cos(std::fabs(Radians(lat_b))) /
                std::fabs(Radians(lat_n) - Radians(lat_b))) *
      180 / kP;
  double heading;
  if (lon_b < lon_n && lat_b < lat_n) {
    heading = d;  // north-east
  } else if (lon_b > lon_n && lat_b < lat_n) {
    heading = 360 - d;  // north-west
  } else if (lon_b < lon_n && lat_b > lat_n) {
    heading = 180 - d;  // south-east
  } else {
    heading = 180 + d;  // south-west
  }
  if (!std::isfinite(heading)) return "0";
  return WholeDegrees(heading);
}

void InfoPointLine(std::string_view heading, std::string_view speed, std::string_view lat,
                   std::string_view lon, char link_marker, std::string& out) {
  out.clear();
  out += heading;
  out += ';';
  out += speed;
  out += ';';
  out += lat;
  out += ';';
  out += lon;
  out += ';';
  out += link_marker;
}

bool WriteInfoPoint(std::int64_t at, std::int64_t toward, std::string_view speed,
                    char link_marker) {
  // Static: they keep their capacity from point to point.
  static std::string line;
  static std::string tile_line;
  const std::int64_t at_index = FindNodeIndex(at);
  const std::int64_t toward_index = FindNodeIndex(toward);
  if (at_index < 0 || toward_index < 0) return true;  // a node outside the extract: no point
  // The heading from the positions as numbers (the same values as read from their texts); the
  // texts only of the node that the line names.
  double from_lat = 0;
  double from_lon = 0;
  double to_lat = 0;
  double to_lon = 0;
  NodePosition(at_index, from_lat, from_lon);
  NodePosition(toward_index, to_lat, to_lon);
  const std::string heading = SegmentBearing(from_lat, from_lon, to_lat, to_lon);
  const CoordinateText lat = NodeLats(at_index);
  const CoordinateText lon = NodeLons(at_index);
  InfoPointLine(heading, speed, lat, lon, link_marker, line);
  // The tile is that of the at-node's latitude, which is at hand: no second lookup.
  TilePointLine(line, tile_line);
  if (!AppendTileLine(lat, tile_line)) return false;
  ++InfoPointCount;
  return true;
}

// The parts of the coverage report, inside package/: what the archive holds (the tally), the
// map drawn from it, and the page. Only coverage_report.cpp and the tests use them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"
#include "platform/map_picture.h"
#include "platform/scratch_file.h"

// ---- coverage_tally.cpp: the tile lines of the archive, counted ----

// Positions are whole units of 1e-7 degree, as OpenStreetMap stores them.
inline constexpr std::int64_t kDegree = 10'000'000;

// One line of a tile file: a road point ("heading;code;lat;encoded lon;link marker") or a
// camera point ("0;-3;lat;encoded lon;speed"). Views into the line.
struct TileLine {
  bool camera = false;
  std::string_view code;  // a road point's speed code, or a camera's speed
  bool placed = false;    // the position reads as a place on the earth
  std::int64_t lat = 0, lon = 0;
};
// Splits and reads one line; the longitude is decoded. False for an empty line.
bool ReadTileLine(std::string_view line, TileLine& out);
// A coordinate text in units of 1e-7 degree: an optional sign, digits, an optional "." and
// decimals (those beyond the seventh cut off), nothing after them. `first_decimal`, when it is
// not -1, stands in for the first decimal digit. False when the text is not of that form.
bool ReadCoordinate(std::string_view text, std::int64_t& value, int first_decimal = -1);
// The longitude that a tile line's field 4 encodes: the first decimal is the last digit of the
// sum of the digit before the point and the true first decimal, so it is undone here.
bool DecodeLongitude(std::string_view encoded, std::int64_t& value);

// The map's classes of road points, in the order of the legend; a tie of two classes in one
// pixel goes to the one listed first. 0 is no class.
enum MapClass : std::uint8_t {
  kNoClass = 0,
  kUnknownLimit,   // "-1"
  kVariableLimit,  // "-2"
  kNoLimit,        // "0"
  kUpTo30,
  k31To60,
  k61To99,
  k100AndMore,
  kOtherText,  // a code that is not a plain number
};
inline constexpr int kMapClasses = 8;
std::uint8_t ClassOfCode(std::string_view code);
// "no usable limit", "variable", "no limit", "50 km/h", "not a plain number".
std::string MeaningOfCode(std::string_view code);
// A camera's speed in words: "no speed tagged" for "0", else as a road code.
std::string MeaningOfCameraSpeed(std::string_view speed);

struct CodeCount {
  std::string code;
  std::int64_t count = 0;
};

struct CoverageTally {
  std::vector<CodeCount> road_codes;     // in the order of the table: see SortCodes
  std::vector<CodeCount> camera_speeds;  // the same order
  std::int64_t road_points = 0;
  std::int64_t known_points = 0;  // road points whose code is not "-1"
  std::int64_t camera_points = 0;
  std::int64_t tile_files = 0;
  std::int64_t unplaced_points = 0;  // road or camera points without a usable position
  bool has_area_file = false;
  std::string area_code;  // the first line of "area.ini"
  // The box of every placed point, road or camera; valid when placed_points > 0.
  std::int64_t placed_points = 0;
  std::int64_t south = 0, north = 0, west = 0, east = 0;
  std::array<std::int64_t, kMapClasses> class_points{};  // road points by class, from 1
};

// How a part of the report went: done, stopped when asked to, or failed with its cause.
enum class PartOutcome { Done, Stopped, Failed };
struct PartResult {
  PartOutcome outcome = PartOutcome::Done;
  std::string message;
};
using KeepGoing = std::function<bool()>;

// Each placed point as the map needs it, in a scratch file, so that the archive is read and its
// lines taken apart once, and memory does not grow with the points: the latitude and longitude
// (1e-7 degree, 32 bits each) and the class, or kCameraPoint.
inline constexpr std::size_t kPointRecord = 9;
inline constexpr std::uint8_t kCameraPoint = 0xFF;
void AppendPointRecord(std::string& records, std::int64_t lat, std::int64_t lon, std::uint8_t kind);
void ReadPointRecord(const char* record, std::int64_t& lat, std::int64_t& lon, std::uint8_t& kind);

// Reads every tile file (".csv"), and "area.ini", of the archive once, and appends each placed
// point's record to `points`. Stopped when `keep_going` says so. Failed with "Cannot read
// <archive>: <cause>" when the archive cannot be read, or "Cannot write <folder>: <cause>
// (temporary data)" when the points cannot be kept.
PartResult TallyArchive(const std::string& archive_path, CoverageTally& tally, ScratchFile& points,
                        const KeepGoing& keep_going);
// "-1", "-2", "0", then the numbers from small to large, then every other text in byte order.
void SortCodes(std::vector<CodeCount>& codes);
// Calls `keep_going` once every this many lines.
inline constexpr std::int64_t kLinesBetweenBreaths = 1 << 18;

// ---- coverage_map.cpp: the map ----

// Where the points land in the picture: the box of the points, longitude scaled by the cosine
// of the box's middle latitude so that the region keeps its shape, fitted into a square of
// kMapSide pixels and centred in a picture at least kMapMinWidth wide.
inline constexpr int kMapSide = 1240;
inline constexpr int kMapMargin = 20;
inline constexpr int kMapMinWidth = 1200;
inline constexpr int kMapMinHeight = 300;
struct MapFrame {
  int width = 0, height = 0;
  std::int64_t west = 0, north = 0;
  double pixels_per_unit = 0;      // along a meridian, per 1e-7 degree of latitude
  double pixels_per_lon_unit = 0;  // per 1e-7 degree of longitude
  double left = 0, top = 0;        // the pixel of (north, west)
  bool one_place = false;          // every placed point has the same position
};
MapFrame FrameOf(const CoverageTally& tally);
// The pixel of a position, clamped into the picture.
void PixelOf(const MapFrame& frame, std::int64_t lat, std::int64_t lon, int& x, int& y);

// A scale bar of a round length (1, 2 or 5 times a power of ten kilometres) that is about 100
// to 250 pixels long.
struct ScaleBar {
  double kilometres = 0;
  int pixels = 0;
};
ScaleBar ScaleBarOf(const MapFrame& frame);

// The class colours (light grey for "-1", the Okabe-Ito colours for the others), by class - 1.
extern const std::array<PictureColour, kMapClasses> kClassColours;
// The dot's size: larger dots for fewer points, so that a small region is not a few specks.
int DotDiameterFor(std::int64_t road_points);

struct CoverageMap {
  MapFrame frame;
  std::string png;
};
// Reads the points that TallyArchive kept and draws each road point into its pixel (the class
// with the most points there) and each camera as a marker. Stopped when `keep_going` says so;
// Failed with "Cannot read <folder>: <cause> (temporary data)" or "Cannot draw the map:
// <cause>".
PartResult DrawCoverageMap(ScratchFile& points, const CoverageTally& tally,
                           const KeepGoing& keep_going, CoverageMap& map);

// ---- coverage_page.cpp: the page ----

// What an earlier page of the working folder says of itself, in its record element.
struct CoverageRecord {
  std::string source;
  std::string job_time;  // "2026-12-06 14:03", local
  std::int64_t known_points = 0, road_points = 0;
};
inline constexpr std::string_view kRecordName = "osm2glidewarden-coverage";
// False when the page is missing, unreadable or holds no whole record.
bool ReadCoverageRecord(const std::string& page_path, CoverageRecord& record);
// "+0.4 points since 2026-12-06 14:03", or empty when there is nothing to compare: the earlier
// page is of another source or either has no road points.
std::string ChangeLine(const CoverageRecord& now, const CoverageRecord* before);
// "87.3": the share of road points with a known limit, in percent, one decimal.
std::string ShareText(std::int64_t known, std::int64_t total);
// Text for HTML: & < > " ' as character references.
std::string EscapeHtml(std::string_view text);
// The standard base64 alphabet with padding, for the data: address of the map.
std::string Base64(std::string_view bytes);
// "2026-12-06 14:03" in the local time zone.
std::string LocalJobTime(std::time_t when);

struct CoveragePage {
  const CoverageFacts* facts = nullptr;
  const CoverageTally* tally = nullptr;
  const CoverageMap* map = nullptr;  // none without placed points
  std::string job_time;
  std::string change;  // ChangeLine, maybe empty
};
std::string ComposeCoveragePage(const CoveragePage& page);

// The coverage report's own parts on small archives made here: the decoded positions, the
// classes of the speed codes, the map's pixels at known places (the picture decoded with
// QImage), the change line, and the pages of an archive without road points and of one whose
// points all lie at one place. The page of whole jobs is read by coverage_page_test.py.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "import/import.h"
#include "package/coverage.h"
#include "platform/files.h"
#include "platform/tile_files.h"
#include "platform/zip.h"
#include "support/scratch.h"

namespace {

// ---- positions and codes ----

struct DecodeCase {
  const char* name;
  const char* longitude;  // as the node has it; the tile file holds it encoded
  std::int64_t units;     // what the report reads back, in 1e-7 degree
};

// Units are degrees times 10^7. Extra decimals are cut, not rounded ("9.123456789" gives
// 91234567), and "-0.1234" keeps its sign although its whole part is zero.
const DecodeCase kDecodeCases[] = {
    {"east", "11.5753000", 115'753'000},
    {"digit_sum_over_nine", "13.9050000", 139'050'000},
    {"one_decimal", "8.9", 89'000'000},
    {"west", "-3.75", -37'500'000},
    {"west_below_one_degree", "-0.1234", -1'234'000},
    {"more_than_seven_decimals_cut", "9.123456789", 91'234'567},
    {"no_decimals", "12", 120'000'000},
};

class DecodeLongitudeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeLongitudeTest, UndoesTheTileFilesEncoding) {
  const DecodeCase& c = GetParam();
  std::int64_t units = 0;
  // Each longitude goes through the tile file's encoding and back.
  ASSERT_TRUE(DecodeLongitude(EncodeLongitude(c.longitude), units));
  EXPECT_EQ(units, c.units);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeLongitudeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeLongitude, ReadsBackEveryEncodedLongitude) {
  // The fixed seed makes the 20000 values the same on every run; they cover ±180 degrees in 1e-7
  // steps.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> units(-1'800'000'000, 1'800'000'000);
  for (int i = 0; i < 20'000; ++i) {
    const std::int64_t value = units(random);
    char text[32];
    // The value is written with seven decimals, for example -37500000 as "-3.7500000". llabs keeps
    // the remainder positive, and the sign is written apart so that values between -1 and 0 keep
    // it.
    std::snprintf(text, sizeof text, "%s%lld.%07lld", value < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(value) / kDegree),
                  static_cast<long long>(std::llabs(value) % kDegree));
    std::int64_t read = 0;
    ASSERT_TRUE(DecodeLongitude(EncodeLongitude(text), read)) << text;
    ASSERT_EQ(read, value) << text;
  }
}

TEST(ReadCoordinate, RefusesWhatIsNoCoordinate) {
  std::int64_t value = 0;
  // Refused: empty text, a lone sign or dot, letters, trailing text, an exponent, two dots, and a
  // whole part too large.
  for (const char* text : {"", "-", ".", "abc", "47.1x", "1e5", "47..1", "99999999.1"}) {
    EXPECT_FALSE(ReadCoordinate(text, value)) << text;
  }
}

TEST(ReadTileLine, SplitsRoadAndCameraPoints) {
  TileLine road;
  // A road line: the code is the second field, latitude and longitude follow. -33.8688000 reads as
  // -338688000.
  ASSERT_TRUE(ReadTileLine("90;20&;-33.8688000;-70.3500000;L", road));
  EXPECT_FALSE(road.camera);
  EXPECT_EQ(road.code, "20&");
  EXPECT_TRUE(road.placed);
  EXPECT_EQ(road.lat, -338'688'000);
  TileLine camera;
  // A line whose second field is "-3" is a camera; its code is then taken from the last field,
  // here "50".
  ASSERT_TRUE(ReadTileLine("0;-3;47.1;9.9;50", camera));
  EXPECT_TRUE(camera.camera);
  EXPECT_EQ(camera.code, "50");
  TileLine nowhere;
  // Latitude 95 lies outside the map; the line is still read, but the point is not placed.
  ASSERT_TRUE(ReadTileLine("0;50;95.0;9.5;N", nowhere));
  EXPECT_FALSE(nowhere.placed);
}

TEST(ClassOfCode, EveryFormHasItsClass) {
  // Bands: 10 to 30, 31 to 60, 61 to 99, and 100 upward. "-1", "-2" and "0" have classes of their
  // own, and everything else, including "-3", "20&" and the empty code, is other text.
  const std::map<std::string, std::uint8_t> classes = {
      {"-1", kUnknownLimit}, {"-2", kVariableLimit}, {"0", kNoLimit},      {"10", kUpTo30},
      {"30", kUpTo30},       {"31", k31To60},        {"60", k31To60},      {"70", k61To99},
      {"99", k61To99},       {"100", k100AndMore},   {"130", k100AndMore}, {"20&", kOtherText},
      {"-3", kOtherText},    {"ab", kOtherText},     {"", kOtherText}};
  for (const auto& [code, wanted] : classes) EXPECT_EQ(ClassOfCode(code), wanted) << code;
}

// ---- archives made here ----

struct FixturePoint {
  const char* lat;
  const char* lon;
  const char* code;  // "-3": a camera
};

// Writes the points as the import does (tile files by latitude, longitudes encoded, CR LF),
// with "area.ini" when `area` is given, and packs them into `archive`.
void WriteArchive(const ScratchFolder& scratch, const std::vector<FixturePoint>& points,
                  const char* area, const std::string& archive) {
  // Points are grouped into one file per tile key, and std::map orders the files by name.
  std::map<std::string, std::string> files;
  std::string key;
  std::string line;
  for (const FixturePoint& point : points) {
    TileKey(point.lat, key);
    const bool camera = std::string_view(point.code) == "-3";
    // Road line "90;code;lat;lon;N", camera line "0;-3;lat;lon;30"; TilePointLine turns it into
    // the stored form in line.
    TilePointLine(std::string(camera ? "0;-3;" : "90;") + (camera ? "" : point.code) +
                      (camera ? "" : ";") + point.lat + ";" + point.lon + ";" +
                      (camera ? "30" : "N"),
                  line);
    files[key + ".csv"] += line + "\r\n";
  }
  if (area != nullptr) files["area.ini"] = std::string(area) + "\r\n";
  std::vector<ZipEntry> entries;
  for (const auto& [name, bytes] : files) {
    WriteFileBytes(scratch / name, bytes);
    entries.push_back({scratch / name, name});
  }
  // Packed at level 5, with a progress callback that never stops the packing.
  ASSERT_EQ(WriteZipArchive(archive, entries, 5, [](double) { return true; }).outcome,
            ZipOutcome::Done);
}

const KeepGoing kAlways = [] { return true; };

// Reads degrees the way the report does; a refusal is reported, and 0 is returned.
std::int64_t Units(const char* degrees) {
  std::int64_t units = 0;
  EXPECT_TRUE(ReadCoordinate(degrees, units)) << degrees;
  return units;
}

// Classes are numbered from 1, so the palette is indexed by class minus one.
QRgb Colour(std::uint8_t map_class) {
  const PictureColour colour = kClassColours[map_class - 1U];
  return qRgb(colour.red, colour.green, colour.blue);
}

struct Drawn {
  CoverageTally tally;
  CoverageMap map;
  QImage image;
};

// The tally writes one record of kPointRecord bytes per placed point into a scratch file, and the
// size check ties the two together. The map is then drawn from that file, and its PNG is decoded
// for pixel checks.
Drawn Draw(const std::string& archive) {
  Drawn drawn;
  ScratchFile points;
  EXPECT_TRUE(OpenScratchFile(points, WorkingDirectory()));
  EXPECT_EQ(TallyArchive(archive, drawn.tally, points, kAlways).outcome, PartOutcome::Done);
  EXPECT_EQ(points.size, static_cast<std::int64_t>(kPointRecord) * drawn.tally.placed_points);
  EXPECT_EQ(DrawCoverageMap(points, drawn.tally, kAlways, drawn.map).outcome, PartOutcome::Done);
  drawn.image = QImage::fromData(reinterpret_cast<const uchar*>(drawn.map.png.data()),
                                 static_cast<int>(drawn.map.png.size()), "PNG");
  return drawn;
}

QRgb PixelAt(const Drawn& drawn, const char* lat, const char* lon) {
  int x = 0;
  int y = 0;
  PixelOf(drawn.map.frame, Units(lat), Units(lon), x, y);
  // Alpha is masked off, so only the colour is compared.
  return drawn.image.pixel(x, y) & 0xFFFFFFU;
}

// Points 0.01 degree apart or more, around the crossing of the equator and the prime meridian,
// so that the region has negative latitudes and longitudes.
const std::vector<FixturePoint> kPlacedPoints = {
    {"0.0500000", "0.0500000", "50"},   {"-0.0400000", "-0.0600000", "-1"},
    {"0.0300000", "-0.0200000", "130"}, {"-0.0100000", "0.0400000", "-2"},
    {"-0.0300000", "0.0100000", "20&"}, {"0.0000000", "0.0000000", "30"},
    {"0.0000000", "0.0000000", "-1"},   {"0.0000000", "0.0000000", "30"},
    {"0.0200000", "0.0200000", "0"},    {"0.0200000", "0.0200000", "-1"},
    {"0.0400000", "-0.0500000", "-3"},
};

TEST(CoverageMap, DotsHaveTheLegendsColoursAtTheirPlaces) {
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  WriteArchive(scratch, kPlacedPoints, "LI", archive);
  const Drawn drawn = Draw(archive);
  ASSERT_FALSE(drawn.image.isNull());
  EXPECT_EQ(drawn.image.width(), drawn.map.frame.width);
  EXPECT_GE(drawn.image.width(), kMapMinWidth);
  // Eleven points: ten roads and one camera, with the area code taken from area.ini.
  EXPECT_EQ(drawn.tally.road_points, 10);
  EXPECT_EQ(drawn.tally.camera_points, 1);
  EXPECT_EQ(drawn.tally.area_code, "LI");

  struct Expected {
    const char* lat;
    const char* lon;
    std::uint8_t map_class;
  };
  // Where several points share a pixel, the class with the most points is drawn.
  const Expected places[] = {
      {"0.0500000", "0.0500000", k31To60},
      {"-0.0400000", "-0.0600000", kUnknownLimit},  // a gap, drawn in its grey
      {"0.0300000", "-0.0200000", k100AndMore},
      {"-0.0100000", "0.0400000", kVariableLimit},
      {"-0.0300000", "0.0100000", kOtherText},
      {"0.0000000", "0.0000000", kUpTo30},        // two of "30" against one "-1"
      {"0.0200000", "0.0200000", kUnknownLimit},  // one each: the class listed first
  };
  for (const Expected& place : places) {
    EXPECT_EQ(PixelAt(drawn, place.lat, place.lon), Colour(place.map_class) & 0xFFFFFFU)
        << place.lat << " " << place.lon;
  }
  // The camera's marker is black at its place, above the road points' colours.
  EXPECT_EQ(PixelAt(drawn, "0.0400000", "-0.0500000"), 0x000000U);
  // Far from every point the map is blank.
  EXPECT_EQ(drawn.image.pixel(2, 2) & 0xFFFFFFU, 0xFFFFFFU);
}

TEST(CoverageMap, KeepsTheRegionsShape) {
  // 0.1 degree by 0.1 degree at 60 north is twice as tall as it is wide.
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  WriteArchive(scratch, {{"59.9500000", "10.0000000", "50"}, {"60.0500000", "10.1000000", "50"}},
               nullptr, archive);
  const Drawn drawn = Draw(archive);
  int west = 0;
  int north = 0;
  int east = 0;
  int south = 0;
  // The north-west and south-east corners of the region.
  PixelOf(drawn.map.frame, Units("60.0500000"), Units("10.0000000"), west, north);
  PixelOf(drawn.map.frame, Units("59.9500000"), Units("10.1000000"), east, south);
  EXPECT_NEAR(static_cast<double>(south - north) / (east - west), 2.0, 0.02);
  // The taller side stays within kMapSide, with one pixel allowed for rounding.
  EXPECT_LE(south - north, kMapSide + 1);
}

TEST(ScaleBar, IsARoundLengthOfAFewHundredPixels) {
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  WriteArchive(scratch, kPlacedPoints, nullptr, archive);
  const Drawn drawn = Draw(archive);
  const ScaleBar bar = ScaleBarOf(drawn.map.frame);
  // The bar's length is chosen between 100 and 250 pixels.
  EXPECT_GE(bar.pixels, 100);
  EXPECT_LE(bar.pixels, 250);
  // 0.11 degree of longitude at the equator is about 12.2 km over the drawn width.
  const double drawn_width = 0.11 * kDegree * drawn.map.frame.pixels_per_lon_unit;
  // Kilometres per pixel must match the drawn scale to within one percent.
  EXPECT_NEAR(bar.kilometres / bar.pixels, 12.23 / drawn_width, 0.01 * 12.23 / drawn_width);
}

// ---- pages ----

CoverageFacts Facts(const ScratchFolder& scratch, const std::string& archive) {
  // Fixed facts for the pages. working_folder ends in a slash.
  CoverageFacts facts;
  facts.working_folder = scratch.path.string() + "/";
  facts.archive_path = archive;
  facts.source = "/maps/town.osm";
  facts.data_date = "unknown";
  facts.version = "osm2glidewarden 1.9";
  return facts;
}

bool Holds(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(CoverageReport, WithoutRoadPointsThePageSaysSo) {
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  // With no points the archive holds only area.ini. The page must say so, show no picture, and
  // print no nan or inf from dividing by zero points.
  WriteArchive(scratch, {}, "DACH2", archive);
  const CoverageReport report = WriteCoverageReport(Facts(scratch, archive), kAlways);
  ASSERT_EQ(report.outcome, CoverageOutcome::Written) << report.cause;
  const std::string page = ReadFileBytes(report.path);
  EXPECT_TRUE(Holds(page, "No road points in this package.")) << page;
  EXPECT_TRUE(Holds(page, "id=\"no-map\""));
  EXPECT_FALSE(Holds(page, "<img"));
  EXPECT_TRUE(Holds(page, "<td>DACH2</td>"));
  for (const char* bad : {"nan", "NaN", "inf"}) EXPECT_FALSE(Holds(page, bad)) << bad;
}

// Three road points and one camera at one place: the frame is flagged one_place, and the point
// lies at the picture's centre to within a pixel.
TEST(CoverageReport, PointsAtOnePlaceGiveASmallMapAroundThem) {
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  WriteArchive(scratch,
               {{"47.1000000", "9.5000000", "50"},
                {"47.1000000", "9.5000000", "-1"},
                {"47.1000000", "9.5000000", "50"},
                {"47.1000000", "9.5000000", "-3"}},
               nullptr, archive);
  const CoverageReport report = WriteCoverageReport(Facts(scratch, archive), kAlways);
  ASSERT_EQ(report.outcome, CoverageOutcome::Written) << report.cause;
  const std::string page = ReadFileBytes(report.path);
  EXPECT_TRUE(Holds(page, "Every point lies at one place (47.1000000, 9.5000000)")) << page;
  for (const char* bad : {"nan", "NaN", "inf"}) EXPECT_FALSE(Holds(page, bad)) << bad;

  const Drawn drawn = Draw(archive);
  EXPECT_TRUE(drawn.map.frame.one_place);
  EXPECT_GE(drawn.image.width(), kMapMinWidth);
  // The height stays within kMapSide plus both margins.
  EXPECT_LE(drawn.image.height(), kMapSide + 2 * kMapMargin + 1);
  int x = 0;
  int y = 0;
  PixelOf(drawn.map.frame, Units("47.1000000"), Units("9.5000000"), x, y);
  EXPECT_NEAR(x, drawn.image.width() / 2.0, 1);
  EXPECT_NEAR(y, drawn.image.height() / 2.0, 1);
  const ScaleBar bar = ScaleBarOf(drawn.map.frame);
  // Even a region of one place gets a scale bar of positive length.
  EXPECT_GT(bar.kilometres, 0);
  EXPECT_GE(bar.pixels, 100);
}

TEST(CoverageReport, AnArchiveThatCannotBeReadLeavesTheEarlierPage) {
  ScratchFolder scratch;
  const std::string page = scratch / kCoverageReportFile;
  WriteFileBytes(page, "an earlier page");
  // A file with the archive's name that is no zip archive.
  WriteFileBytes(scratch / "osm_daten.zip", "no archive");
  const CoverageReport report =
      WriteCoverageReport(Facts(scratch, scratch / "osm_daten.zip"), kAlways);
  // The cause names the archive, and the existing page is left as it was.
  EXPECT_EQ(report.outcome, CoverageOutcome::NotWritten);
  EXPECT_TRUE(report.cause.starts_with("Cannot read " + scratch / "osm_daten.zip" + ": "))
      << report.cause;
  EXPECT_EQ(ReadFileBytes(page), "an earlier page");
}

TEST(CoverageReport, StopsWhenToldAndWritesNothing) {
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  // One line more than kLinesBetweenBreaths. With a KeepGoing that always answers false, the
  // report must end Cancelled and write no file at report.path.
  std::vector<FixturePoint> many(kLinesBetweenBreaths + 1, {"47.1000000", "9.5000000", "50"});
  WriteArchive(scratch, many, nullptr, archive);
  const CoverageReport report = WriteCoverageReport(Facts(scratch, archive), [] { return false; });
  EXPECT_EQ(report.outcome, CoverageOutcome::Cancelled);
  EXPECT_FALSE(FileExists(report.path));
}

struct ChangeCase {
  const char* name;
  CoverageRecord before;
  const char* line;
};

const ChangeCase kChangeCases[] = {
    {"better",
     {"/maps/town.osm", "2026-12-06 14:03", 800, 1000},
     "+4.0 points since 2026-12-06 14:03"},
    {"worse",
     {"/maps/town.osm", "2026-12-06 14:03", 850, 1000},
     "-1.0 points since 2026-12-06 14:03"},
    {"same_share",
     {"/maps/town.osm", "2026-12-06 14:03", 420, 500},
     "No change since 2026-12-06 14:03"},
    {"another_source", {"/maps/city.osm", "2026-12-06 14:03", 800, 1000}, ""},
    {"no_road_points_before", {"/maps/town.osm", "2026-12-06 14:03", 0, 0}, ""},
};

class ChangeLineTest : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeLineTest, ComparesWithTheEarlierPageOfTheSameSource) {
  const ChangeCase& c = GetParam();
  const CoverageRecord now{"/maps/town.osm", "2026-12-13 09:00", 840, 1000};
  EXPECT_EQ(ChangeLine(now, &c.before), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangeLineTest, testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CoverageRecord, IsReadBackFromThePageThatHoldsIt) {
  ScratchFolder scratch;
  const std::string archive = scratch / "osm_daten.zip";
  // Two road points, one with "-1": the record must count one known point of two.
  WriteArchive(scratch, {{"47.1000000", "9.5000000", "50"}, {"47.1100000", "9.5000000", "-1"}},
               nullptr, archive);
  CoverageFacts facts = Facts(scratch, archive);
  // Angle brackets, an ampersand, quotes and ";source=" must all survive the trip through the page
  // and back unchanged.
  facts.source = "/maps/<a> & \"b\";source=c";
  // The job time is read back as LocalJobTime gives it for these seconds.
  facts.job_started = 1'800'000'000;
  ASSERT_EQ(WriteCoverageReport(facts, kAlways).outcome, CoverageOutcome::Written);
  CoverageRecord record;
  ASSERT_TRUE(ReadCoverageRecord(scratch / kCoverageReportFile, record));
  EXPECT_EQ(record.source, facts.source);
  EXPECT_EQ(record.job_time, LocalJobTime(1'800'000'000));
  EXPECT_EQ(record.known_points, 1);
  EXPECT_EQ(record.road_points, 2);
}

TEST(Base64, EncodesEveryTailLength) {
  // One-byte and two-byte tails take two and one "=" of padding; bytes 0xFF, 0x00 and 0x80 are
  // encoded like any others.
  EXPECT_EQ(Base64(""), "");
  EXPECT_EQ(Base64("f"), "Zg==");
  EXPECT_EQ(Base64("fo"), "Zm8=");
  EXPECT_EQ(Base64("foo"), "Zm9v");
  EXPECT_EQ(Base64(std::string("\xff\x00\x80", 3)), "/wCA");
}

}  // namespace

// The coverage report's one read of the archive: every tile line counted by its speed code, the
// cameras by their speed, the box of all positions, and the area code; each placed point goes
// to a scratch file for the map, whose frame is known only at the end. A line is read in place;
// only a code not seen before is copied.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "package/coverage.h"
#include "platform/zip.h"

namespace {

// ASCII digits only, independent of the locale.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Digits only and at least one: a sign makes a code not plain, so "-1" and "-2" are never plain
// numbers.
bool IsPlainNumber(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), IsDigit);
}

// The value of a plain number of at most three digits, as the codes are; larger texts read as
// 999, which lands in the same class.
int NumberValue(std::string_view code) {
  // Example: "1000" reads as 999, in 100 and more like any number above 99; "007" reads as 7.
  if (code.size() > 3) return 999;
  int value = 0;
  for (char c : code) value = value * 10 + (c - '0');
  return value;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first five fields of a line cut at ";", in one pass; missing ones are empty.
void SplitFields(std::string_view line, std::array<std::string_view, 5>& fields) {
  fields = {};
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= line.size() && count < fields.size(); ++at) {
    if (at == line.size() || line[at] == ';') {
      fields[count++] = line.substr(start, at - start);
      start = at + 1;
    }
  }
}

// Transparent hashing, with std::equal_to<>, lets the table be searched with a string_view without
// building a std::string for each line.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using CountTable = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

// Counts one code; consecutive lines mostly share theirs, so the last one is kept at hand.
struct CodeCounter {
  CountTable table;
  std::string last_code;
  // Points into the table's value; entries of an unordered_map keep their address when it
  // rehashes, so the pointer stays valid as codes are added.
  std::int64_t* last_count = nullptr;

  void Add(std::string_view code) {
    // Only a code that differs from the last one is looked up, and only a code never seen is
    // copied into the table.
    if (last_count == nullptr || code != last_code) {
      auto found = table.find(code);
      if (found == table.end()) found = table.emplace(std::string(code), 0).first;
      last_code.assign(code);
      last_count = &found->second;
    }
    ++*last_count;
  }
  std::vector<CodeCount> Sorted() const {
    std::vector<CodeCount> codes;
    codes.reserve(table.size());
    for (const auto& [code, count] : table) codes.push_back({code, count});
    SortCodes(codes);
    return codes;
  }
};

// Point records are gathered in memory and written to the scratch file once they reach a mebibyte.
constexpr std::size_t kRecordsFlushedAt = std::size_t{1} << 20;

struct TallyRead {
  CoverageTally& tally;
  ScratchFile& points;
  const KeepGoing& keep_going;
  std::string records;  // not yet in the scratch file
  CodeCounter roads, cameras;
  bool in_tile_file = false;
  bool in_area_file = false;
  std::int64_t lines = 0;
  // Reused for every line; ReadTileLine overwrites each field.
  TileLine point;

  void NotePosition() {
    if (!point.placed) {
      ++tally.unplaced_points;
      return;
    }
    // The first placed point opens the box at itself; each later one only widens it.
    if (tally.placed_points++ == 0) {
      tally.south = tally.north = point.lat;
      tally.west = tally.east = point.lon;
      return;
    }
    tally.south = std::min(tally.south, point.lat);
    tally.north = std::max(tally.north, point.lat);
    tally.west = std::min(tally.west, point.lon);
    tally.east = std::max(tally.east, point.lon);
  }

  bool Line(std::string_view line) {
    // The area file's first line is the area code; later lines of that file are ignored below,
    // since it is not read as a tile file.
    if (in_area_file) {
      tally.area_code.assign(line);
      in_area_file = false;  // one line
      return true;
    }
    // Lines of other entries and empty lines are passed over without stopping the read.
    if (!in_tile_file || !ReadTileLine(line, point)) return true;
    std::uint8_t kind = kCameraPoint;
    if (point.camera) {
      ++tally.camera_points;
      cameras.Add(point.code);
    } else {
      ++tally.road_points;
      roads.Add(point.code);
      // Camera points keep kCameraPoint as their kind; road points take their class, which both
      // fills the legend counts and marks the point for the map.
      kind = ClassOfCode(point.code);
      ++tally.class_points[kind - 1U];
    }
    NotePosition();
    // Only placed points are recorded, so the map reads back exactly the points inside the box.
    if (point.placed) {
      AppendPointRecord(records, point.lat, point.lon, kind);
      if (records.size() >= kRecordsFlushedAt && !FlushRecords()) return false;
    }
    // keep_going is asked once every kLinesBetweenBreaths lines; false stops the archive read.
    return ++lines % kLinesBetweenBreaths != 0 || keep_going();
  }

  bool FlushRecords() {
    // The buffer is emptied even when the write fails; the failure is returned to the caller.
    const bool kept = AppendScratch(points, records);
    records.clear();
    return kept;
  }
};

}  // namespace

// Reads a decimal degree as a whole number of units with seven decimals; extra decimals are cut
// off, not rounded. When `first_decimal` is not negative, it takes the place of the first decimal
// digit. Example: "12.5" gives 12 * kDegree + 5000000.
bool ReadCoordinate(std::string_view text, std::int64_t& value, int first_decimal) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
  std::int64_t whole = 0;
  std::size_t digits = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at, ++digits) {
    // Checked before the next digit is added, so the value stays small and any text with over four
    // whole digits is rejected.
    if (whole > 1000) return false;  // no coordinate has so many degrees
    whole = whole * 10 + (text[at] - '0');
  }
  std::int64_t decimals = 0;
  int decimal_places = 0;
  if (at < text.size() && text[at] == '.') {
    for (++at; at < text.size() && IsDigit(text[at]); ++at, ++digits) {
      const int digit = decimal_places == 0 && first_decimal >= 0 ? first_decimal : text[at] - '0';
      if (decimal_places < 7) {
        decimals = decimals * 10 + digit;
        ++decimal_places;
      }
    }
  }
  // A text with no digit at all, or with anything after the digits, is rejected; ".5" still reads,
  // since decimals count as digits.
  if (digits == 0 || at != text.size()) return false;
  for (; decimal_places < 7; ++decimal_places) decimals *= 10;
  value = whole * kDegree + decimals;
  if (negative) value = -value;
  return true;
}

// The first decimal digit is stored shifted by the digit just before the point, taken as 0 when
// there is none, and is shifted back here. Example: "13.7" has 3 before the point, so the first
// decimal reads as (7 - 3 + 10) % 10 = 4, giving 13.4.
bool DecodeLongitude(std::string_view encoded, std::int64_t& value) {
  const std::size_t point = encoded.find('.');
  if (point == std::string_view::npos || point + 1 >= encoded.size() ||
      !IsDigit(encoded[point + 1])) {
    return ReadCoordinate(encoded, value);
  }
  const int before = point > 0 && IsDigit(encoded[point - 1]) ? encoded[point - 1] - '0' : 0;
  const int first = ((encoded[point + 1] - '0') - before + 10) % 10;
  return ReadCoordinate(encoded, value, first);
}

// False only for an empty line. A line with a bad or out-of-range position is still counted, with
// `placed` set to false.
bool ReadTileLine(std::string_view line, TileLine& out) {
  if (line.empty()) return false;
  std::array<std::string_view, 5> fields;
  SplitFields(line, fields);
  // A "-3" in the second field marks a camera, whose speed is then taken from the fifth field.
  out.camera = fields[1] == "-3";
  out.code = out.camera ? fields[4] : fields[1];
  out.placed = ReadCoordinate(fields[2], out.lat) && DecodeLongitude(fields[3], out.lon) &&
               out.lat >= -90 * kDegree && out.lat <= 90 * kDegree && out.lon >= -180 * kDegree &&
               out.lon <= 180 * kDegree;
  return true;
}

// "-1", "-2" and "0" must match exactly; other plain numbers go by value, so "00" falls into up to
// 30.
std::uint8_t ClassOfCode(std::string_view code) {
  if (code == "-1") return kUnknownLimit;
  if (code == "-2") return kVariableLimit;
  if (code == "0") return kNoLimit;
  if (!IsPlainNumber(code)) return kOtherText;
  const int value = NumberValue(code);
  if (value <= 30) return kUpTo30;
  if (value <= 60) return k31To60;
  if (value <= 99) return k61To99;
  return k100AndMore;
}

std::string MeaningOfCode(std::string_view code) {
  if (code == "-1") return "no usable limit";
  if (code == "-2") return "variable";
  if (code == "0") return "no limit";
  if (IsPlainNumber(code)) return std::string(code) + " km/h";
  return "not a plain number";
}

std::string MeaningOfCameraSpeed(std::string_view speed) {
  return speed == "0" ? "no speed tagged" : MeaningOfCode(speed);
}

// Order: "-1", "-2", "0", then plain numbers, then other texts. Plain numbers go by length, then
// by text, which gives numeric order without parsing, e.g. "5", "30", "120", then "walk".
void SortCodes(std::vector<CodeCount>& codes) {
  const auto rank = [](std::string_view code) {
    if (code == "-1") return 0;
    if (code == "-2") return 1;
    if (code == "0") return 2;
    return IsPlainNumber(code) ? 3 : 4;
  };
  std::sort(codes.begin(), codes.end(), [&rank](const CodeCount& a, const CodeCount& b) {
    const int rank_a = rank(a.code);
    const int rank_b = rank(b.code);
    if (rank_a != rank_b) return rank_a < rank_b;
    if (rank_a == 3 && a.code.size() != b.code.size()) return a.code.size() < b.code.size();
    return a.code < b.code;
  });
}

// Nine bytes: latitude and longitude as 32-bit values in host byte order, then the kind. The file
// is read back by ReadPointRecord in the same run, so byte order does not matter.
void AppendPointRecord(std::string& records, std::int64_t lat, std::int64_t lon,
                       std::uint8_t kind) {
  char record[kPointRecord];
  const auto lat32 = static_cast<std::int32_t>(lat);
  const auto lon32 = static_cast<std::int32_t>(lon);
  std::memcpy(record, &lat32, 4);
  std::memcpy(record + 4, &lon32, 4);
  record[8] = static_cast<char>(kind);
  records.append(record, kPointRecord);
}

void ReadPointRecord(const char* record, std::int64_t& lat, std::int64_t& lon, std::uint8_t& kind) {
  std::int32_t lat32 = 0;
  std::int32_t lon32 = 0;
  std::memcpy(&lat32, record, 4);
  std::memcpy(&lon32, record + 4, 4);
  lat = lat32;
  lon = lon32;
  kind = static_cast<std::uint8_t>(record[8]);
}

PartResult TallyArchive(const std::string& archive_path, CoverageTally& tally, ScratchFile& points,
                        const KeepGoing& keep_going) {
  tally = {};
  // Every count starts at zero, since `tally` was reset just above.
  TallyRead read{tally, points, keep_going, {}, {}, {}, false, false, 0, {}};
  // One extra record of room: a flush happens once the buffer reaches the limit, so it never grows
  // past this and never reallocates.
  read.records.reserve(kRecordsFlushedAt + kPointRecord);
  ZipLineReader reader;
  reader.entry = [&read](std::string_view name, bool& wanted) {
    // Every ".csv" entry is a tile file and counts as one, and only the entry named exactly
    // kAreaFile is the area file; other entries are skipped.
    read.in_tile_file = EndsWith(name, ".csv");
    read.in_area_file = name == kAreaFile;
    if (read.in_area_file) read.tally.has_area_file = true;
    if (read.in_tile_file) ++read.tally.tile_files;
    wanted = read.in_tile_file || read.in_area_file;
    return true;
  };
  reader.line = [&read](std::string_view line) { return read.Line(line); };
  const ZipResult read_archive = ReadZipLines(archive_path, reader);
  // Code lists and the known count are set even when the read fails or stops.
  tally.road_codes = read.roads.Sorted();
  tally.camera_speeds = read.cameras.Sorted();
  // Known points are road points whose class is not the "-1" class.
  tally.known_points = tally.road_points - (tally.class_points[kUnknownLimit - 1]);
  if (read_archive.outcome == ZipOutcome::Failed) {
    return {PartOutcome::Failed, "Cannot read " + read_archive.message};
  }
  // A stopped read still writes its buffered records before reporting the stop; a failed read
  // returns earlier, without writing them.
  if (!read.FlushRecords())
    return {PartOutcome::Failed, "Cannot write " + ScratchErrorText(points)};
  if (read_archive.outcome == ZipOutcome::Stopped) return {PartOutcome::Stopped, {}};
  return {};
}

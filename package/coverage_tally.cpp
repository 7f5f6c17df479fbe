// The coverage report's first read of the archive: every tile line counted by its speed code,
// the cameras by their speed, the box of all positions, and the area code, without holding the
// points. A line is read in place; only a code not seen before is copied.
#include <algorithm>
#include <functional>
#include <unordered_map>

#include "package/coverage.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsPlainNumber(std::string_view code) {
  return !code.empty() && std::all_of(code.begin(), code.end(), IsDigit);
}

// The value of a plain number of at most three digits, as the codes are; larger texts read as
// 999, which lands in the same class.
int NumberValue(std::string_view code) {
  if (code.size() > 3) return 999;
  int value = 0;
  for (char c : code) value = value * 10 + (c - '0');
  return value;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Field `n` (from 0) of a line cut at ";"; missing fields are empty.
std::string_view Field(std::string_view line, int n) {
  for (int i = 0; i < n; ++i) {
    const std::size_t separator = line.find(';');
    if (separator == std::string_view::npos) return {};
    line.remove_prefix(separator + 1);
  }
  return line.substr(0, line.find(';'));
}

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
  std::int64_t* last_count = nullptr;

  void Add(std::string_view code) {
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

struct TallyRead {
  CoverageTally& tally;
  const KeepGoing& keep_going;
  CodeCounter roads, cameras;
  bool in_tile_file = false;
  bool in_area_file = false;
  std::int64_t lines = 0;
  TileLine point;

  void NotePosition() {
    if (!point.placed) {
      ++tally.unplaced_points;
      return;
    }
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
    if (in_area_file) {
      tally.area_code.assign(line);
      in_area_file = false;  // one line
      return true;
    }
    if (!in_tile_file || !ReadTileLine(line, point)) return true;
    if (point.camera) {
      ++tally.camera_points;
      cameras.Add(point.code);
    } else {
      ++tally.road_points;
      roads.Add(point.code);
      ++tally.class_points[ClassOfCode(point.code) - 1U];
    }
    NotePosition();
    return ++lines % kLinesBetweenBreaths != 0 || keep_going();
  }
};

}  // namespace

bool ReadCoordinate(std::string_view text, std::int64_t& value, int first_decimal) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
  std::int64_t whole = 0;
  std::size_t digits = 0;
  for (; at < text.size() && IsDigit(text[at]); ++at, ++digits) {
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
  if (digits == 0 || at != text.size()) return false;
  for (; decimal_places < 7; ++decimal_places) decimals *= 10;
  value = whole * kDegree + decimals;
  if (negative) value = -value;
  return true;
}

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

bool ReadTileLine(std::string_view line, TileLine& out) {
  if (line.empty()) return false;
  const std::string_view code = Field(line, 1);
  out.camera = code == "-3";
  out.code = out.camera ? Field(line, 4) : code;
  out.placed = ReadCoordinate(Field(line, 2), out.lat) &&
               DecodeLongitude(Field(line, 3), out.lon) && out.lat >= -90 * kDegree &&
               out.lat <= 90 * kDegree && out.lon >= -180 * kDegree && out.lon <= 180 * kDegree;
  return true;
}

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

ZipResult TallyArchive(const std::string& archive_path, CoverageTally& tally,
                       const KeepGoing& keep_going) {
  tally = {};
  TallyRead read{tally, keep_going, {}, {}, false, false, 0, {}};
  ZipLineReader reader;
  reader.entry = [&read](std::string_view name, bool& wanted) {
    read.in_tile_file = EndsWith(name, ".csv");
    read.in_area_file = name == "area.ini";
    if (read.in_area_file) read.tally.has_area_file = true;
    if (read.in_tile_file) ++read.tally.tile_files;
    wanted = read.in_tile_file || read.in_area_file;
    return true;
  };
  reader.line = [&read](std::string_view line) { return read.Line(line); };
  ZipResult result = ReadZipLines(archive_path, reader);
  if (result.outcome == ZipOutcome::Failed) result.message = "Cannot read " + result.message;
  tally.road_codes = read.roads.Sorted();
  tally.camera_speeds = read.cameras.Sorted();
  tally.known_points = tally.road_points - (tally.class_points[kUnknownLimit - 1]);
  return result;
}

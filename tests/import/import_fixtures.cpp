/*
 * Supplies the import tests with their inputs, expected outputs and checks. OsmText turns fixture
 * nodes and ways into the road text a test writes as "temp.osm". FolderFiles reads back the data
 * folder the import fills, to compare with an ImportCase's expected tile files, built from
 * FixtureNodes through At and CrLfLines. ExpectNodeTableAsPlainTable checks the global node table,
 * already filled and finished, against a plain vector. It uses ReferenceSearch as the oracle for
 * FindNodeIndex.
 */
#include "import_fixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>

#include "import/road_passes.h"
#include "support/scratch.h"

// Coordinates, keys and values are inserted exactly as given, with no escaping.
std::string OsmText(const std::vector<FixtureNode>& nodes, const std::vector<FixtureWay>& ways) {
  std::string text =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<osm version=\"0.6\" generator=\"osmfilter 1.4.4\">\n"
      "\t<bounds minlat=\"48.0\" minlon=\"11.0\" maxlat=\"49.0\" maxlon=\"12.0\"/>\n";
  // Every node line comes before the first way line, the order NodeLinesOf depends on.
  for (const FixtureNode& node : nodes) {
    text += "\t<node id=\"" + std::to_string(node.id) + "\" lat=\"" + node.lat + "\" lon=\"" +
            node.lon + "\" version=\"1\"/>\n";
  }
  for (const FixtureWay& way : ways) {
    text += "\t<way id=\"" + std::to_string(way.id) + "\" version=\"1\">\n";
    for (std::int64_t ref : way.nodes) text += "\t\t<nd ref=\"" + std::to_string(ref) + "\"/>\n";
    for (const auto& [key, value] : way.tags) {
      text.append("\t\t<tag k=\"").append(key).append("\" v=\"").append(value).append("\"/>\n");
    }
    text += "\t</way>\n";
  }
  return text + "</osm>\n";
}

std::vector<FixtureNode> NodeLinesOf(std::string_view osm_text) {
  std::vector<FixtureNode> nodes;
  // If the last line has no '\n', end becomes size() and `at` moves past it, which ends the loop.
  for (std::size_t at = 0; at < osm_text.size();) {
    std::size_t end = osm_text.find('\n', at);
    if (end == std::string_view::npos) end = osm_text.size();
    const std::string_view line = osm_text.substr(at, end - at);
    at = end + 1;
    // Scanning stops at the first way, so node lines after any way are not read.
    if (line.find("<way id=") != std::string_view::npos) break;
    if (line.find("<node id=") == std::string_view::npos) continue;
    // In a line of the form OsmText writes, the ID, lat and lon values are the second, fourth and
    // sixth quoted fields.
    nodes.push_back({ToInteger(QuotedField(line, 2)), std::string(QuotedField(line, 4)),
                     std::string(QuotedField(line, 6))});
  }
  return nodes;
}

// This search never checks that `ids` is sorted. On unsorted or repeated IDs it returns whatever
// index its path reaches, and FindNodeIndex must match that. Example: {10, 20, 30} with key 30
// gives mid 1, then lo 2, mid 2, and returns 2. An empty vector gives hi -1 and returns -1.
std::int64_t ReferenceSearch(const std::vector<std::int64_t>& ids, std::int64_t key) {
  std::int64_t lo = 0;
  std::int64_t hi = static_cast<std::int64_t>(ids.size()) - 1;
  while (lo <= hi) {
    const std::int64_t mid = (lo + hi) / 2;
    if (key < ids[static_cast<std::size_t>(mid)]) {
      hi = mid - 1;
    } else if (key > ids[static_cast<std::size_t>(mid)]) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

namespace {

// The same double to the bit (-0 is not 0), or NaN both.
bool SameNumber(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

void ExpectNodeTableAsPlainTable(const std::vector<FixtureNode>& nodes) {
  // Checking the count first keeps the index loop within both tables.
  ASSERT_EQ(LastNodeIndex, static_cast<std::int64_t>(nodes.size()) - 1);
  std::vector<std::int64_t> ids;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const auto index = static_cast<std::int64_t>(k);
    const CoordinateText lat = NodeLats(index);
    const CoordinateText lon = NodeLons(index);
    ASSERT_EQ(NodeIds(index), nodes[k].id) << "entry " << k;
    // The table keeps at most 11 UTF-16 units, so each stored text must equal the cut of its
    // field, not the whole field.
    ASSERT_EQ(lat.text(), CutCoordinate(nodes[k].lat)) << "entry " << k;
    ASSERT_EQ(lon.text(), CutCoordinate(nodes[k].lon)) << "entry " << k;
    double lat_number = 0;
    double lon_number = 0;
    NodePosition(index, lat_number, lon_number);
    // The stored position must be the reading of the stored text, equal to the bit.
    ASSERT_TRUE(SameNumber(lat_number, ReadCoordinateNumber(lat))) << "entry " << k;
    ASSERT_TRUE(SameNumber(lon_number, ReadCoordinateNumber(lon))) << "entry " << k;
    ids.push_back(nodes[k].id);
  }
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The keys are zero, plus and minus one, and both ends of the range. Each ID adds its
  // neighbours, skipped where adding them would overflow.
  std::vector<std::int64_t> keys = {0, -1, 1, kMin, kMax};
  for (std::int64_t id : ids) {
    keys.push_back(id);
    if (id > kMin) keys.push_back(id - 1);
    if (id < kMax) keys.push_back(id + 1);
  }
  // The oracle runs over `ids` in their input order, so FindNodeIndex must follow the same search
  // path, not merely find some equal ID.
  for (std::int64_t key : keys) ASSERT_EQ(FindNodeIndex(key), ReferenceSearch(ids, key)) << key;
}

FileMap FolderFiles(const std::string& folder) {
  FileMap files;
  // The map is keyed by bare file name, so it compares equal wherever the scratch folder lies, and
  // std::map makes the order of listing irrelevant.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

std::string CrLfLines(const std::vector<std::string>& lines) {
  std::string text;
  // Every line ends in CR LF, the last one too; no lines give an empty text.
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A grid around 48.1 N 11.5 E, 0.01 degree apart:
//
//   48.11   C(3) - D(4)
//            |
//   48.10   A(1) - B(2)          headings: A->B 90, B->A 270, B->C 0, C->B 180,
//            |                             C->D 90, D->C 270, B->E 180, D->E 198
//   48.09          E(5)
//          11.50  11.51  11.52
//
// Longitudes in the tile files are encoded: 11.50 -> 11.60, 11.51 -> 11.61, 11.52 -> 11.62.
const std::vector<FixtureNode>& FixtureNodes() {
  // Built once on the first call; each coordinate has seven decimals, which At relies on when it
  // edits the longitude text.
  static const std::vector<FixtureNode> nodes = {
      {1, "48.1000000", "11.5000000"}, {2, "48.1000000", "11.5100000"},
      {3, "48.1100000", "11.5100000"}, {4, "48.1100000", "11.5200000"},
      {5, "48.0900000", "11.5100000"},
  };
  return nodes;
}

namespace {

// Each ID is its index in FixtureNodes plus one.
constexpr std::int64_t A = 1, B = 2, C = 3, D = 4, E = 5;
const std::pair<std::string, std::string> kResidential = {"highway", "residential"};

std::string At(const char* heading, const char* speed, std::int64_t node, char link = 'N') {
  const FixtureNode& n = FixtureNodes()[static_cast<std::size_t>(node - 1)];
  std::string lon = n.lon;
  // This raises the tenths digit of the longitude by one, wrapping 9 to 0. In "11.5000000" the
  // character at index 3 is '5', which becomes '6' and gives "11.6000000".
  lon[3] = static_cast<char>('0' + (lon[3] - '0' + 1) % 10);  // 11.5x -> 11.6x
  // Each tile line reads heading;speed;lat;lon;link, with 'N' by default and 'L' for the link road
  // case.
  return std::string(heading) + ";" + speed + ";" + n.lat + ";" + lon + ";" + link;
}

}  // namespace

const std::vector<ImportCase>& ImportCases() {
  // Points at A and B (latitude 48.10) are expected in 48_10.csv and those at C and D (48.11) in
  // 48_11.csv. An empty file map means the data folder must stay empty.
  static const std::vector<ImportCase> cases = {
      // Two nodes: no junction pass; both ends in the end pass.
      {"two_node_way",
       {{10, {A, B}, {kResidential, {"maxspeed", "50"}}}},
       {{"48_10.csv", CrLfLines({At("90", "50", A), At("270", "50", B)})}}},
      // B, inner node of A-B-C, is where B-E begins: junction points at B in both directions,
      // then the ends; B-E has no speed and announces "-1" at B (a speed node) but not at E.
      {"junction",
       {{10, {A, B, C}, {kResidential, {"maxspeed", "50"}}}, {11, {B, E}, {kResidential}}},
       {{"48_10.csv",
         CrLfLines({At("0", "50", B), At("270", "50", B), At("90", "50", A), At("180", "-1", B)})},
        {"48_11.csv", CrLfLines({At("180", "50", C)})}}},
      {"junction_oneway",
       {{10, {A, B, C}, {kResidential, {"maxspeed", "50"}, {"oneway", "yes"}}},
        {11, {B, E}, {kResidential}}},
       {{"48_10.csv", CrLfLines({At("0", "50", B), At("90", "50", A), At("180", "-1", B)})}}},
      {"forward_and_backward",
       {{10, {A, B, C}, {kResidential, {"maxspeed:forward", "80"}, {"maxspeed:backward", "60"}}},
        {11, {B, E}, {kResidential}}},
       {{"48_10.csv",
         CrLfLines({At("0", "80", B), At("270", "60", B), At("90", "80", A), At("180", "-1", B)})},
        {"48_11.csv", CrLfLines({At("180", "60", C)})}}},
      {"inner_node_not_a_junction",
       {{10, {A, B, C}, {kResidential, {"maxspeed", "50"}}}},
       {{"48_10.csv", CrLfLines({At("90", "50", A)})},
        {"48_11.csv", CrLfLines({At("180", "50", C)})}}},
      // D-E has no speed tag; D ends a way with maxspeed, E touches no such way.
      {"minus_one_only_at_speed_nodes",
       {{12, {C, D}, {kResidential, {"maxspeed", "70"}}}, {13, {D, E}, {kResidential}}},
       {{"48_11.csv", CrLfLines({At("90", "70", C), At("270", "70", D), At("198", "-1", D)})}}},
      // source:maxspeed makes both ends speed nodes, and the way itself has no usable speed.
      {"source_maxspeed_only",
       {{14, {A, B}, {kResidential, {"source:maxspeed", "sign"}}}},
       {{"48_10.csv", CrLfLines({At("90", "-1", A), At("270", "-1", B)})}}},
      {"service_without_speed", {{15, {A, B}, {{"highway", "service"}}}}, {}},
      {"link_road",
       {{16, {A, B}, {{"highway", "primary_link"}, {"maxspeed", "60"}}}},
       {{"48_10.csv", CrLfLines({At("90", "60", A, 'L'), At("270", "60", B, 'L')})}}},
      // Node 99 is outside the extract: its points are skipped, the others written.
      {"node_outside_the_extract",
       {{17, {A, 99}, {kResidential, {"maxspeed", "50"}}},
        {18, {C, D}, {kResidential, {"maxspeed", "30"}}}},
       {{"48_11.csv", CrLfLines({At("90", "30", C), At("270", "30", D)})}}},
      // A way without node lines adds nothing, in any pass.
      {"way_without_nodes",
       {{19, {}, {kResidential, {"maxspeed", "50"}}}, {20, {C, D}, {{"maxspeed", "30"}}}},
       {{"48_11.csv", CrLfLines({At("90", "30", C), At("270", "30", D)})}}},
  };
  return cases;
}

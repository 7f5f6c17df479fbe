// Small road files and the tile files their import must give, byte for byte; shared by the
// import tests on the headless back end and the run under a decimal-comma locale with Qt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct FixtureNode {
  std::int64_t id;
  std::string lat, lon;
};

struct FixtureWay {
  std::int64_t id;
  std::vector<std::int64_t> nodes;
  std::vector<std::pair<std::string, std::string>> tags;
};

// The text of "temp.osm" as the road filter writes it: declaration, root, bounds, the nodes,
// the ways, the end.
std::string OsmText(const std::vector<FixtureNode>& nodes, const std::vector<FixtureWay>& ways);

// The node lines of an OSM text up to its first way line, as a plain table: the ID (ToInteger
// of field 2) and the coordinate fields 4 and 6 as written.
std::vector<FixtureNode> NodeLinesOf(std::string_view osm_text);
// The index the plain binary search over `ids` returns for `key`, or -1.
std::int64_t ReferenceSearch(const std::vector<std::int64_t>& ids, std::int64_t key);
// Compares NodeTable with the plain table `nodes`: the number of entries, each entry's ID and
// texts (CutCoordinate of the fields), its position as numbers (those of the texts), and
// FindNodeIndex of every ID, its neighbours and the ends of the 64-bit range against
// ReferenceSearch.
void ExpectNodeTableAsPlainTable(const std::vector<FixtureNode>& nodes);

// File name -> bytes of every file in a folder.
using FileMap = std::map<std::string, std::string>;
FileMap FolderFiles(const std::string& folder);
// The lines, each followed by CR LF.
std::string CrLfLines(const std::vector<std::string>& lines);

struct ImportCase {
  const char* name;
  std::vector<FixtureWay> ways;
  FileMap files;  // the data folder after the way passes
};
// The nodes every case uses: A to E on a small grid (see import_fixtures.cpp).
const std::vector<FixtureNode>& FixtureNodes();
const std::vector<ImportCase>& ImportCases();

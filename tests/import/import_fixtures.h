// Small road files and the tile files their import must give, byte for byte; shared by the
// import tests on the headless back end and the run under a decimal-comma locale with Qt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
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

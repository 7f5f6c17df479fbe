// The road file "temp.osm" made from a real extract for the import tests. Until the tool's own
// filter is in place this runs Debian's osmctools with the job's parameters; swapping the filter
// means changing FilterRoads alone.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/scratch.h"

// GW_OSM_DIR, else the shared folder beside the repository.
inline std::string SharedExtract(std::string_view name) {
  const char* dir = std::getenv("GW_OSM_DIR");
  return (dir ? std::string(dir) : SourceDir() + "/../shared/osm") + "/" + std::string(name);
}

inline bool HaveProgram(std::string_view name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Converts and filters `pbf` into folder/temp.osm (through folder/temp.o5m, removed again).
// True when both steps succeeded.
inline bool FilterRoads(const std::string& pbf, const std::string& folder) {
  const std::string command =
      "cd '" + folder + "' && osmconvert '" + pbf +
      "' --drop-author -o=temp.o5m && osmfilter temp.o5m --keep=\"highway=motorway "
      "=motorway_link =primary =primary_link =residential =residential_link =road =secondary "
      "=secondary_link =service =tertiary =tertiary_link =trunk =trunk_link =unclassified\" "
      "--drop-relations -o=temp.osm && rm -f temp.o5m";
  return std::system(command.c_str()) == 0;
}

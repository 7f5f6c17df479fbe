// The extract server's catalogue of regions ("index-v1-nogeom.json"), read with QtCore's JSON
// parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Region {
  std::string id;
  std::string name;
  std::string parent;       // empty for a continent
  std::string pbf_url;      // the address of the region's .pbf extract
  std::string updates_url;  // its update folder (urls.updates); empty when it names none
};

// The regions of a GeoJSON FeatureCollection whose features' properties hold id, name, parent
// and urls.pbf (and urls.updates, when given), in the file's order. Entries without an id or a .pbf
// address, or with a control character in either, are left out; a control character in a name or
// parent becomes a blank. False when the text is no such collection.
bool ParseRegionCatalogue(std::string_view json, std::vector<Region>& regions);

// The entries of a package as the device unpacks them: names in their order, and bytes.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/osm_data.h"
#include "support/scratch.h"

// The names of the archive's entries in their order, and the bytes of each.
inline std::vector<std::string> ArchiveEntries(const std::string& archive) {
  std::vector<std::string> names;
  const std::string listing = archive + ".names";
  if (!RunCommand("unzip -Z1 '" + archive + "' > '" + listing + "'")) return names;
  const std::string text = ReadFileBytes(listing);
  std::filesystem::remove(listing);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    names.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

inline std::string ArchiveEntry(const std::string& archive, const std::string& name) {
  const std::string out = archive + ".entry";
  RunCommand("unzip -p '" + archive + "' '" + name + "' > '" + out + "'");
  std::string bytes = ReadFileBytes(out);
  std::filesystem::remove(out);
  return bytes;
}

// Every entry by its name: two packages with the same files compare equal, whatever the file
// times the archives hold.
inline std::map<std::string, std::string> PackageFiles(const std::string& archive) {
  std::map<std::string, std::string> files;
  for (const std::string& name : ArchiveEntries(archive)) files[name] = ArchiveEntry(archive, name);
  return files;
}

// The real extracts that tests may read (never copied into the repository) and the reference
// tools the differential tests run.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "support/scratch.h"
#include "support/skip_or_fail.h"

// GW_OSM_DIR, else the shared folder beside the repository.
inline std::string RealExtract(std::string_view name) {
  const char* dir = std::getenv("GW_OSM_DIR");
  return (dir ? std::string(dir) : SourceDir() + "/../shared/osm") + "/" + std::string(name);
}

inline std::string Fixture(std::string_view name) {
  return SourceDir() + "/tests/acquire/fixtures/" + std::string(name);
}

inline bool HaveProgram(std::string_view name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line; true when it exits with 0.
inline bool RunCommand(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

/*
 * Gives each test a fresh folder under the temporary directory and makes it the working directory,
 * with the two data folders made inside it. The destructor switches back and deletes the folder.
 * The file also holds helpers that read and write whole files, list a folder's files, and find the
 * source tree.
 */
#include "support/scratch.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchFolder::ScratchFolder() {
  // The previous directory is saved before the switch so that the destructor can return to it.
  previous = std::filesystem::current_path();
  std::string pattern = (std::filesystem::temp_directory_path() / "gw-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
  std::filesystem::create_directory(path / "osm_data");
  std::filesystem::create_directory(path / "glidewarden_data");
  std::filesystem::current_path(path);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overloads keep the destructor from throwing. The directory is restored first so
  // that the test does not sit inside the tree being removed.
  std::filesystem::current_path(previous, ignored);
  std::filesystem::remove_all(path, ignored);
}

std::string ScratchFolder::operator/(std::string_view name) const {
  return (path / std::string(name)).string();
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string SourceDir() {
  const char* dir = std::getenv("GW_SOURCE_DIR");
  // GW_SOURCE_DIR_DEFAULT is fixed at build time and used when the variable is unset.
  return dir ? dir : GW_SOURCE_DIR_DEFAULT;
}

std::vector<std::string> FileNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

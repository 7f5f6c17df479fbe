// A fresh scratch folder under /tmp that becomes the working directory for one test, with the
// folders the tool works in, removed again afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct ScratchFolder {
  std::filesystem::path path;
  std::filesystem::path previous;

  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // Absolute path of a name inside the folder.
  std::string operator/(std::string_view name) const;
};

// Whole content of a file as bytes; empty when missing.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
// The names of the files (not the folders) directly in `folder`, sorted.
std::vector<std::string> FileNamesIn(const std::filesystem::path& folder);
// The repository's source folder (tests read their fixtures from there).
std::string SourceDir();

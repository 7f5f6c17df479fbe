// What a job that was stopped in the middle of a rewrite leaves beside the files it rewrites,
// removed by the next job so that the working folder holds only what the tool names.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// A name in a folder of the working folder; "*" stands for any text at the name's start or end.
struct Leftover {
  const char* folder;
  std::string_view name;
};

// Each rewrite that writes a file beside its target and renames it over the target.
constexpr Leftover kLeftovers[] = {
    {"", "osm2Glidewarden.ini.tmp"},            // the settings saved at Go
    {"osm_data/", "*.download.new"},            // a download's record, a part's record
    {"osm_data/", "index-v1-nogeom.json.new"},  // the batch's copy of the catalogue
    {"glidewarden_data/", "osm_daten.zip.*"},   // the archive writer's temporary file
};

bool NameMatches(std::string_view name, std::string_view pattern) {
  if (pattern.starts_with('*')) return name.ends_with(pattern.substr(1));
  if (pattern.ends_with('*')) {
    return name.starts_with(pattern.substr(0, pattern.size() - 1)) && name.size() >= pattern.size();
  }
  return name == pattern;
}

void RemoveMatches(const std::string& folder, std::string_view pattern) {
  if (pattern.find('*') == std::string_view::npos) {
    DeleteFile(folder + std::string(pattern));  // never a folder of that name
    return;
  }
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) && !it->is_symlink(error)) continue;
    const std::string name = it->path().filename().string();
    if (NameMatches(name, pattern)) DeleteFile(it->path().string());
  }
}

}  // namespace

void RemoveLeftovers() {
  const std::string work = WorkingDirectory();
  for (const Leftover& leftover : kLeftovers) {
    RemoveMatches(work + leftover.folder, leftover.name);
  }
}

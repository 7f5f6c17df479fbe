// What a job that was stopped in the middle of a rewrite leaves beside the files it rewrites,
// removed by the next job so that the working folder holds only what the tool names.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "acquire/acquire.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/tile_files.h"
#include "shell/job.h"
#include "shell/shell.h"

namespace {

namespace fs = std::filesystem;

// The names a rewrite leaves in a folder of the working folder: a name that starts with `stem`
// (any text when it is empty), holds `inside` (when given) and ends with `tail`, or exactly
// `stem` + `tail` when `exact`.
struct Leftover {
  std::string_view folder;
  std::string_view stem;
  std::string_view tail;
  bool exact;
  std::string_view inside = {};
};

// Each rewrite that writes a file beside its target and renames it over the target.
constexpr Leftover kLeftovers[] = {
    {"", kSettingsFile, ".tmp", true},                    // the settings saved at Go
    {"", kDeviceRecordFile, ".new", true},                // what each device received last
    {kDownloadFolderName, "", ".download.new", false},    // a download's record, a part's record
    {kDownloadFolderName, "", ".checked.new", false},     // the server's last "current" answer
    {kDownloadFolderName, kCatalogueName, ".new", true},  // the batch's copy of the catalogue
    {kDataFolderName, kArchiveFile, ".", false},          // the archive writer's temporary file
    {"", kCoverageReportFile, ".new", true},              // the coverage report
    // An update's store of kept changes, and the change files it fetched, when it was stopped
    // before its record named the store.
    {kDownloadFolderName, "", ".new", false, ".osm.pbf.changes-"},
    {kDownloadFolderName, "", ".osc.gz", false, ".osm.pbf.update-"},
};

bool NameMatches(std::string_view name, const Leftover& leftover) {
  if (leftover.exact) {
    return name.size() == leftover.stem.size() + leftover.tail.size() &&
           name.starts_with(leftover.stem) && name.ends_with(leftover.tail);
  }
  if (!leftover.inside.empty() && name.find(leftover.inside) == std::string_view::npos) {
    return false;
  }
  if (leftover.stem.empty()) return name.ends_with(leftover.tail);
  // The archive writer's temporary name is the archive's, a point and a random suffix.
  return name.starts_with(leftover.stem) &&
         name.substr(leftover.stem.size()).starts_with(leftover.tail) &&
         name.size() > leftover.stem.size() + leftover.tail.size();
}

void RemoveMatches(const std::string& folder, const Leftover& leftover) {
  if (leftover.exact) {
    // never a folder of that name
    DeleteFile(folder + std::string(leftover.stem) + std::string(leftover.tail));
    return;
  }
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error) && !it->is_symlink(error)) continue;
    if (NameMatches(it->path().filename().string(), leftover)) DeleteFile(it->path().string());
  }
}

}  // namespace

void RemoveLeftovers() {
  const std::string work = WorkingDirectory();
  for (const Leftover& leftover : kLeftovers) {
    std::string folder = work;
    if (!leftover.folder.empty()) folder += std::string(leftover.folder) + '/';
    RemoveMatches(folder, leftover);
  }
}

// The checks that refuse a job before its steps write what the disk cannot hold, and the choice
// of the node table's place by the memory that can be had.
#include <algorithm>
#include <string>

#include "acquire/acquire.h"
#include "import/import.h"
#include "platform/files.h"
#include "platform/system_figures.h"
#include "shell/shell.h"

namespace {

// "temp.osm" takes 0.9 to 2.3 times the .pbf it comes from, by region: the smallest factor,
// in tenths.
constexpr std::int64_t kRoadFileTenthsOfPbf = 9;
// The tile files hold at least a two-hundredth of "temp.osm" (measured: 0.7 % for Monaco,
// 3.2 % for Liechtenstein), the archive at least a quarter of the tile files (0.30 and 0.33).
constexpr std::int64_t kRoadFilePerTileByte = 200;
constexpr std::int64_t kTileBytesPerArchiveByte = 4;

constexpr std::int64_t kTenthOfGigabyte = 100'000'000;

std::string WorkingFolderName() {
  const std::string folder = WorkingDirectory();
  return folder.substr(0, folder.size() - 1);
}

// Passes when the working folder's file system has `needed` bytes free (or says nothing).
StepResult RequireFreeSpace(std::int64_t needed) {
  const std::int64_t free = FreeDiskBytes(WorkingDirectory());
  if (free < 0 || free >= needed) return {};
  return {StepOutcome::Failed, NotEnoughSpaceMessage(WorkingFolderName(), needed, free)};
}

// "2.7" for 2.65e9 bytes rounded up, "2.6" rounded down.
std::string GigabyteText(std::int64_t bytes, bool round_up) {
  const std::int64_t tenths =
      round_up ? bytes / kTenthOfGigabyte + (bytes % kTenthOfGigabyte != 0 ? 1 : 0)
               : bytes / kTenthOfGigabyte;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::string NotEnoughSpaceMessage(std::string_view folder, std::int64_t needed, std::int64_t free) {
  // Rounded apart, the need always shows above the free space it was refused for.
  return "Not enough free space in " + std::string(folder) + ": about " +
         GigabyteText(std::max<std::int64_t>(needed, 0), true) + " GB needed, " +
         GigabyteText(std::max<std::int64_t>(free, 0), false) + " GB free.";
}

StepResult CheckRoomForConversion(const std::string& input_path) {
  const std::int64_t input_size = FileSize(input_path);
  // A missing input is the conversion's to report.
  if (input_size <= 0) return {};
  return RequireFreeSpace(input_size / 10 * kRoadFileTenthsOfPbf);
}

StepResult CheckRoomForImport() {
  // The table of an earlier job gives its memory back first, so that the figures count it.
  ReleaseNodeTable();
  const std::int64_t nodes = FilteredRoadNodeCount();
  const std::int64_t most = NodeTableBytesAtMost(nodes);
  const std::int64_t available = AvailableMemoryBytes();
  const bool in_file = most > available;
  PlaceNodeTable(in_file ? WorkingDirectory() : std::string());
  // Why this job's import is slower than usual.
  if (in_file) {
    WriteRunLog("node table: in a file in " + WorkingFolderName() + " (up to " +
                GigabyteText(most, true) + " GB for " + std::to_string(nodes) + " nodes, " +
                GigabyteText(std::max<std::int64_t>(available, 0), false) +
                " GB of memory available)");
  }

  const std::int64_t road_file =
      std::max<std::int64_t>(FileSize(WorkingDirectory() + kRoadFile), 0);
  const std::int64_t tiles = road_file / kRoadFilePerTileByte;
  const std::int64_t archive = tiles / kTileBytesPerArchiveByte;
  const std::int64_t table_file = in_file ? NodeTableBytesAtLeast(nodes) : 0;
  return RequireFreeSpace(tiles + std::max(table_file, archive));
}

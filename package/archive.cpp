// The data folder as the job's steps leave it: emptied before the import, packed into the
// archive the device receives, and cleared of the tile files once they are in the archive.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "package/package.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/tile_files.h"
#include "platform/zip.h"
#include "shell/job.h"

namespace {

namespace fs = std::filesystem;

constexpr int kArchiveLevel = 5;

// The regular files (and links) directly in the data folder; sub-folders are left alone.
StepResult ListDataFiles(std::vector<fs::path>& files) {
  const std::string folder = DataFolder();
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!entry->is_directory()) files.push_back(entry->path());
  }
  if (error) return Failure(FileErrorText(folder.substr(0, folder.size() - 1), error.value()));
  return {};
}

bool HasCsvExtension(const fs::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), LowerAscii);
  return extension == ".csv";
}

// Deletes the data folder's files that `chosen` picks; the first that resists ends the step.
template <typename Choice>
StepResult DeleteDataFiles(Choice chosen) {
  std::vector<fs::path> files;
  if (StepResult listed = ListDataFiles(files); !IsDone(listed)) return listed;
  for (const fs::path& file : files) {
    if (!chosen(file)) continue;
    if (const int error = DeleteFile(file.string()); error != 0) {
      return Failure(FileErrorText(file.string(), error));
    }
  }
  return {};
}

// The archive of the data folder's files, which the bar follows.
StepResult PackDataFiles() {
  std::vector<fs::path> files;
  if (StepResult listed = ListDataFiles(files); !IsDone(listed)) return listed;
  std::vector<ZipEntry> entries;
  for (const fs::path& file : files) {
    std::string name = file.filename().string();
    if (name != kArchiveFile) entries.push_back({file.string(), std::move(name)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  StepProgress pacer = WindowPacer();
  const ZipResult zipped = WriteZipArchive(
      DataFolder() + kArchiveFile, entries, kArchiveLevel, [&pacer](double fraction) {
        return pacer(static_cast<std::int64_t>(fraction * 1000), 1000);
      });
  switch (zipped.outcome) {
    case ZipOutcome::Done:
      return {};
    case ZipOutcome::Stopped:
      return Cancellation();
    case ZipOutcome::Failed:
      break;
  }
  return Failure(zipped.message);
}

}  // namespace

StepResult EmptyDataFolder() {
  return DeleteDataFiles([](const fs::path&) { return true; });
}

StepResult DeleteTileFiles() {
  return DeleteDataFiles(HasCsvExtension);
}

StepResult PackDataFolder() {
  return LeavingBarEmpty(PackDataFiles());
}

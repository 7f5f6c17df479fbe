// The job's conversion, filter, delete and archive commands, done in-process. Long ones show
// their progress on the progress bar and let the window breathe, so that Cancel works.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/osm.h"
#include "platform/window.h"
#include "platform/zip.h"

namespace {

namespace fs = std::filesystem;

constexpr auto kPumpInterval = std::chrono::milliseconds(200);
constexpr int kArchiveLevel = 5;
constexpr std::string_view kArchiveName = "osm_daten.zip";

// At its first call and then every 200 ms: the progress bar shows how far the step is, and the
// pending window events are handled. False once Cancel has ended the job.
StepProgress WindowPacer() {
  return [last = std::chrono::steady_clock::time_point{}, first = true](
             std::int64_t done, std::int64_t total) mutable {
    const auto now = std::chrono::steady_clock::now();
    if (!first && now - last < kPumpInterval) return true;
    first = false;
    last = now;
    SetProgressRange(0, total);
    SetProgressPosition(kProgressBar, std::clamp<std::int64_t>(done, 0, total));
    PumpEvents();
    return job_running != 0;
  };
}

// However a step that showed its progress ended, it leaves the bar empty behind it. After a
// Cancel the abort has emptied it already, and nothing touches the window after an abort.
StepResult LeavingBarEmpty(StepResult result) {
  if (job_running != 0) SetProgressPosition(kProgressBar, 0);
  return result;
}

StepResult Failure(std::string message) {
  return {StepOutcome::Failed, std::move(message)};
}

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
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".csv";
}

// Deletes the data folder's files that `chosen` picks; the first that resists ends the step.
template <typename Choice>
StepResult DeleteDataFiles(Choice chosen) {
  std::vector<fs::path> files;
  if (StepResult listed = ListDataFiles(files); listed.outcome != StepOutcome::Done) return listed;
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
  if (StepResult listed = ListDataFiles(files); listed.outcome != StepOutcome::Done) return listed;
  std::vector<ZipEntry> entries;
  for (const fs::path& file : files) {
    std::string name = file.filename().string();
    if (name != kArchiveName) entries.push_back({file.string(), std::move(name)});
  }
  std::sort(entries.begin(), entries.end(),
            [](const ZipEntry& a, const ZipEntry& b) { return a.name < b.name; });
  StepProgress pacer = WindowPacer();
  const ZipResult zipped = WriteZipArchive(
      DataFolder() + std::string(kArchiveName), entries, kArchiveLevel, [&pacer](double fraction) {
        return pacer(static_cast<std::int64_t>(fraction * 1000), 1000);
      });
  switch (zipped.outcome) {
    case ZipOutcome::Done:
      return {};
    case ZipOutcome::Stopped:
      return {StepOutcome::Cancelled, {}};
    case ZipOutcome::Failed:
      break;
  }
  return Failure(zipped.message);
}

}  // namespace

StepResult ConvertExtract(const std::string& input_path) {
  return LeavingBarEmpty(
      ScanOsmInput(input_path, OsmInputFormat::Pbf, WorkingDirectory(), WindowPacer()));
}

StepResult FilterExtract(bool with_speed_cameras) {
  if (!with_speed_cameras) DeleteFile(WorkingDirectory() + "blitz.osm");
  return LeavingBarEmpty(WriteFilteredOutputs(with_speed_cameras, WindowPacer()));
}

StepResult FilterOsmFile(const std::string& input_path, bool with_speed_cameras) {
  StepResult scanned = LeavingBarEmpty(
      ScanOsmInput(input_path, OsmInputFormat::Xml, WorkingDirectory(), WindowPacer()));
  if (scanned.outcome != StepOutcome::Done) return scanned;
  return FilterExtract(with_speed_cameras);
}

StepResult EmptyDataFolder() {
  return DeleteDataFiles([](const fs::path&) { return true; });
}

StepResult DeleteTileFiles() {
  return DeleteDataFiles(HasCsvExtension);
}

StepResult PackDataFolder() {
  return LeavingBarEmpty(PackDataFiles());
}

std::string ExtractDataDate(const std::string& input_path) {
  const std::string extension = fs::path(input_path).extension().string();
  const bool is_xml = extension.size() == 4 && (extension[1] | 0x20) == 'o' &&
                      (extension[2] | 0x20) == 's' && (extension[3] | 0x20) == 'm';
  const std::string stamp = is_xml ? OsmXmlDataTimestamp(input_path) : PbfDataTimestamp(input_path);
  // "2013-08-03T19:00:00Z": the date and the minute in UTC; any other form as it stands.
  const bool iso_utc = stamp.size() >= 17 && stamp[4] == '-' && stamp[7] == '-' &&
                       stamp[10] == 'T' && stamp[13] == ':' && stamp.back() == 'Z';
  if (iso_utc) return stamp.substr(0, 10) + " " + stamp.substr(11, 5) + " UTC";
  return stamp.empty() ? "unknown" : stamp;
}

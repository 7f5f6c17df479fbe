// The job started by "Go": its source is the extract in combo box 19 (option 1) or the .osm
// file in field 3 (option 2). Without a source nothing starts.
#include <string>
#include <string_view>

#include "acquire/acquire.h"
#include "import/import.h"
#include "platform/files.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

constexpr char kDownloadFolder[] = "osm_data/";

// Whether the job goes on after a step. A Cancel has already ended the job in PumpEvents; a
// failure ends it here with the step's message.
bool Proceed(const StepResult& result) {
  switch (result.outcome) {
    case StepOutcome::Done:
      return job_running == 1;
    case StepOutcome::Cancelled:
      if (job_running == 1) AbortJob();  // a step that stopped without the user's Cancel
      return false;
    case StepOutcome::Failed:
      FailJob(result.message);
      return false;
  }
  return false;
}

void LockForJob() {
  job_running = 1;
  SetJobLock("Cancel", true);
}

bool WithSpeedCameras() {
  return GetState(kSpeedcamCheckBox) == 1;
}

// For an extract URL: the download into "osm_data/" under the URL's file name.
bool DownloadInput(const std::string& url) {
  SetStatus("Download data ...");
  const std::string folder = WorkingDirectory() + kDownloadFolder;
  const std::string name = ExtractFileName(url);
  download_active = 1;
  const DownloadResult downloaded = DownloadExtract(folder, name, url);
  InputPath = folder + name;
  if (downloaded.outcome == StepOutcome::Done) download_decision = DownloadDecisionText(downloaded);
  // After a Cancel or a failure the download has removed or kept its own partial file;
  // InputPath may be an earlier complete download of the same extract and stays.
  return Proceed({downloaded.outcome, downloaded.message});
}

// A .pbf extract, downloaded or local, into "temp.osm" and "blitz.osm".
bool PreparePbfInput(const std::string& source) {
  LockForJob();
  if (IsExtractUrl(source)) {
    if (!DownloadInput(source)) return false;
  } else {
    InputPath = source;
  }
  SetStatus("Convert data ...");
  if (!Proceed(CheckRoomForConversion(InputPath))) return false;
  if (!Proceed(ConvertExtract(InputPath))) {
    DiscardOsmScan();  // a scan that read to its end but will not be written
    return false;
  }
  SetStatus("Filter data ...");
  if (!Proceed(FilterExtract(WithSpeedCameras()))) return false;
  DeleteFile(WorkingDirectory() + "temp.o5m");  // left by earlier versions of the tool
  return true;
}

// A local .osm file into "temp.osm" and "blitz.osm".
bool PrepareOsmInput(const std::string& source) {
  LockForJob();
  InputPath = source;
  SetStatus("Filter data ...");
  return Proceed(FilterOsmFile(InputPath, WithSpeedCameras()));
}

}  // namespace

bool IsExtractUrl(std::string_view text) {
  return FindTextNoCase(text, "http://") == 1 || FindTextNoCase(text, "https://") == 1;
}

void RunJob() {
  // A changed IP ends the tool before anything else happens.
  CheckIpUnchanged();
  job_outcome = JobOutcome::None;
  download_decision.clear();
  extract_data_date.clear();
  // The counters start again.
  ResetCounters();
  // The settings as the job starts with them.
  SaveSettings();
  if (GetState(kPbfOption) == 1) {
    // No extract: no job.
    const std::string extract = GetText(kExtractCombo);
    if (extract.empty()) return;
    if (!PreparePbfInput(extract)) return;
    extract_data_date = ExtractDataDate(InputPath);
  } else if (GetState(kOsmOption) == 1) {
    // No .osm file: no job.
    const std::string osm_path = GetText(kOsmPathField);
    if (osm_path.empty()) return;
    if (!PrepareOsmInput(osm_path)) return;
    extract_data_date = ExtractDataDate(InputPath);
  } else {
    return;
  }
  // Room for the import, the data folder emptied, then the import, which ends the job itself.
  if (!Proceed(CheckRoomForImport())) return;
  SetStatus("Import data ...");
  if (!Proceed(EmptyDataFolder())) return;
  static_cast<void>(RunImport());  // the import ends the job itself, however it goes
}

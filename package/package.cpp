// The end of every import: the area file, the archive of the data folder, the upload to the
// device, the job's end and the removal of the intermediate files.
#include <string>
#include <string_view>

#include "acquire/acquire.h"
#include "import/import.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/utf8.h"
#include "platform/window.h"
#include "shell/job.h"

namespace {

// "area.ini": the area code as its one line; none for an empty code.
StepResult WriteAreaFile() {
  const std::string area_code(TrimBlanks(GetText(kAreaCodeField)));
  if (area_code.empty()) return {};
  const std::string path = DataFolder() + "area.ini";
  TextWriter area_file;
  CreateTextFile(area_file, path);
  WriteTextLine(area_file, area_code);
  if (!CloseTextWriter(area_file)) {
    return {StepOutcome::Failed, "Cannot write " + FileErrorText(path, area_file.error)};
  }
  return {};
}

// True when the step ended the job: cancelled (the abort has run) or failed (told here).
bool EndsJob(const StepResult& step) {
  if (step.outcome == StepOutcome::Failed) FailJob(step.message);
  return step.outcome != StepOutcome::Done;
}

// A Cancel handled by PumpEvents has ended the job already.
bool WasCancelled() {
  return job_running == 0;
}

void DeleteIntermediateFiles() {
  const std::string folder = WorkingDirectory();
  for (const char* name : {"temp.osm", "blitz.osm", "dach.html"}) DeleteFile(folder + name);
  const std::string data = DataFolder();
  for (const char* name : {"speedcam.dat", "area.ini"}) DeleteFile(data + name);
}

// Everything up to the job's end; a job that was cancelled or failed leaves at once.
void PackAndUpload() {
  // A Cancel at the import's last progress display has ended the job already.
  if (WasCancelled()) return;
  // The area file.
  if (EndsJob(WriteAreaFile())) return;
  // Status; every point of the import on disk before the folder is read.
  SetStatus("Create Zipfile ...");
  if (EndsJob(FlushTileFiles())) return;
  // The archive, then the window breathes: a Cancel pressed meanwhile ends the job here
  //    rather than reaching the idle window as a press of Exit.
  if (EndsJob(PackDataFolder())) return;
  PumpEvents();
  if (WasCancelled()) return;
  // The tile files, now in the archive.
  if (EndsJob(DeleteTileFiles())) return;
  // The upload; a Cancel during it has ended the job with "Operation aborted".
  const JobOutcome package = UploadPackage();
  if (WasCancelled()) return;
  // The job's end and its final status.
  FinishJob(package);
}

}  // namespace

void WritePackage() {
  PackAndUpload();
  // The intermediate files go, however the job ended.
  DeleteIntermediateFiles();
}

// The job's flags, PumpEvents (the one way by which long steps let the window breathe) and the
// three ends of a job, each of which sets job_outcome.
#include "platform/files.h"
#include "platform/window.h"
#include "shell/shell.h"

std::uint8_t job_running = 0;
std::uint8_t download_active = 0;
std::uint8_t device_online = 0;
std::string InputPath;
std::string download_decision;
std::string extract_data_date;
JobOutcome job_outcome = JobOutcome::None;

std::string DataFolder() {
  return WorkingDirectory() + "glidewarden_data/";
}

namespace {

// The end of a cancelled or failed job.
void StopJob(JobOutcome outcome) {
  job_running = 0;
  download_active = 0;
  // A step that still holds one of them open reads on from the nameless file until it closes it.
  const std::string folder = WorkingDirectory();
  DeleteFile(folder + "temp.osm");
  DeleteFile(folder + "blitz.osm");
  DeleteFile(folder + "dach.html");
  SetText(kLoadedValue, "");
  SetText(kSizeValue, "");
  SetProgressPosition(kProgressBar, 0);
  SetJobLock("Exit", false);
  SetStatus("Operation aborted");
  job_outcome = outcome;
}

}  // namespace

void AbortJob() {
  StopJob(JobOutcome::Aborted);
}

void PumpEvents() {
  WindowEvent event;
  while (PollEvent(event)) {
    if (event.kind == EventKind::Control && event.control == kExitButton) AbortJob();
  }
}

void FailJob(std::string_view message) {
  ShowMessage("Error", message, MessageButtons::Ok);
  StopJob(JobOutcome::Failed);
}

void FinishJob(JobOutcome package) {
  job_running = 0;
  SetEnabled(kExitButton, true);
  for (int control : kJobLockedControls) SetEnabled(control, true);
  SetText(kExitButton, "Exit");
  // "Upload successful" stays as the upload showed it.
  if (package != JobOutcome::Uploaded) SetStatus("Import successful");
  job_outcome = package;
}

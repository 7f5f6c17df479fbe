// The job's flags, PumpEvents (the one way by which long steps let the window breathe), the
// progress displays of long steps and the three ends of a job, each of which sets job_outcome.
#include <algorithm>
#include <chrono>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/window.h"
#include "shell/shell.h"

std::uint8_t job_running = 0;
std::uint8_t download_active = 0;
std::uint8_t device_online = 0;
std::string download_decision;
bool extract_not_found = false;
std::string extract_data_date;
std::uint8_t coverage_report_wanted = 1;
std::uint8_t full_download_wanted = 0;
JobOutcome job_outcome = JobOutcome::None;

namespace {

constexpr auto kPumpInterval = std::chrono::milliseconds(200);

// The end of a cancelled or failed job.
void StopJob(JobOutcome outcome) {
  job_running = 0;
  download_active = 0;
  // A step that still holds one of them open reads on from the nameless file until it closes it.
  DeleteWorkingFiles();
  SetText(kLoadedValue, "");
  SetText(kSizeValue, "");
  SetProgressPosition(kProgressBar, 0);
  SetJobLock("Exit", false);
  EnterPhase(JobPhase::Aborted);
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
  if (package != JobOutcome::Uploaded) EnterPhase(JobPhase::ImportSuccessful);
  job_outcome = package;
}

void DeleteWorkingFiles() {
  const std::string folder = WorkingDirectory();
  for (const char* name : {kRoadFile, kCameraFile, kServerPageFile}) DeleteFile(folder + name);
}

Flow ShowProgress(int control, std::int64_t value) {
  SetText(control, FormatCount(value));
  PumpEvents();
  return job_running == 0 ? Flow::Ended : Flow::Goes;
}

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

StepResult LeavingBarEmpty(StepResult result) {
  if (job_running != 0) SetProgressPosition(kProgressBar, 0);
  return result;
}

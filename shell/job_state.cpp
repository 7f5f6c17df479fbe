// The job's flags and PumpEvents, the one way by which long steps let the window breathe.
#include "platform/files.h"
#include "platform/window.h"
#include "shell/shell.h"

std::uint8_t job_running = 0;
std::uint8_t download_active = 0;
std::uint8_t device_online = 0;
std::string InputPath;
std::string download_decision;
std::string extract_data_date;

void AbortJob() {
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
}

void PumpEvents() {
  WindowEvent event;
  while (PollEvent(event)) {
    if (event.kind == EventKind::Control && event.control == kExitButton) AbortJob();
  }
}

void FailJob(std::string_view message) {
  ShowMessage("Error", message, MessageButtons::Ok);
  AbortJob();
}

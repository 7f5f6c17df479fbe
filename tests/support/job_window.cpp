#include "support/job_window.h"

#include "platform/window_headless.h"
#include "shell/shell.h"

void OpenWindowOfARunningJob() {
  ResetHeadless();
  OpenMainWindow();
  SetEnabled(kExitButton, true);
  SetJobLock("Cancel", true);
  job_running = 1;
}

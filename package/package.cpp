// Placeholder until the package step exists: the job ends as imported.
#include "package/package.h"
#include "shell/shell.h"

void WritePackage() {
  job_running = 0;
  SetEnabled(kExitButton, true);
  SetJobLock("Exit", false);
  SetStatus("Import successful");
}

// The main window as it stands while a job runs, for tests of the job's steps.
#pragma once

// A fresh headless main window with Exit enabled, then locked for a job (caption "Cancel") and
// the job-running flag set, as Go leaves it. The other flags are left to the caller.
void OpenWindowOfARunningJob();

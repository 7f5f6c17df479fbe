// The main window as it stands while a job runs, for tests of the job's steps.
#pragma once

#include "shell/shell.h"

// A fresh headless main window with Exit enabled, then locked for a job (caption "Cancel") and
// the job-running flag set, as Go leaves it. The other flags are left to the caller.
void OpenWindowOfARunningJob();
// Presses Cancel at the given poll of the event queue (1 = the first).
void CancelAtPoll(int poll);

// The job of the window's choices from `first` on, as Go runs it from there: true when the job
// got as far as its package (Imported, Uploaded or NotUploaded), false when it ended before.
bool RunJobOfTheWindowFrom(JobStep first);

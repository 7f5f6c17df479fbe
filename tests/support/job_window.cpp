/*
 * Builds the main window in the state it has during a running job, then runs that job's steps from
 * a chosen step. A poll hook can press Cancel at a given poll of the event queue.
 */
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

void CancelAtPoll(int poll) {
  // Each hook has its own count, and the mutable lambda raises it on each poll. With poll 3, Exit
  // is clicked on the third poll.
  SetPollHook([poll, count = 0]() mutable {
    if (++count == poll) UserClick(kExitButton);
  });
}

bool RunJobOfTheWindowFrom(JobStep first) {
  job_outcome = JobOutcome::None;
  Job job;
  ReadJobChoices(job.choices);
  job.input_path = job.choices.source;
  RunJobSteps(job, first);
  return job_outcome == JobOutcome::Imported || job_outcome == JobOutcome::Uploaded ||
         job_outcome == JobOutcome::NotUploaded;
}

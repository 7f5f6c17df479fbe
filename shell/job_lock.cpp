// One job at a time in a working folder: both front ends take the folder's job lock, so that a
// timer's run never overlaps the window's job or another run, which would share the same
// downloads, intermediate files and archive.
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

FileLock job_lock;
int job_lock_count = 0;  // takes of this process not yet given back

// Gives the count back however the job ends, an exception of a test's ExitTool included.
struct JobLockHeld {
  JobLockHeld() = default;
  JobLockHeld(const JobLockHeld&) = delete;
  JobLockHeld& operator=(const JobLockHeld&) = delete;
  ~JobLockHeld() { ReleaseJobLock(); }
};

}  // namespace

std::string AnotherJobRunsMessage() {
  std::string folder = WorkingDirectory();
  if (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  return "Another job runs in " + folder + ": nothing done";
}

bool TakeJobLock() {
  if (job_lock_count > 0) {
    ++job_lock_count;
    return true;
  }
  int error = 0;
  if (TryLockFile(job_lock, WorkingDirectory() + kJobLockFile, error) == LockAttempt::Busy) {
    return false;
  }
  ++job_lock_count;  // held, or a folder that cannot hold the file: the job goes on
  return true;
}

void ReleaseJobLock() {
  if (job_lock_count == 0) return;
  if (--job_lock_count == 0) UnlockFile(job_lock);
}

void RunJobUnderLock() {
  if (!TakeJobLock()) {
    ShowMessage("", AnotherJobRunsMessage(), MessageButtons::Ok);
    return;
  }
  const JobLockHeld held;
  RunJob();
}

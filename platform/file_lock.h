// An advisory lock on a file (flock), held by one process at a time. The kernel releases it when
// the process ends, however it ends, so a killed process leaves no stale lock behind.
#pragma once

#include <string>

struct FileLock {
  int fd = -1;       // the locked file while the lock is held; -1 otherwise
  std::string path;  // removed again when the lock is given up

  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // gives the lock up
};

enum class LockAttempt {
  Taken,   // this process holds the lock now
  Busy,    // another process (or another FileLock of this one) holds it
  Failed,  // the file cannot be opened or locked: `error` says why
};

// Opens the file (created when missing) and locks it exclusively without waiting. A holder
// removes the file as it gives the lock up; an attempt that meets a file removed meanwhile tries
// again on the new one, so two processes never both hold a lock on the same path.
LockAttempt TryLockFile(FileLock& lock, const std::string& path, int& error);
// Removes the file and gives the lock up; nothing happens when no lock is held.
void UnlockFile(FileLock& lock);

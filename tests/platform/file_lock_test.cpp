// The advisory file lock: one holder at a time, the file gone when it is given up, no stale
// lock after a holder is killed.
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/file_lock.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(FileLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
  ScratchFolder scratch;
  const std::string path = scratch / "job.lock";
  int error = -1;
  FileLock first;
  ASSERT_EQ(TryLockFile(first, path, error), LockAttempt::Taken);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(fs::exists(path));
  // A second open of the same file, even in this process, finds it taken.
  FileLock second;
  EXPECT_EQ(TryLockFile(second, path, error), LockAttempt::Busy);
  EXPECT_EQ(second.fd, -1);
  UnlockFile(first);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(TryLockFile(second, path, error), LockAttempt::Taken);
  {
    FileLock scoped;
    EXPECT_EQ(TryLockFile(scoped, path, error), LockAttempt::Busy);
  }
  UnlockFile(second);
  UnlockFile(second);  // nothing held: nothing happens
}

// The kernel gives the lock of a killed process up; the file it leaves takes a new lock.
TEST(FileLock, KilledHolderLeavesNoLock) {
  ScratchFolder scratch;
  const std::string path = scratch / "job.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    FileLock held;
    int child_error = 0;
    const char taken = TryLockFile(held, path, child_error) == LockAttempt::Taken ? 'y' : 'n';
    if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');
  int error = 0;
  FileLock lock;
  EXPECT_EQ(TryLockFile(lock, path, error), LockAttempt::Busy);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(TryLockFile(lock, path, error), LockAttempt::Taken);
}

TEST(FileLock, FolderThatIsMissingFailsWithItsCause) {
  ScratchFolder scratch;
  int error = 0;
  FileLock lock;
  EXPECT_EQ(TryLockFile(lock, scratch / "missing/job.lock", error), LockAttempt::Failed);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(lock.fd, -1);
}

}  // namespace

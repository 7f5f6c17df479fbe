// The advisory file lock: flock on a file that its holder removes when it is done.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A path removed and made again between the open and the lock costs one more round; more than
// a few rounds in a row would need other processes to take and give up the lock all the time.
constexpr int kLockRounds = 16;

int OpenLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A file that is there but not ours to write can still be locked (flock needs no write).
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  return fd;
}

// Whether the open file is still the one at `path`: its holder may have removed it between our
// open and our lock, and a lock on a removed file keeps nobody out.
bool StillAtPath(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

FileLock::~FileLock() {
  UnlockFile(*this);
}

LockAttempt TryLockFile(FileLock& lock, const std::string& path, int& error) {
  UnlockFile(lock);
  error = 0;
  for (int round = 0; round < kLockRounds; ++round) {
    const int fd = OpenLockFile(path);
    if (fd < 0) {
      error = errno;
      return LockAttempt::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int cause = errno;
      ::close(fd);
      if (cause == EWOULDBLOCK) return LockAttempt::Busy;
      if (cause == EINTR) continue;
      error = cause;
      return LockAttempt::Failed;
    }
    if (StillAtPath(fd, path)) {
      lock.fd = fd;
      lock.path = path;
      return LockAttempt::Taken;
    }
    ::close(fd);
  }
  return LockAttempt::Busy;
}

void UnlockFile(FileLock& lock) {
  if (lock.fd < 0) return;
  // Removed while still locked: whoever opened it meanwhile finds it gone once it gets the lock.
  ::unlink(lock.path.c_str());
  ::close(lock.fd);
  lock.fd = -1;
  lock.path.clear();
}

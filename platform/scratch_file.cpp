// Scratch files: O_TMPFILE where the file system has it, else a named file unlinked at once.
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/files.h"

namespace {

// Counts successful opens only, from any thread. The count never goes down when a file is closed.
std::atomic<std::int64_t> files_opened = 0;

}  // namespace

ScratchFile::~ScratchFile() {
  CloseScratchFile(*this);
}

bool OpenScratchFile(ScratchFile& scratch, const std::string& folder) {
  // A file already held by `scratch` is closed first, so reopening never leaks a descriptor.
  CloseScratchFile(scratch);
  scratch.size = 0;
  scratch.error = 0;
  scratch.folder = folder;
  // When the file system refuses O_TMPFILE, a named file is created in the folder instead and
  // unlinked at once, so either way the file ends up without a name.
  scratch.fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (scratch.fd < 0) {
    std::string name = folder + ".scratch-XXXXXX";
    scratch.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (scratch.fd >= 0) ::unlink(name.c_str());
  }
  if (scratch.fd < 0) scratch.error = errno;
  if (scratch.fd >= 0) ++files_opened;
  return scratch.fd >= 0;
}

bool AppendScratch(ScratchFile& scratch, std::string_view bytes) {
  if (scratch.error != 0) return false;
  while (!bytes.empty()) {
    // Writing at `size` with pwrite needs no seek and leaves the file offset alone, so reads at
    // other offsets cannot disturb appends.
    const ssize_t put = ::pwrite(scratch.fd, bytes.data(), bytes.size(), scratch.size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of 0 bytes is recorded as EIO instead of being retried, so the loop cannot spin
      // forever.
      scratch.error = put < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
    scratch.size += put;
  }
  return true;
}

bool ReadScratch(ScratchFile& scratch, std::int64_t offset, char* data, std::size_t length) {
  if (scratch.error != 0) return false;
  while (length > 0) {
    const ssize_t got = ::pread(scratch.fd, data, length, offset);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ended before `length` bytes were read.
    if (got <= 0) {
      scratch.error = got < 0 ? errno : EIO;
      return false;
    }
    data += got;
    offset += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// The destructor calls this too. Setting fd to -1 makes a second close do nothing.
void CloseScratchFile(ScratchFile& scratch) {
  if (scratch.fd >= 0) ::close(scratch.fd);
  scratch.fd = -1;
}

std::string ScratchErrorText(const ScratchFile& scratch) {
  return FileErrorText(scratch.folder, scratch.error) + " (temporary data)";
}

std::int64_t ScratchFilesOpened() {
  return files_opened;
}

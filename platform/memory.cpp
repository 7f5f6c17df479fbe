// Reserved regions over mmap: reserved as inaccessible address space (which counts against no
// memory limit), committed in large steps with mprotect, discarded with madvise. A file-backed
// region maps its nameless file over the reservation, step by step, each step's blocks
// allocated first.
#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace {

// A region grows by a thirty-second of what it holds, in whole large pages, and by at most
// 64 MiB: few system calls for a large table, little committed beyond the end of a small one.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kLargestCommitStep = std::size_t{64} << 20;

std::size_t RoundUp(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Inaccessible address space of `bytes` (halved as long as the system refuses, down to
// `minimum_bytes`), starting on a large page's border; nullptr when even the minimum is refused.
// `bytes` is set to what was reserved.
std::byte* ReserveAddressSpace(std::size_t& bytes, std::size_t minimum_bytes) {
  bytes = RoundUp(std::max(bytes, minimum_bytes), kLargePage);
  for (;;) {
    // One large page more than asked, so that the region can start on a large page's border.
    void* mapped = ::mmap(nullptr, bytes + kLargePage, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) {
      const auto start = reinterpret_cast<std::uintptr_t>(mapped);
      const std::size_t head = RoundUp(start, kLargePage) - start;
      auto* const base = static_cast<std::byte*>(mapped) + head;
      if (head > 0) ::munmap(mapped, head);
      ::munmap(base + bytes, kLargePage - head);
      return base;
    }
    if (bytes / 2 < minimum_bytes) return nullptr;
    bytes = RoundUp(bytes / 2, kLargePage);
  }
}

// Maps `length` bytes of the region's file from `offset` over its reservation, the file's
// blocks allocated first. 0 or the errno.
int MapFileStep(ReservedRegion& region, std::size_t offset, std::size_t length) {
  // posix_fallocate writes zeros itself where the file system has no fallocate.
  if (const int error =
          ::posix_fallocate(region.file, static_cast<off_t>(offset), static_cast<off_t>(length));
      error != 0) {
    return error;
  }
  if (::mmap(region.base + offset, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
             region.file, static_cast<off_t>(offset)) == MAP_FAILED) {
    return errno;
  }
  return 0;
}

}  // namespace

ReservedRegion::~ReservedRegion() {
  ReleaseRegion(*this);
}

bool ReserveRegion(ReservedRegion& region, std::size_t bytes, std::size_t minimum_bytes) {
  ReleaseRegion(region);
  std::byte* const base = ReserveAddressSpace(bytes, minimum_bytes);
  if (base == nullptr) {
    region.error = ENOMEM;
    return false;
  }
  // Large pages where the system offers them: far fewer faults as the table fills, and fewer
  // address translations for the lookups.
  ::madvise(base, bytes, MADV_HUGEPAGE);
  region.base = base;
  region.reserved = bytes;
  region.committed = 0;
  return true;
}

bool ReserveFileRegion(ReservedRegion& region, const std::string& folder, std::size_t bytes,
                       std::size_t minimum_bytes) {
  ReleaseRegion(region);
  const int file = OpenNamelessFile(folder);
  if (file < 0) {
    region.error = errno;
    return false;
  }
  std::byte* const base = ReserveAddressSpace(bytes, minimum_bytes);
  if (base == nullptr) {
    ::close(file);
    region.error = ENOMEM;
    return false;
  }
  region.base = base;
  region.reserved = bytes;
  region.committed = 0;
  region.file = file;
  return true;
}

bool CommitRegion(ReservedRegion& region, std::size_t bytes) {
  if (bytes <= region.committed) return true;
  if (bytes > region.reserved) {
    region.error = ENOMEM;
    return false;
  }
  const std::size_t step =
      std::clamp(RoundUp(region.committed / 32, kLargePage), kLargePage, kLargestCommitStep);
  std::size_t target = std::min(region.reserved, RoundUp(bytes, step));
  const std::size_t length = target - region.committed;
  int error = 0;
  if (region.file >= 0) {
    error = MapFileStep(region, region.committed, length);
  } else if (::mprotect(region.base + region.committed, length, PROT_READ | PROT_WRITE) != 0) {
    error = errno;
  }
  if (error != 0) {
    region.error = error;
    return false;
  }
  region.committed = target;
  return true;
}

void DiscardRegion(ReservedRegion& region, std::size_t keep_bytes) {
  const std::size_t from = RoundUp(keep_bytes, PageSize());
  if (from >= region.committed) return;
  if (region.file < 0) {
    ::madvise(region.base + from, region.committed - from, MADV_DONTNEED);
    return;
  }
  // A file's pages would keep their bytes when dropped: the part beyond is made inaccessible
  // again and cut off the file, which frees its blocks.
  if (::mmap(region.base + from, region.committed - from, PROT_NONE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
    region.error = errno;  // the part stays as it was, committed
    return;
  }
  if (::ftruncate(region.file, static_cast<off_t>(from)) != 0) region.error = errno;
  region.committed = from;
}

void ReleaseRegion(ReservedRegion& region) {
  if (region.base != nullptr) ::munmap(region.base, region.reserved);
  if (region.file >= 0) ::close(region.file);
  region.base = nullptr;
  region.reserved = region.committed = 0;
  region.file = -1;
}

int OpenNamelessFile(const std::string& folder) {
  const int file = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file >= 0) return file;
  // Kernels and file systems without O_TMPFILE answer with one of these.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return OpenUnlinkedFile(folder);
  return -1;
}

int OpenUnlinkedFile(const std::string& folder) {
  std::string name = folder;
  if (name.empty() || name.back() != '/') name += '/';
  name += ".osm2glidewarden-table-XXXXXX";
  const int file = ::mkostemp(name.data(), O_CLOEXEC);
  if (file < 0) return -1;
  if (::unlink(name.c_str()) != 0) {
    const int error = errno;
    ::close(file);
    errno = error;
    return -1;
  }
  return file;
}

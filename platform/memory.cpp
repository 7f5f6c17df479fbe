// Reserved regions over mmap: reserved as inaccessible address space (which counts against no
// memory limit), committed in large steps with mprotect, discarded with madvise.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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

}  // namespace

ReservedRegion::~ReservedRegion() {
  ReleaseRegion(*this);
}

bool ReserveRegion(ReservedRegion& region, std::size_t bytes, std::size_t minimum_bytes) {
  ReleaseRegion(region);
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
      // Large pages where the system offers them: far fewer faults as the table fills, and
      // fewer address translations for the lookups.
      ::madvise(base, bytes, MADV_HUGEPAGE);
      region.base = base;
      region.reserved = bytes;
      region.committed = 0;
      return true;
    }
    if (bytes / 2 < minimum_bytes) return false;
    bytes = RoundUp(bytes / 2, kLargePage);
  }
}

bool CommitRegion(ReservedRegion& region, std::size_t bytes) {
  if (bytes <= region.committed) return true;
  if (bytes > region.reserved) return false;
  const std::size_t step =
      std::clamp(RoundUp(region.committed / 32, kLargePage), kLargePage, kLargestCommitStep);
  std::size_t target = std::min(region.reserved, RoundUp(bytes, step));
  if (::mprotect(region.base + region.committed, target - region.committed,
                 PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
  region.committed = target;
  return true;
}

void DiscardRegion(ReservedRegion& region, std::size_t keep_bytes) {
  const std::size_t from = RoundUp(keep_bytes, PageSize());
  if (from < region.committed)
    ::madvise(region.base + from, region.committed - from, MADV_DONTNEED);
}

void ReleaseRegion(ReservedRegion& region) {
  if (region.base != nullptr) ::munmap(region.base, region.reserved);
  region.base = nullptr;
  region.reserved = region.committed = 0;
}

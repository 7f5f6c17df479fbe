// Address space reserved once and made usable as a table fills: a table that grows in place,
// is never copied, and whose resident memory follows what was written into it.
#pragma once

#include <cstddef>

struct ReservedRegion {
  std::byte* base = nullptr;
  std::size_t reserved = 0;   // bytes of address space held
  std::size_t committed = 0;  // bytes from base that may be read and written

  ReservedRegion() = default;
  ReservedRegion(const ReservedRegion&) = delete;
  ReservedRegion& operator=(const ReservedRegion&) = delete;
  ~ReservedRegion();
};

// Holds `bytes` of address space without using memory; when the system refuses that much,
// smaller sizes are tried down to `minimum_bytes`. False when even that is refused.
bool ReserveRegion(ReservedRegion& region, std::size_t bytes, std::size_t minimum_bytes);
// Makes at least the first `bytes` usable (zero-filled where never written). False when the
// reservation is too small or the system has no memory for it.
bool CommitRegion(ReservedRegion& region, std::size_t bytes);
// Gives the memory of the committed part beyond its first `keep_bytes` back to the system; that
// part reads as zero again.
void DiscardRegion(ReservedRegion& region, std::size_t keep_bytes);
void ReleaseRegion(ReservedRegion& region);

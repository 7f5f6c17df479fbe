// Address space reserved once and made usable as a table fills: a table that grows in place,
// is never copied, and whose resident memory follows what was written into it. A region lives
// in memory, or, where memory is short, in a file that has no name (nothing is left behind
// when the process ends, however it ends).
#pragma once

#include <cstddef>
#include <string>

struct ReservedRegion {
  std::byte* base = nullptr;
  std::size_t reserved = 0;   // bytes of address space held
  std::size_t committed = 0;  // bytes from base that may be read and written
  int file = -1;              // the nameless file behind a file-backed region; -1 in memory
  int error = 0;              // errno of the last reservation or commit that failed

  ReservedRegion() = default;
  ReservedRegion(const ReservedRegion&) = delete;
  ReservedRegion& operator=(const ReservedRegion&) = delete;
  ~ReservedRegion();
};

// Holds `bytes` of address space without using memory; when the system refuses that much,
// smaller sizes are tried down to `minimum_bytes`. False when even that is refused.
bool ReserveRegion(ReservedRegion& region, std::size_t bytes, std::size_t minimum_bytes);
// The same for a region whose bytes live in a nameless file in `folder` (shared with it, so
// the system writes them out instead of holding them in memory). Each commit allocates the
// file's blocks before it maps them: a full disk fails the commit with its cause (ENOSPC)
// instead of killing the process at the first write to a page without a block. False with
// `error` when the file cannot be made or the address space cannot be had.
bool ReserveFileRegion(ReservedRegion& region, const std::string& folder, std::size_t bytes,
                       std::size_t minimum_bytes);
// Makes at least the first `bytes` usable (zero-filled where never written). False when the
// reservation is too small or the system has no memory (or disk) for it; `error` says which.
bool CommitRegion(ReservedRegion& region, std::size_t bytes);
// Gives the memory of the committed part beyond its first `keep_bytes` back to the system; that
// part reads as zero again. A file-backed region gives up that part of its file instead and
// commits it anew when it grows again.
void DiscardRegion(ReservedRegion& region, std::size_t keep_bytes);
// Unmaps the region and closes its file, which frees the file's blocks.
void ReleaseRegion(ReservedRegion& region);

// A new file in `folder` for reading and writing that has no name: O_TMPFILE, or where the file
// system lacks it, a named file removed at once. -1 with errno when it cannot be made.
int OpenNamelessFile(const std::string& folder);
// The fallback: a uniquely named file in `folder`, removed at once.
int OpenUnlinkedFile(const std::string& folder);

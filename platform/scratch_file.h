// A scratch file for a step's intermediate data: nameless, so that it vanishes when it is
// closed or when the process ends, however it ends. Written at its end, read back anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ScratchFile {
  int fd = -1;
  std::int64_t size = 0;  // bytes written so far
  int error = 0;          // the first errno; every later call fails
  std::string folder;

  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile();
};

// Creates an empty scratch file in `folder` (which ends in "/").
bool OpenScratchFile(ScratchFile& scratch, const std::string& folder);
bool AppendScratch(ScratchFile& scratch, std::string_view bytes);
// Reads `length` bytes from `offset`; false when they are not all there.
bool ReadScratch(ScratchFile& scratch, std::int64_t offset, char* data, std::size_t length);
void CloseScratchFile(ScratchFile& scratch);
// How many scratch files this process has opened so far, for the tests.
std::int64_t ScratchFilesOpened();
// "<folder>: <cause> (temporary data)", for a scratch file that failed.
std::string ScratchErrorText(const ScratchFile& scratch);

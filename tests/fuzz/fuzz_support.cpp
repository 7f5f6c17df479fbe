#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/job_window.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Removed by its destructor at the process's normal end. A crash or a timeout leaves it: the
// smoke script runs the targets with a TMPDIR of its own and removes that.
std::unique_ptr<ScratchFolder> scratch;

}  // namespace

void EnterFuzzFolder() {
  if (!scratch) scratch = std::make_unique<ScratchFolder>();
}

void StartFuzzJob() {
  OpenWindowOfARunningJob();
  download_active = 0;
}

void WriteFuzzFile(const std::string& name, std::string_view bytes) {
  // A new file each time: ext4 writes a file that was cut to nothing and written again to the
  // disk when it is closed, and every input would wait for that.
  std::error_code ignored;
  fs::remove(*scratch / name, ignored);
  WriteFileBytes(*scratch / name, bytes);
}

void EmptyFuzzFolder(const std::string& name) {
  for (const auto& entry : fs::directory_iterator(*scratch / name)) fs::remove_all(entry.path());
}

std::vector<std::string> FuzzFolderEntries(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(*scratch / name)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void FuzzCheck(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

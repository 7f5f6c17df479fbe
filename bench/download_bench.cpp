// Downloads one extract URL into a folder through DownloadExtract, with the Qt window back end
// as in a job (set QT_QPA_PLATFORM=offscreen without a display), and prints the outcome: the
// download decision, or the error.
// Usage: download_bench URL FOLDER/
#include <cstdio>
#include <string>

#include "acquire/acquire.h"
#include "platform/window.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FOLDER/\n", argv[0]);
    return 2;
  }
  const std::string url = argv[1];
  const std::string folder = argv[2];
  InitWindowing(argc, argv);
  OpenMainWindow();
  SetEnabled(kExitButton, true);
  SetJobLock("Cancel", true);
  job_running = download_active = 1;
  const DownloadResult result = DownloadExtract(folder, ExtractFileName(url), url);
  CloseWindow(kMainWindow);
  ShutdownWindowing();
  if (result.outcome != StepOutcome::Done) {
    std::fprintf(stderr, "%s\n", result.message.empty() ? "cancelled" : result.message.c_str());
    return 1;
  }
  std::printf("%s\n", DownloadDecisionText(result).c_str());
  return 0;
}

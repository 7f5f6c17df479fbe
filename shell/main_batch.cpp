// Entry point of the batch front end: options, SIGINT and SIGTERM as Cancel, one job.
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/version.h"
#include "platform/window.h"
#include "shell/batch.h"
#include "shell/shell.h"

namespace {

void NoteStopSignal(int signal_number) {
  batch_stop_signal = signal_number;
}

// The first signal cancels the job at its next pump point; a second one ends the process at
// once, as it would without the handler.
void CatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  BatchOptions options;
  std::string error;
  if (!ParseBatchOptions(argc - 1, argv + 1, options, error)) {
    std::fprintf(stderr, "osm2glidewarden-batch: %s\nTry --help.\n", error.c_str());
    return kBatchBadUsage;
  }
  // Both answer before the window layer exists: no display, nothing written.
  if (options.help) {
    std::fputs(BatchUsage().c_str(), stdout);
    return kBatchSucceeded;
  }
  if (options.version) {
    std::printf("%.*s\n", static_cast<int>(kProgramNameAndVersion.size()),
                kProgramNameAndVersion.data());
    return kBatchSucceeded;
  }
  CatchStopSignals();
  InitWindowing(argc, argv);
  const int exit_code = RunBatch(options);
  ShutdownWindowing();
  return exit_code;
}

// The batch front end (linked with the headless window back end only).
#pragma once

#include <csignal>
#include <optional>
#include <string>

// What the batch front end was asked to do for this one run.
struct BatchOptions {
  std::optional<std::string> workdir;       // none: the current folder
  std::optional<std::string> input;         // a .pbf or .osm path or an extract URL
  std::optional<std::string> area;          // the area code, typed into field 26
  std::optional<std::string> device;        // the device IP for this run
  std::optional<std::string> region;        // a region's id: its extract address is the input
  std::optional<std::string> list_regions;  // list the regions that hold this word; no job
  bool speed_cameras = true;
  bool from_settings = false;   // source, device and area code from the settings file
  bool if_new = false;          // build and upload only when the device lacks the data
  bool coverage_report = true;  // --no-report: no new "coverage.html"
  bool full_download = false;   // --full-download: no update by change files
  bool help = false;
  bool version = false;
};

// The exit codes a script can rely on.
enum BatchExitCode {
  kBatchSucceeded = 0,     // uploaded, or imported when no device was given
  kBatchFailed = 1,        // the job failed, was aborted or could not start
  kBatchBadUsage = 2,      // bad options, or no source
  kBatchNotUploaded = 3,   // the package was built, but the device given did not receive it
  kBatchDeviceAbsent = 4,  // --if-new: the device did not answer, nothing was done
  kBatchFolderBusy = 5,    // another job runs in the working folder, nothing was done
};

// The text of --help; its first line names the version.
std::string BatchUsage();

// Reads the arguments after the program's name. False with `error` set for a bad one.
bool ParseBatchOptions(int argc, const char* const* argv, BatchOptions& options,
                       std::string& error);
// The start-up and one job on the headless window, acting as the user would; prints each
// status text, the transfer progress and the final counters to standard output, messages and
// errors to standard error. Returns the exit code; never writes the settings file.
int RunBatch(const BatchOptions& options);
// SIGINT or SIGTERM once one has arrived (set by the program's signal handler), else 0. The
// batch presses Cancel at the next pump point and then ends with 128 + the signal.
extern volatile std::sig_atomic_t batch_stop_signal;

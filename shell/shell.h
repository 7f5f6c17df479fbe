// The application shell: the two windows and their numbered controls, the job's flags and
// the event pump that lets long steps breathe and turns a press of Cancel into an abort.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"

// The outcome of a step that can fail: done, cancelled by the user, or failed with a message
// that names the file or address and the cause.
enum class StepOutcome { Done, Cancelled, Failed };
struct StepResult {
  StepOutcome outcome = StepOutcome::Done;
  std::string message;
};

// ---- main_window.cpp: windows, control numbers, composite control operations ----

enum WindowNumber { kMainWindow = 0, kFtpTestWindow = 1 };

enum ControlNumber {
  kProgressBar = 0,
  kPbfOption = 1,
  kOsmOption = 2,
  kOsmPathField = 3,
  kOsmBrowseButton = 4,
  kSizeCaption = 5,
  kSizeValue = 6,
  kLoadedCaption = 7,
  kLoadedValue = 8,
  kNodesCaption = 9,
  kEndpointsCaption = 10,
  kInfoPointsCaption = 11,
  kNodesValue = 12,
  kEndpointsValue = 13,
  kInfoPointsValue = 14,
  kExitButton = 15,  // "Exit" when idle, "Cancel" while a job runs
  kSpeedcamCheckBox = 16,
  kGoButton = 17,
  kExtractCombo = 19,
  kPbfBrowseButton = 20,
  kStatusLine = 21,
  kDeviceIpCaption = 22,
  kDeviceIpHint = 23,
  kDeviceIpField = 24,
  kAreaCodeCaption = 25,
  kAreaCodeField = 26,
  kAreaCodeHint = 27,
  kFtpTestLabel = 1000,
};

// Disabled while a job runs, in this order.
inline constexpr std::array<int, 8> kJobLockedControls = {
    kPbfOption,       kOsmOption,       kExtractCombo,     kOsmPathField,
    kOsmBrowseButton, kPbfBrowseButton, kSpeedcamCheckBox, kGoButton};

inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlack{0, 0, 0};

extern const WindowSpec kMainWindowSpec;
extern const WindowSpec kFtpTestWindowSpec;

void OpenMainWindow();
void OpenFtpTestWindow();

// Both bounds of the progress bar at once.
void SetProgressRange(std::int64_t minimum, std::int64_t maximum);
// Caption of control 15, then the job-locked controls disabled (locked) or enabled, in order.
void SetJobLock(std::string_view caption, bool locked);
// The status line, control 21.
void SetStatus(std::string_view text);

// ---- job_state.cpp: the job's flags and the event pump ----

// One byte each, touched only on the GUI thread.
extern std::uint8_t job_running;      // 1 while a job is in progress
extern std::uint8_t download_active;  // 1 while an extract download runs
extern std::uint8_t device_online;    // 1 when the device is to receive the package

// Handles every pending window event without waiting. A press of control 15 aborts the job;
// every other event is dropped.
void PumpEvents();
// What a press of Cancel does during a job: flags cleared, "temp.osm", "blitz.osm" and
// "dach.html" deleted, labels 8 and 6 emptied, controls unlocked, "Operation aborted".
void AbortJob();
// A failed step ends the job: a message box titled "Error" with the message (naming the file
// or address and the cause), then the same end as a Cancel.
void FailJob(std::string_view message);

// The current job's input file; the import sets it to "temp.osm".
extern std::string InputPath;
// What the current job's download did ("downloaded", "unchanged, not downloaded again",
// "resumed at N bytes"), once it has done it; empty before and without a download. The front
// ends read it for their record of the job.
extern std::string download_decision;
// When the data of the current job's input was taken ("2013-08-03 19:00 UTC" or "unknown"),
// once the input has been converted and filtered; empty before.
extern std::string extract_data_date;

// ---- settings.cpp: the settings file and the ways the tool ends ----

// The device IP as read from the settings at start-up; the device is reached at this address.
extern std::string LoadedIp;

// The settings file and the extract list, both in the working directory.
inline constexpr char kSettingsFile[] = "osm2Glidewarden.ini";
inline constexpr char kExtractListFile[] = "pbf.ini";

// The four lines of the settings file in their order; lines missing at its end read as empty.
struct SettingsLines {
  std::string extract;    // the text of control 19
  std::string osm_path;   // the text of control 3
  std::string device_ip;  // the text of control 24, and LoadedIp
  std::string area_code;  // the text of control 26
};

// Reads the settings file; a missing or unreadable file gives four empty lines.
SettingsLines ReadSettingsFile();
// Puts the lines into LoadedIp and the controls 26, 19, 3 and 24 (in that order). The program
// sets these texts, so no event is raised and no input filter runs on them.
void RestoreSettings(const SettingsLines& settings);
// Both of the above: the settings as the tool starts with them.
void LoadSettings();
// Appends each line of the extract list to combo box 19, empty lines included; a missing file
// leaves the list empty.
void LoadExtractList();

// While kept (the batch front end), SaveSettings takes the IP field as LoadedIp and writes
// nothing: a script's options are for one run.
void KeepSettingsFile(bool keep);
// Takes the IP field as the new LoadedIp and writes the four lines (CR LF each, no byte-order
// mark). The new file is written beside the old one and renamed over it only when all of it
// reached the disk, so a failure keeps the old settings. True when the file was replaced;
// callers go on either way.
bool SaveSettings();
// Returns when the IP field still holds LoadedIp. Otherwise tells the user that the IP was
// changed, saves the settings and ends the tool.
void CheckIpUnchanged();
// Shuts the window layer down and ends the process with exit code 0. Saves nothing.
[[noreturn]] void ExitTool();
// What ExitTool finally calls to end the process (std::exit by default; nullptr restores it).
// Tests install a function that throws, to see the tool end without ending the test.
using ExitFunction = void (*)(int exit_code);
void SetExitFunction(ExitFunction exit_function);

// ---- events.cpp: what each user action on the main window does ----

// Hands one window event to the handler of its control. A close request and events of
// controls without a handler change nothing.
void HandleEvent(const WindowEvent& event);

// ---- job.cpp: the job started by "Go" ----

// Obtains the input (a download for an "http://" or "https://" address in box 19, in any letter
// case; a local path otherwise), filters it into "temp.osm" and "blitz.osm", empties the data
// folder and hands over to the import, which ends the job. A step that fails ends the job with
// its message; a Cancel has already ended it.
void RunJob();
// Whether the text of box 19 names an extract to download rather than a local file.
bool IsExtractUrl(std::string_view text);

// ---- startup.cpp: the start-up that the window and the batch programs share ----

// What a front end leaves out or replaces. The window program takes the defaults.
struct StartupChoices {
  bool test_device = true;  // log in to the device at LoadedIp (when it is not empty)
  bool check_extract_server = true;
  std::optional<std::string> device_ip;  // replaces line 3 of the settings for this run
};

// The working folder's "osm_data" and "glidewarden_data", created when missing.
void CreateDataFolders();
// Everything before the main loop: the data folders, the main window with the extract list and
// the settings, the device test (a device that does not answer asks whether to go on with the
// local data only; No ends the tool), Exit enabled, the extract server check, "dach.html"
// deleted.
void StartTool(const StartupChoices& choices = {});
// The device test alone: device_online 1 when the device at LoadedIp accepts the login.
void ProbeDevice();
// The extract server check alone, with its effect on the controls: success enables the .pbf
// source, failure disables it, says so and selects the .osm source. True on success.
bool CheckExtractServerAtStartup();

// ---- run_log.cpp: the front ends' record of every job ----

// In the working folder; a log of kRunLogLimit bytes or more becomes "osm2glidewarden.log.1"
// (replacing an older one) before a run's first line.
inline constexpr char kRunLogFile[] = "osm2glidewarden.log";
inline constexpr std::int64_t kRunLogLimit = 1048576;

// From now on every status text, message box, download decision, data date, the counters, each
// step's wall time and the upload's outcome go to the log of the working folder, one line each
// after the local date and time (ISO 8601). Only the front ends call it.
void StartRunLog();
void StopRunLog();
// One line of the log, when one is kept; a log that cannot be written is left out silently.
void WriteRunLog(std::string_view text);

// ---- batch.cpp: the batch front end (linked with the headless window back end only) ----

// What the batch front end was asked to do for this one run.
struct BatchOptions {
  std::optional<std::string> workdir;       // none: the current folder
  std::optional<std::string> input;         // a .pbf or .osm path or an extract URL
  std::optional<std::string> area;          // the area code, typed into field 26
  std::optional<std::string> device;        // the device IP for this run
  std::optional<std::string> region;        // a region's id: its extract address is the input
  std::optional<std::string> list_regions;  // list the regions that hold this word; no job
  bool speed_cameras = true;
  bool help = false;
  bool version = false;
};

// The exit codes a script can rely on.
enum BatchExitCode {
  kBatchSucceeded = 0,   // uploaded, or imported when no device was given
  kBatchFailed = 1,      // the job failed, was aborted or could not start
  kBatchBadUsage = 2,    // bad options, or no source
  kBatchNotUploaded = 3  // the package was built, but the device given did not receive it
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

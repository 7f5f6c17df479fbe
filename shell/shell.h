// The application shell: the two windows and their numbered controls, the job's flags and
// the event pump that lets long steps breathe and turns a press of Cancel into an abort.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "shell/job.h"

// ---- main_window.cpp: windows, control numbers, composite control operations ----

enum WindowNumber { kMainWindow = 0, kFtpTestWindow = 1 };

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

// The counters 14, 13 and 12 set to "0", in that order.
void ResetCounters();
// Caption of control 15, then the job-locked controls disabled (locked) or enabled, in order.
void SetJobLock(std::string_view caption, bool locked);
// ---- settings.cpp: the settings file and the ways the tool ends ----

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

// ---- job_checks.cpp: room for the job, checked before its steps write ----

// Before the conversion of a .pbf: Failed with NotEnoughSpaceMessage when the working folder's
// file system has less free space than "temp.osm" will surely take (0.9 × the extract's size,
// the smallest ratio measured over regions). A free space that cannot be read passes.
StepResult CheckRoomForConversion(const std::string& input_path);
// After the filter, before the import: decides where the node table lives (in memory when the
// most it can take for the filter's nodes fits into the available memory, else in a nameless
// file in the working folder), then Failed with NotEnoughSpaceMessage when the free space is
// below the least the import will write: the tile files, and the larger of the node table's
// file and the archive (the table's file is gone before the archive is written).
StepResult CheckRoomForImport();
// "Not enough free space in <folder>: about <N> GB needed, <M> GB free.", in GB of 10^9 bytes
// with one decimal and "." as the point: the need rounded up, the free space down.
std::string NotEnoughSpaceMessage(std::string_view folder, std::int64_t needed, std::int64_t free);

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

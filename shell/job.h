// What the engine (acquire/, import/, package/) needs from the shell: the control numbers, the
// names of the job's files, the job's flags, the event pump and the progress displays. The
// engine includes this header and no other of the shell. It never ends a job itself: each of its
// steps returns a StepResult, and the shell's list of steps (shell/job.cpp) decides what follows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/step_result.h"

// The controls of the main window (window 0) and of the device-test window (window 1).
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

// The folder of the downloaded extracts (and of the catalogue of regions), in the working folder.
inline constexpr char kDownloadFolderName[] = "osm_data";
// The files of a job: the two that the filter writes and the import reads, the extract server's
// page fetched at start-up (all three in the working folder), and the files of the package in
// the data folder.
inline constexpr char kRoadFile[] = "temp.osm";
inline constexpr char kCameraFile[] = "blitz.osm";
inline constexpr char kServerPageFile[] = "dach.html";
inline constexpr char kArchiveFile[] = "osm_daten.zip";
inline constexpr char kCameraListFile[] = "speedcam.dat";
inline constexpr char kAreaFile[] = "area.ini";

// Whether a pass goes on, or the job has ended under it. Kept apart from "it worked" by its
// type: a result of this kind cannot be dropped.
enum class [[nodiscard]] Flow{Goes, Ended};

// ---- main_window.cpp: the controls the engine writes as a whole ----

// Both bounds of the progress bar at once.
void SetProgressRange(std::int64_t minimum, std::int64_t maximum);

// ---- job_state.cpp: the job's flags, the event pump and the progress displays ----

// One byte each, touched only on the GUI thread.
extern std::uint8_t job_running;      // 1 while a job is in progress
extern std::uint8_t download_active;  // 1 while an extract download runs

// Handles every pending window event without waiting. A press of control 15 is the user's
// Cancel: it ends the job there and then (job_running 0); every other event is dropped.
void PumpEvents();
// Shows `value` in a counter control and lets the window breathe. Ended when the job was
// cancelled.
Flow ShowProgress(int control, std::int64_t value);
// The progress of a long step on the bar: at its first call and then every 200 ms the bar shows
// how far the step is and the window breathes. False once Cancel has ended the job.
StepProgress WindowPacer();
// However a step that showed its progress ended, it leaves the bar empty behind it (after a
// Cancel the abort has emptied it already, and nothing touches the window after an abort).
StepResult LeavingBarEmpty(StepResult result);

// How a job ended, and for a job that built its package, how the package fared.
enum class JobOutcome {
  None,         // Go sets it; a job that never started (no source) leaves it
  Aborted,      // cancelled
  Failed,       // a step failed
  Imported,     // the package was built; no device was online to receive it
  Uploaded,     // the package was built and the device received it
  NotUploaded,  // the package was built, but the online device did not receive it
};

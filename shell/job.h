// What the engine (acquire/, import/, package/) needs from the shell: the control numbers, the
// job's flags and inputs, the event pump and the three ends of a job. The engine includes this
// header and no other of the shell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The outcome of a step that can fail: done, cancelled by the user, or failed with a message
// that names the file or address and the cause.
enum class StepOutcome { Done, Cancelled, Failed };
struct StepResult {
  StepOutcome outcome = StepOutcome::Done;
  std::string message;
};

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

// Whether the job goes on after a step, or the step ended it (cancelled, or failed and told with
// FailJob). Kept apart from "it worked" by its type: a result of this kind cannot be dropped.
enum class [[nodiscard]] Flow{Goes, Ended};

// ---- main_window.cpp: the controls the engine writes as a whole ----

// Both bounds of the progress bar at once.
void SetProgressRange(std::int64_t minimum, std::int64_t maximum);
// The status line, control 21.
void SetStatus(std::string_view text);

// ---- settings.cpp ----

// The device IP as read from the settings at start-up; the device is reached at this address.
extern std::string LoadedIp;

// ---- job_state.cpp: the job's flags, the event pump and the job's ends ----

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

// How the last job ended. Go sets None; each of the three ends sets its value, and nothing else
// writes it. A job that never started (no source) leaves None.
enum class JobOutcome {
  None,
  Aborted,      // cancelled: AbortJob
  Failed,       // a step failed: FailJob
  Imported,     // the package was built; no device was online to receive it
  Uploaded,     // the package was built and the device received it
  NotUploaded,  // the package was built, but the online device did not receive it
};
extern JobOutcome job_outcome;
// The normal end of a job, with how the package fared (Imported, Uploaded or NotUploaded):
// controls unlocked, Exit again, and the final status: "Upload successful" as the upload left
// it, else "Import successful".
void FinishJob(JobOutcome package);

// The data folder: working directory + "glidewarden_data/".
std::string DataFolder();

// The current job's input file; the import sets it to "temp.osm".
extern std::string InputPath;
// What the current job's download did ("downloaded", "unchanged, not downloaded again",
// "resumed at N bytes"), once it has done it; empty before and without a download. The front
// ends read it for their record of the job.
extern std::string download_decision;
// When the data of the current job's input was taken ("2013-08-03 19:00 UTC" or "unknown"),
// once the input has been converted and filtered; empty before.
extern std::string extract_data_date;

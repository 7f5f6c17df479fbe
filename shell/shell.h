// The application shell: the two windows and their numbered controls, the settings, the job as
// one list of steps with its phases and its ends, and the front ends' record of every job.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// The status line, control 21.
void SetStatus(std::string_view text);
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

// ---- phases.cpp: the phases of a job and the status text of each ----

// Where a job stands, as the status line shows it. The log and the batch learn the phase from
// EnterPhase, never from the text on the window.
enum class JobPhase {
  Download,          // "Download data ..."
  Update,            // "Update data ...": change files applied to a downloaded extract
  Convert,           // "Convert data ..."
  Filter,            // "Filter data ...", for a .pbf and an .osm input alike
  Import,            // "Import data ..."
  SpeedCameras,      // "Import Radar devices ..."
  Archive,           // "Create Zipfile ..."
  UploadStarted,     // "Upload started"
  UploadSuccessful,  // "Upload successful": the job's end after an upload
  ImportSuccessful,  // "Import successful": the job's end without one
  Aborted,           // "Operation aborted": the end of a cancelled or failed job
};
// The status text of a phase.
std::string_view PhaseStatus(JobPhase phase);
// Whether the phase is the last of a job.
bool IsFinalPhase(JobPhase phase);
// Shows the phase's status text on control 21, then tells the log and the phase observer.
void EnterPhase(JobPhase phase);
// Called with every phase entered (the batch's); nullptr for none.
using PhaseObserver = void (*)(JobPhase phase);
void SetPhaseObserver(PhaseObserver observer);

// ---- job_state.cpp: the job's flags and its three ends ----

// 1 when the device is to receive the package; touched only on the GUI thread.
extern std::uint8_t device_online;
// How the last job ended. Go sets None; each of the three ends sets its value, and nothing else
// writes it. A job that never started (no source) leaves None.
extern JobOutcome job_outcome;
// What the current job's download did ("downloaded", "unchanged, not downloaded again",
// "resumed at N bytes"), once it has done it; empty before and without a download. The front
// ends read it for their record of the job.
extern std::string download_decision;
// True once the current job's download found no extract at its address (the region may have
// been renamed); false before and for every other end.
extern bool extract_not_found;
// When the data of the current job's input was taken ("2013-08-03 19:00 UTC" or "unknown"),
// once the input has been converted and filtered; empty before.
extern std::string extract_data_date;
// 1 (the default): every job that packed an archive writes "coverage.html" into the working
// folder. The batch's --no-report sets 0, and an earlier page then stays as it was.
extern std::uint8_t coverage_report_wanted;
// 1: the job downloads its extract whole, never by change files (the batch's --full-download);
// 0 (the default) updates an extract that allows it.
extern std::uint8_t full_download_wanted;

// What a press of Cancel does during a job: flags cleared, "temp.osm", "blitz.osm" and
// "dach.html" deleted, labels 8 and 6 emptied, controls unlocked, "Operation aborted".
void AbortJob();
// A failed step ends the job: a message box titled "Error" with the message (naming the file
// or address and the cause), then the same end as a Cancel.
void FailJob(std::string_view message);
// The normal end of a job, with how the package fared (Imported, Uploaded or NotUploaded):
// controls unlocked, Exit again, and the final status: "Upload successful" as the upload left
// it, else "Import successful".
void FinishJob(JobOutcome package);
// "temp.osm", "blitz.osm" and "dach.html" deleted from the working folder.
void DeleteWorkingFiles();

// ---- job.cpp: the job started by "Go", as one list of steps ----

// Where a job's input comes from.
enum class InputKind { ExtractAddress, PbfFile, OsmFile };

// The window's choices for a job, read once as it starts: its steps read no control, but for
// the area code, which is read when the area file is written (the field stays open to edits
// while a job runs).
struct JobChoices {
  InputKind kind = InputKind::OsmFile;
  std::string source;                // the extract's address, or the file's path, as given
  bool with_speed_cameras = true;    // check box 16
  std::string device_ip;             // LoadedIp: where the package goes when the device is online
  bool with_coverage_report = true;  // coverage_report_wanted: the page after the archive
  bool full_download = false;        // full_download_wanted: no update by change files
};

// A job under way: its choices and what its steps learn.
struct Job {
  JobChoices choices;
  std::string input_path;                     // what the conversion or the filter reads
  std::string area_code;                      // as the area file got it
  JobOutcome package = JobOutcome::Imported;  // how the package fared, once the upload ran
  std::int64_t started_at = 0;                // when Go started it, in seconds since 1970
};

// The steps of a job, in their order (the list is kJobSteps in job.cpp).
enum class JobStep {
  Download,           // an extract address: the download into "osm_data/"
  RoomForConversion,  // a .pbf: free space for "temp.osm"
  Conversion,         // a .pbf: the pass that learns what to keep
  Filter,             // "temp.osm" and "blitz.osm" written
  DataDate,           // the date the input's data was taken, for the front ends
  RoomForImport,      // the node table's place and free space for the import
  DataFolderEmptied,  // every file of "glidewarden_data" deleted
  Import,             // the road points into the tile files
  SpeedCameras,       // with check box 16: the camera points
  TileFilesFlushed,   // every point on disk
  AreaFile,           // "area.ini"
  Archive,            // "osm_daten.zip"
  TileFilesRemoved,   // the tile files, now in the archive, deleted
  CoverageReport,     // "coverage.html": what the package holds, never the job's end
  Upload,             // to the device, when it is online
  DeviceRecord,       // after "Upload successful": what the device now holds
  End,                // controls unlocked, the final status
};

// The choices of the window as it stands; false without a source (no job).
bool ReadJobChoices(JobChoices& choices);
// The job of the window's choices (nothing starts without a source): the IP check, the
// settings saved, the counters reset, the controls locked and every step from the download
// on. A step that fails ends the job with its message; a Cancel has ended it already.
void RunJob();
// The steps from `first` on, as RunJob runs them from the first: after each, the next step, or
// the job's end. Once the job has come to its package (the tile files flushed), the intermediate
// files go however it ends.
void RunJobSteps(Job& job, JobStep first);
// One step as RunJobSteps runs it, its phase shown first when it applies to the job, and nothing
// after it: its result, Done for a step that does not apply. For the tests of a single step.
StepResult RunJobStep(Job& job, JobStep step);
// Whether the text of box 19 names an extract to download rather than a local file.
bool IsExtractUrl(std::string_view text);

// ---- leftovers.cpp: what a stopped rewrite leaves behind ----

// Removes from the working folder what an interrupted rewrite of one of the tool's files left
// beside it (a settings save, a download's or a part's record, the catalogue's copy, the
// archive). A file that cannot be removed stays; the job goes on.
void RemoveLeftovers();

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
// The log's record of a phase entered (EnterPhase calls it): the time the phase before it took,
// the download's decision after a download, the data's date as the import begins, and at a
// final phase the counters, the upload's outcome and the job's time. Nothing without a log.
void NotePhaseInRunLog(JobPhase phase);
// One line of the log, when one is kept; a log that cannot be written is left out silently.
void WriteRunLog(std::string_view text);

// ---- job_lock.cpp: one job at a time in a working folder ----

// In the working folder while a job of either front end runs there; its advisory lock keeps a
// second job out, and the kernel gives the lock up when the process ends, however it ends.
inline constexpr char kJobLockFile[] = "osm2glidewarden.lock";

// "Another job runs in <working folder>: nothing done".
std::string AnotherJobRunsMessage();
// Takes the working folder's job lock without waiting; a process that holds it already counts
// once more. False when another process holds it. A folder where the lock file cannot be made
// (read-only, say) is not locked: the job's own steps then report what they cannot write.
bool TakeJobLock();
// Gives one count back; the last one gives the lock up and removes the file.
void ReleaseJobLock();
// What Go does: RunJob under the lock. When another job runs in the folder, a message box says
// so and nothing starts.
void RunJobUnderLock();

// ---- device_record.cpp: what each device received last ----

// In the working folder: one line for each device address, rewritten (through a temporary file
// and a rename) after every "Upload successful".
inline constexpr char kDeviceRecordFile[] = "osm2glidewarden.devices";

// What tells one state of a job's input from another.
struct DataIdentity {
  std::string source;           // an extract's address, or a local file's absolute path
  std::int64_t sequence = -1;   // the extract's replication sequence number; -1: none
  std::string md5;              // of the file; may be empty for an extract with a sequence number
  std::int64_t file_size = -1;  // a local file's size and modification time (-1, 0: an extract)
  std::int64_t file_modified_ns = 0;
};

struct DeviceRecord {
  std::string device;  // the device's IPv4 address
  DataIdentity data;
  std::string area_code;  // as the area file got it; empty: none
  bool speed_cameras = true;
  std::string version;    // of the program that built the package
  std::string uploaded;   // when, in UTC: "2026-12-12T22:05:05Z"
  std::string data_date;  // of the data, as "Data as of" shows it
};

// The records in the file. A line that is not whole (cut short, a field missing or unreadable)
// is left out; a file that cannot be read holds none.
std::vector<DeviceRecord> ReadDeviceRecords(const std::string& path);
// The last record of `device`, or nullptr.
const DeviceRecord* FindDeviceRecord(const std::vector<DeviceRecord>& records,
                                     std::string_view device);
// Puts the record in the place of the device's earlier one, keeping the others. 0 or the errno
// (EINVAL for a value that holds a tab or a line end).
int WriteDeviceRecord(const std::string& path, const DeviceRecord& record);

// A job's source as the records name it: an extract's address as it stands, a file by its
// absolute path (a relative one taken from the working folder).
std::string SourceKey(std::string_view source);
// The identity of the data behind a source key as it is on disk now: for an extract, the
// downloaded file's sequence number and the MD5 its download recorded (computed only when it
// has neither); for a local file its size, time and MD5, the MD5 taken from a record in `known`
// of the same file, size and time when there is one. False with `error` (naming the file and
// the cause) when the file cannot be read.
bool IdentifyData(const std::string& source_key, const std::vector<DeviceRecord>& known,
                  DataIdentity& identity, std::string& error);
// Whether two identities name the same data: the same source, and then the same sequence
// number when both have one, the same size and time of a local file, else the same MD5.
bool SameData(const DataIdentity& held, const DataIdentity& now);

// What a job that ended with "Upload successful" sent to which device.
struct UploadedJob {
  std::string device;
  std::string source;  // the job's source as given (box 19 or field 3)
  std::string area_code;
  bool speed_cameras = true;
  std::string data_date;
};
// The work of the job's step after "Upload successful": records what the device now holds.
// Failed, with a message naming the file and the cause, when that cannot be known or written;
// the job stays successful all the same (the step notes it with NoteDeviceRecord).
StepResult RecordDeviceUpload(const UploadedJob& job);
// Keeps a failed record's message in device_record_error (emptied by a success) and in the log.
void NoteDeviceRecord(const StepResult& recorded);
// Why the last record of this run could not be written; empty when it was.
extern std::string device_record_error;

// ---- device_news.cpp: whether anything is new for a device ----

struct DeviceNews {
  bool nothing_new = false;
  std::string data_date;  // nothing new: when the data the device holds was taken
  std::string reason;     // else why a job is to run, for the output and the log
};

// What a run that builds only when something is new learns first, the cheapest way: the
// device's record against the job's choices and the data on disk (no request), then for an
// extract whether the server still has that data: a remembered "current" answer younger than
// RecheckHours, else ReplicationStateIsCurrent for a file with a sequence number, else the
// download's own test (ExtractUnchangedOnServer). A local file counts by its size and time,
// its MD5 computed only when they changed; one touched but unchanged has its record updated.
DeviceNews FindNewsForDevice(const std::string& device, const std::string& source,
                             const std::string& area_code, bool speed_cameras);

enum class ReplicationAnswer {
  Current,  // the server's newest state is the file's
  Newer,    // the server has a newer state
  Unknown,  // the server cannot tell: the download's test decides
};
// One request of the extract's update folder's "state.txt", compared with the sequence number
// of `file` (the downloaded extract of url).
ReplicationAnswer ReplicationStateIsCurrent(const std::string& url, const std::string& file,
                                            std::int64_t sequence);

// How long a "current" answer is believed: OSM2GW_RECHECK_HOURS (0 or more, decimals allowed),
// else 6; 0 asks every time.
double RecheckHours();
// The answer is remembered beside the extract, in "<file>.checked", with its time (seconds
// since 1970). One that cannot be read counts as none.
void RememberCurrentState(const std::string& file, const std::string& url, std::int64_t sequence,
                          std::int64_t now);
bool RememberedAsCurrent(const std::string& file, const std::string& url, std::int64_t sequence,
                         std::int64_t now, double hours);

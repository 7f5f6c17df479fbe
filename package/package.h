// The device package: speed cameras, the area file, the archive and the upload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "shell/job.h"

// ---- speed_cameras.cpp ----
// "blitz.osm" is read twice, line by line: first its enforcement relations, to learn which
// device node has which speed limit, then its nodes. Every camera node accepted becomes one
// camera point ("0;-3;" + latitude + ";" + encoded longitude + ";" + speed), appended through
// the tile writer to the tile file of its latitude, after the road points, and to
// "speedcam.dat".

// The speed-camera import, after the road import: camera points from "blitz.osm". Lets the
// window breathe once at its start and honours a Cancel only there (Cancelled). Failed when
// blitz.osm cannot be read or a camera point could not be written.
StepResult ImportSpeedCameras();

// ---- area_file.cpp ----

// "area.ini" in the data folder with the area code as its one line; none for an empty code.
StepResult WriteAreaFile(const std::string& area_code);

// ---- archive.cpp: the data folder ----

// Every file in "glidewarden_data" deleted (before the import).
StepResult EmptyDataFolder();
// "glidewarden_data/osm_daten.zip": every other file of the folder deflated at level 5 under
// its bare name, in name order, the bar following.
StepResult PackDataFolder();
// The ".csv" files of "glidewarden_data" deleted (the tile files, once they are in the archive).
StepResult DeleteTileFiles();

// ---- coverage_report.cpp ----
// "coverage.html" in the working folder: what the packed archive tells the device (the road
// points by speed code, the share with a known limit, the cameras) and a map of every point,
// in one page that needs no network. Written after the archive and before the upload.

// What the page shows beside what it reads from the archive.
struct CoverageFacts {
  std::string working_folder;    // with its trailing "/"; the page goes there
  std::string archive_path;      // the packed archive, read entry by entry
  std::string source;            // as the user gave it: an extract's address or a file's path
  std::string data_date;         // "2013-08-03 19:00 UTC" or "unknown"
  std::int64_t job_started = 0;  // seconds since 1970; shown in local time
  std::string version;           // "osm2glidewarden 1.9"
  std::int64_t nodes_read = 0;   // the three counters as the window shows them
  std::int64_t way_endpoints_read = 0;
  std::int64_t info_points_saved = 0;
};

enum class CoverageOutcome {
  None,        // no report in this job (yet), or none asked for
  Written,     // the page replaced the earlier one
  NotWritten,  // `cause` says why; an earlier page stays as it was
  Cancelled,   // Cancel was pressed while the report was made; nothing written
};
struct CoverageReport {
  CoverageOutcome outcome = CoverageOutcome::None;
  std::string path;   // the page
  std::string cause;  // for NotWritten: "Cannot write <file>: <cause>" and the like
  double seconds = 0;
};

// The page's name in the working folder; it is written as "<name>.new" and renamed when whole.
inline constexpr char kCoverageReportFile[] = "coverage.html";

// Writes the report. Never ends the job: a report that cannot be made says why in its result and
// leaves the earlier page whole. `keep_going` is called now and then (it lets the window breathe);
// when it returns false the report stops and is Cancelled.
CoverageReport WriteCoverageReport(const CoverageFacts& facts,
                                   const std::function<bool()>& keep_going);

// The report of the current job, for the front ends' record of it; the job clears it at its start.
extern CoverageReport last_coverage_report;
// The report as a step of the job: WriteCoverageReport, its result kept in last_coverage_report.
// Done however the page fared, so that the job keeps its outcome; Cancelled only when
// `keep_going` stopped it.
StepResult MakeCoverageReport(const CoverageFacts& facts, const std::function<bool()>& keep_going);

// ---- upload.cpp ----

// How an upload ended: Cancelled when the user broke it off (the job has ended then), else Done
// with how the package fared (Uploaded or NotUploaded) and, for a device that refused the
// login, the message the user is told.
struct UploadResult {
  StepOutcome outcome = StepOutcome::Done;
  JobOutcome package = JobOutcome::NotUploaded;
  std::string message;
};
// Sends `archive` to the device at `ip` (port 2121) as "osm_daten.zip", with progress on the
// window. A Cancel during the upload breaks the transfer off.
UploadResult UploadPackage(const std::string& archive, const std::string& ip);
// The start-up device test: logs in to the device's FTP server at ip (port 2121) and, when that
// succeeds, closes again with QUIT. Every wait has its time limit.
bool ProbeDeviceLogin(const std::string& ip);

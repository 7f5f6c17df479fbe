// The record that the two front ends keep of every job in "osm2glidewarden.log" in the working
// folder: each status text with the time the step before it took, each message box, the
// download's decision, the data's date, the coverage report, the counters and the upload's
// outcome. It follows the job's phases and the message boxes; the job's steps never write to it.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "package/package.h"
#include "platform/files.h"
#include "platform/tile_files.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

struct RunLog {
  std::string path;               // empty: no record is kept
  bool rotated = false;           // the size limit has been checked in this run
  std::optional<JobPhase> phase;  // the job's last phase; none between jobs
  Clock::time_point phase_since;
  Clock::time_point job_started;
  bool upload_started = false;
  bool report_noted = false;  // the job's coverage report has its line
};

RunLog run_log;

// "2026-12-12T23:05:01+0100": the local date and time in ISO 8601.
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return std::string(text, length);
}

std::string SecondsText(Clock::duration took) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(took).count());
  return text;
}

// The counters as the window shows them: "Nodes read : 28, Way endpoints read : 34, ...".
std::string CountersText() {
  std::string text;
  for (const auto& [caption, value] : {std::pair{kNodesCaption, kNodesValue},
                                       {kEndpointsCaption, kEndpointsValue},
                                       {kInfoPointsCaption, kInfoPointsValue}}) {
    if (!text.empty()) text += ", ";
    text += GetText(caption) + " " + GetText(value);
  }
  return text;
}

// The report has no status text of its own: its line follows the status after it.
void NoteCoverageReport() {
  const CoverageReport& report = last_coverage_report;
  if (run_log.report_noted || report.outcome == CoverageOutcome::None) return;
  run_log.report_noted = true;
  const auto took =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(report.seconds));
  switch (report.outcome) {
    case CoverageOutcome::Written:
      WriteRunLog("report: " + report.path + " written in " + SecondsText(took));
      break;
    case CoverageOutcome::NotWritten:
      WriteRunLog("report: not written after " + SecondsText(took) + ": " + report.cause);
      break;
    case CoverageOutcome::Cancelled:
      WriteRunLog("report: cancelled");
      break;
    case CoverageOutcome::None:
      break;
  }
}

void EndJob(JobPhase final_phase, Clock::time_point now) {
  WriteRunLog("counters: " + CountersText());
  if (run_log.upload_started) {
    WriteRunLog(final_phase == JobPhase::UploadSuccessful ? "upload: successful"
                : final_phase == JobPhase::Aborted
                    ? "upload: cancelled"
                    : "upload: failed, the package stays in " + std::string(kDataFolderName) + "/");
  }
  WriteRunLog("job ended: " + std::string(PhaseStatus(final_phase)) + " after " +
              SecondsText(now - run_log.job_started));
  run_log.phase.reset();
  run_log.upload_started = false;
}

}  // namespace

void StartRunLog() {
  run_log = {};
  run_log.path = WorkingDirectory() + kRunLogFile;
  SetShownMessageObserver([](std::string_view caption, std::string_view text) {
    WriteRunLog("message: " + (caption.empty() ? std::string(text)
                                               : std::string(caption) + ": " + std::string(text)));
  });
}

void NotePhaseInRunLog(JobPhase phase) {
  if (run_log.path.empty() || phase == run_log.phase) return;
  const Clock::time_point now = Clock::now();
  if (!run_log.phase) {
    run_log.job_started = now;
    run_log.report_noted = false;
    const bool from_extract = GetState(kPbfOption) == 1;
    WriteRunLog("job started: " + GetText(from_extract ? kExtractCombo : kOsmPathField));
  } else {
    WriteRunLog("step \"" + std::string(PhaseStatus(*run_log.phase)) + "\" took " +
                SecondsText(now - run_log.phase_since));
    if ((run_log.phase == JobPhase::Download || run_log.phase == JobPhase::Update) &&
        !download_decision.empty()) {
      WriteRunLog("download: " + download_decision);
    }
    NoteCoverageReport();
  }
  if (phase == JobPhase::Import && !extract_data_date.empty()) {
    WriteRunLog("data as of " + extract_data_date);
  }
  WriteRunLog("status: " + std::string(PhaseStatus(phase)));
  run_log.phase = phase;
  run_log.phase_since = now;
  if (phase == JobPhase::UploadStarted) run_log.upload_started = true;
  if (IsFinalPhase(phase)) EndJob(phase, now);
}

void StopRunLog() {
  SetShownMessageObserver(nullptr);
  run_log.path.clear();
}

void WriteRunLog(std::string_view text) {
  if (run_log.path.empty()) return;
  bool after_a_cut_line = false;
  if (!run_log.rotated) {
    run_log.rotated = true;
    if (FileSize(run_log.path) >= kRunLogLimit) RenameFile(run_log.path, run_log.path + ".1");
    // A line that an earlier run could not end (it was killed) stays a line of its own.
    after_a_cut_line = !EndsWithLineEnd(run_log.path);
  }
  std::string line(after_a_cut_line ? 1 : 0, '\n');
  line += LocalTimeText();
  line += ' ';
  line += text;
  line += '\n';
  // A record that cannot be written whole is left out: the job never fails for it.
  AppendWhole(run_log.path, line);
}

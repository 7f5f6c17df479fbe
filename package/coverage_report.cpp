// The coverage report as one step of the job: the archive read once (the tally, with each point
// kept in a scratch file), the map drawn from the kept points, the page composed and written
// beside the earlier one, then renamed over it. Nothing here ends the job: every failure
// becomes the report's cause, and an earlier page stays whole.
#include <chrono>

#include "package/coverage.h"
#include "platform/files.h"

CoverageReport last_coverage_report;

namespace {

using Clock = std::chrono::steady_clock;

CoverageReport Ended(CoverageReport report, CoverageOutcome outcome, std::string cause,
                     Clock::time_point started) {
  report.outcome = outcome;
  report.cause = std::move(cause);
  report.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return report;
}

}  // namespace

CoverageReport WriteCoverageReport(const CoverageFacts& facts,
                                   const std::function<bool()>& keep_going) {
  const Clock::time_point started = Clock::now();
  CoverageReport report;
  report.path = facts.working_folder + kCoverageReportFile;
  const auto stopped = [&](const PartResult& result) {
    const bool cancelled = result.outcome == PartOutcome::Stopped;
    return Ended(report, cancelled ? CoverageOutcome::Cancelled : CoverageOutcome::NotWritten,
                 cancelled ? std::string() : result.message, started);
  };

  // The earlier page's record, read before the page is replaced.
  CoverageRecord before;
  const bool has_before = ReadCoverageRecord(report.path, before);

  // What the archive holds, then its map when any point has a place.
  ScratchFile points;
  if (!OpenScratchFile(points, facts.working_folder)) {
    return Ended(report, CoverageOutcome::NotWritten, "Cannot write " + ScratchErrorText(points),
                 started);
  }
  CoverageTally tally;
  if (const PartResult read = TallyArchive(facts.archive_path, tally, points, keep_going);
      read.outcome != PartOutcome::Done) {
    return stopped(read);
  }
  CoverageMap map;
  if (tally.placed_points > 0) {
    if (const PartResult drawn = DrawCoverageMap(points, tally, keep_going, map);
        drawn.outcome != PartOutcome::Done) {
      return stopped(drawn);
    }
  }
  CloseScratchFile(points);

  // The page, with the change since the earlier one.
  CoveragePage page;
  page.facts = &facts;
  page.tally = &tally;
  page.map = tally.placed_points > 0 ? &map : nullptr;
  page.job_time = LocalJobTime(static_cast<std::time_t>(facts.job_started));
  const CoverageRecord now{facts.source, page.job_time, tally.known_points, tally.road_points};
  page.change = ChangeLine(now, has_before ? &before : nullptr);
  const std::string html = ComposeCoveragePage(page);
  std::string().swap(map.png);

  // Beside the earlier page, then renamed over it.
  if (const int error = ReplaceFileWith(report.path, html); error != 0) {
    return Ended(report, CoverageOutcome::NotWritten,
                 "Cannot write " + FileErrorText(report.path, error), started);
  }
  return Ended(report, CoverageOutcome::Written, {}, started);
}

StepResult MakeCoverageReport(const CoverageFacts& facts, const std::function<bool()>& keep_going) {
  last_coverage_report = WriteCoverageReport(facts, keep_going);
  if (last_coverage_report.outcome == CoverageOutcome::Cancelled) return Cancellation();
  return {};
}

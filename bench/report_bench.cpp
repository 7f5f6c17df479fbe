// The coverage report's parts timed on an archive: the read (the tally, with the points kept in
// a scratch file), the map (the kept points and the picture), the page and its writing, each the
// median of RUNS.
//   report_bench ARCHIVE [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/coverage.h"
#include "platform/files.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Sorts its own copy of the times and takes the middle one; for an even count, such as 4 runs,
// that is the upper of the two middle values (index 2), not their average.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: report_bench ARCHIVE [RUNS]\n");
    return 2;
  }
  const std::string archive = argv[1];
  // Three runs unless a second argument is given.
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const KeepGoing go_on = [] { return true; };
  std::vector<double> tally_s;
  std::vector<double> map_s;
  std::vector<double> page_s;
  // Kept outside the loop, so the figures printed at the end are those of the last run.
  CoverageTally tally;
  CoverageMap map;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    // A fresh scratch file each run: the tally fills it with points and the map reads them back,
    // so the tally must run first.
    ScratchFile points;
    if (!OpenScratchFile(points, WorkingDirectory())) return 1;
    if (TallyArchive(archive, tally, points, go_on).outcome != PartOutcome::Done) return 1;
    tally_s.push_back(Seconds(start));
    start = Clock::now();
    if (DrawCoverageMap(points, tally, go_on, map).outcome != PartOutcome::Done) return 1;
    map_s.push_back(Seconds(start));
    start = Clock::now();
    CoverageFacts facts;
    CoveragePage page{&facts, &tally, &map, "2026-12-13 10:00", ""};
    const std::string html = ComposeCoveragePage(page);
    // Writing the file counts toward the page time; each run replaces the same file.
    ReplaceFileWith(WorkingDirectory() + "report_bench.html", html);
    page_s.push_back(Seconds(start));
  }
  DeleteFile(WorkingDirectory() + "report_bench.html");
  std::printf("%lld road points, %lld cameras, map %d x %d, dots of %d, PNG %zu bytes\n",
              static_cast<long long>(tally.road_points),
              static_cast<long long>(tally.camera_points), map.frame.width, map.frame.height,
              DotDiameterFor(tally.road_points), map.png.size());
  std::printf("tally %.3f s, map %.3f s, page %.3f s (medians of %d)\n", Median(tally_s),
              Median(map_s), Median(page_s), runs);
  return 0;
}

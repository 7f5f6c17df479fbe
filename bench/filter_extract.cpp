// Writes "temp.osm" and "blitz.osm" into the current folder from a .pbf or .osm input, as the
// job's convert and filter steps do, and prints how long each step took and, for a .pbf
// input, how often its data blocks were decoded.
//   filter_extract INPUT [--no-cameras]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "acquire/osm_filter.h"
#include "platform/files.h"
#include "platform/osm.h"

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool Report(const char* step, const StepResult& result,
            std::chrono::steady_clock::time_point start) {
  if (result.outcome != StepOutcome::Done) {
    std::fprintf(stderr, "%s failed: %s\n", step, result.message.c_str());
    return false;
  }
  std::fprintf(stderr, "%s: %.2f s\n", step, SecondsSince(start));
  return true;
}

// "decodes: D of B data blocks, at most M per block".
void PrintDecodes(const std::string& input) {
  const std::map<std::int64_t, int> decodes = PbfDecodeCounts();
  int most = 0;
  std::int64_t all = 0;
  for (const auto& [offset, count] : decodes) {
    most = std::max(most, count);
    all += count;
  }
  std::fprintf(stderr, "decodes: %lld of %zu data blocks, at most %d per block\n",
               static_cast<long long>(all), IndexPbfFile(input).blocks.size(), most);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: filter_extract INPUT.pbf|INPUT.osm [--no-cameras]\n");
    return 2;
  }
  const std::string input = argv[1];
  const bool cameras = !(argc > 2 && std::string_view(argv[2]) == "--no-cameras");
  const bool pbf = input.size() >= 4 && input.compare(input.size() - 4, 4, ".pbf") == 0;
  const auto go_on = [](std::int64_t, std::int64_t) { return true; };

  CountPbfDecodes(pbf);
  auto start = std::chrono::steady_clock::now();
  const StepResult scanned = ScanOsmInput(input, pbf ? OsmInputFormat::Pbf : OsmInputFormat::Xml,
                                          WorkingDirectory(), go_on);
  if (!Report("scan", scanned, start)) return 1;
  start = std::chrono::steady_clock::now();
  if (!Report("write", WriteFilteredOutputs(cameras, go_on), start)) return 1;
  if (pbf) PrintDecodes(input);
  return 0;
}

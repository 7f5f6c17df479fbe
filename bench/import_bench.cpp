// Times the road import (stages 1 to 4) against the floor of reading the same file four times
// with a plain line scan (read() in 1 MiB blocks, memchr for every line end), alternating the
// two, and reports the medians, their ratio, the peak memory, the memory per node and the node
// table's own figure of bytes per entry.
//
// import_bench TEMP_OSM [RUNS] [--no-floor | --floor-only] [--file-table]
//   --no-floor: the import alone (for profiling); --floor-only: the four reads alone (as the
//   yardstick when whole processes are timed against each other); --file-table: the node table
//   in a nameless file in the bench's working folder, made anew for each run as for each job
//   whose memory is short.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "import/road_passes.h"
#include "platform/window_headless.h"
#include "shell/shell.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One plain read of the file; returns its number of lines (so the scan cannot be left out).
std::int64_t ScanLines(const std::string& path) {
  constexpr std::size_t kBlock = 1 << 20;
  static const auto buffer = std::make_unique<char[]>(kBlock);
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::int64_t lines = 0;
  for (ssize_t got; (got = ::read(fd, buffer.get(), kBlock)) > 0;) {
    const char* at = buffer.get();
    const char* end = at + got;
    while (const void* hit = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(hit) + 1;
    }
  }
  ::close(fd);
  return lines;
}

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakRssKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

long CurrentRssKiB() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void EmptyFolder(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::filesystem::remove(entry.path());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TEMP_OSM [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string input = std::filesystem::absolute(argv[1]).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::string_view mode;
  bool file_table = false;
  for (int k = 3; k < argc; ++k) {
    if (std::string_view(argv[k]) == "--file-table") {
      file_table = true;
    } else {
      mode = argv[k];
    }
  }
  const bool with_floor = mode != "--no-floor";
  if (mode == "--floor-only") {
    const Clock::time_point start = Clock::now();
    for (int run = 0; run < runs; ++run) {
      for (int read = 0; read < 4; ++read) ScanLines(input);
    }
    std::printf("four reads: %.3f s a run\n", Seconds(start) / runs);
    return 0;
  }

  // A working folder of its own, with the input linked in as "temp.osm".
  std::string work = (std::filesystem::temp_directory_path() / "gw-bench-XXXXXX").string();
  if (::mkdtemp(work.data()) == nullptr) return 1;
  const std::filesystem::path folder = work;
  std::filesystem::create_directory(folder / "glidewarden_data");
  std::filesystem::current_path(folder);

  ResetHeadless();
  OpenMainWindow();
  SetState(kSpeedcamCheckBox, 0);
  const long rss_before = CurrentRssKiB();

  std::vector<double> floors;
  std::vector<double> imports;
  std::vector<double> ratios;
  std::vector<double> floor_cpu;
  std::vector<double> import_cpu;
  std::int64_t file_lines = 0;
  for (int run = 0; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    double cpu = CpuSeconds();
    for (int read = 0; read < 4 && with_floor; ++read) file_lines = ScanLines(input);
    floors.push_back(Seconds(start));
    floor_cpu.push_back(CpuSeconds() - cpu);

    EmptyFolder(folder / "glidewarden_data");
    std::filesystem::remove(folder / "temp.osm");
    std::filesystem::create_symlink(input, folder / "temp.osm");
    job_running = 1;
    if (file_table) {
      ReleaseNodeTable();
      PlaceNodeTable(folder.string() + "/");
    }
    start = Clock::now();
    cpu = CpuSeconds();
    const bool ended = !IsDone(ImportRoads());
    imports.push_back(Seconds(start));
    import_cpu.push_back(CpuSeconds() - cpu);
    ratios.push_back(imports.back() / floors.back());
    if (ended) {
      std::fprintf(stderr, "the import ended early: %s\n", GetText(kStatusLine).c_str());
      return 1;
    }
    std::printf("run %d: import %.3f s (cpu %.3f s), four reads %.3f s (cpu %.3f s), ratio %.2f\n",
                run + 1, imports.back(), import_cpu.back(), floors.back(), floor_cpu.back(),
                ratios.back());
  }

  const std::int64_t nodes = LastNodeIndex + 1;
  const long peak = PeakRssKiB();
  const double floor = Median(floors);
  const double import = Median(imports);
  std::printf("input: %s (%lld lines, %lld node lines)\n", input.c_str(),
              static_cast<long long>(file_lines), static_cast<long long>(nodes));
  std::printf("counters: nodes %s, way endpoints %s, info points %s\n",
              GetText(kNodesValue).c_str(), GetText(kEndpointsValue).c_str(),
              GetText(kInfoPointsValue).c_str());
  std::printf("import (median of %d): %.3f s%s\n", runs, import,
              file_table ? ", the node table in a file" : "");
  std::printf("four-read floor (median): %.3f s\n", floor);
  std::printf(
      "ratio import / floor: %.2f of the medians, %.2f the median of the runs' ratios"
      " (target 2.5, goal 2.0)\n",
      import / floor, Median(ratios));
  std::printf("cpu time (median): import %.3f s, four reads %.3f s, ratio %.2f\n",
              Median(import_cpu), Median(floor_cpu), Median(import_cpu) / Median(floor_cpu));
  const double target_mib = (1.3 * 31.0 * static_cast<double>(nodes)) / (1 << 20) + 100;
  std::printf("peak RSS: %.1f MiB (target %.1f MiB; %.1f MiB before the import)\n",
              static_cast<double>(peak) / 1024.0, target_mib,
              static_cast<double>(rss_before) / 1024.0);
  if (nodes > 0) {
    std::printf("bytes per node: %.1f peak RSS, %.1f above the start\n",
                static_cast<double>(peak) * 1024.0 / static_cast<double>(nodes),
                static_cast<double>(peak - rss_before) * 1024.0 / static_cast<double>(nodes));
  }
  // The node table's own figure: what it holds once the node pass has stored every node.
  if (nodes > 0) {
    const auto mib = [](std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); };
    const std::size_t side =
        Nodes.side_texts.capacity() + Nodes.side_places.capacity() * sizeof(std::uint64_t);
    std::printf(
        "node table: %.2f bytes per entry, %.1f MiB for %lld entries (blocks %.1f, distances"
        " %.1f, coordinates %.1f, side store %.1f, bands %.1f MiB)\n",
        static_cast<double>(NodeTableBytes()) / static_cast<double>(nodes), mib(NodeTableBytes()),
        static_cast<long long>(nodes), mib(Nodes.blocks.region.committed),
        mib(Nodes.distances.region.committed), mib(Nodes.coordinates.region.committed), mib(side),
        mib(Nodes.bands.starts.capacity() * sizeof(std::uint32_t)));
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  return 0;
}

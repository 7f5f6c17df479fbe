// The road import, from "temp.osm" to the tile files: the node pass and the three way passes,
// and how a failure inside a pass reaches the step's result.
#include <cerrno>

#include "import/road_passes.h"
#include "platform/window.h"

namespace {

// The failure that ended the passes, for the step's result; empty when none did.
std::string import_failure;

// Whatever is still buffered reaches its file when the import returns, a Cancel included. A
// failure met here belongs to an import that has failed already and is not reported again.
struct FlushOnReturn {
  FlushOnReturn() = default;
  FlushOnReturn(const FlushOnReturn&) = delete;
  FlushOnReturn& operator=(const FlushOnReturn&) = delete;
  ~FlushOnReturn() { static_cast<void>(FlushTileFiles()); }
};

// Why the node table took no more nodes: a file-backed table names its folder and the cause (a
// full disk, say), a table in memory the nodes it holds.
std::string NodeTableFailure(const std::string& input_path) {
  const std::string& folder = NodeTableFolder();
  if (!folder.empty() && NodeTableError() != ENOMEM) {
    return "Cannot write the node table in " +
           FileErrorText(folder.substr(0, folder.size() - 1), NodeTableError());
  }
  return "Not enough memory to store more than " + FormatCount(LastNodeIndex + 1) + " nodes of " +
         input_path + ".";
}

// Stores every node line up to the first way's opening line; `way_start` is the position just
// after that line (the end of the file when there is none).
Flow RunNodePass(LineReader& input, std::int64_t& way_start) {
  std::int64_t shown = 0;
  std::string_view line;
  std::string_view fields[6];  // the ID is field 2, the latitude 4, the longitude 6
  while (ReadLine(input, line)) {
    const unsigned found = FindElementMarkers(line);
    if ((found & kWayOpen) != 0) break;
    if ((found & kNodeOpen) == 0) continue;
    QuotedFields(line, fields);
    if (!AppendNode(ToInteger(fields[1]), fields[3], fields[5])) {
      return FailImport(NodeTableFailure(input.path));
    }
    const std::int64_t count = LastNodeIndex + 1;
    if (count / 100'000 != shown) {
      shown = count / 100'000;
      if (ShowProgress(kNodesValue, shown * 100'000) == Flow::Ended) return Flow::Ended;
    }
  }
  if (FailOnReadError(input) == Flow::Ended) return Flow::Ended;
  FinishNodeTable();
  static_cast<void>(
      ShowProgress(kNodesValue, LastNodeIndex));  // the nodes minus one; no abort test follows
  way_start = LineReaderPosition(input);
  return Flow::Goes;
}

Flow RunRoadPasses() {
  // Counters to 0, the tables and the tile writer made ready, "temp.osm" opened.
  InfoPointCount = EndpointCount = SpeedNodeCount = 0;
  ClearNodeTable();
  ResetTileWriter();
  FlushOnReturn flush_on_return;
  LineReader input;
  if (!OpenLineReader(input, WorkingDirectory() + kRoadFile)) return FailOnReadError(input);
  StartReadAhead(input, kCachedScratchBytes);  // four passes over up to many GB

  // Node pass.
  std::int64_t way_start = 0;
  if (RunNodePass(input, way_start) == Flow::Ended) return Flow::Ended;

  // The three way passes, each from the first way.
  if (RunEndpointPass(input, way_start) == Flow::Ended ||
      RunJunctionPass(input, way_start) == Flow::Ended ||
      RunEndPass(input, way_start) == Flow::Ended) {
    return Flow::Ended;
  }

  // The input closed; the road points on disk.
  CloseLineReader(input);
  if (!IsDone(FlushTileFiles())) return FailWithTileWriter();
  return Flow::Goes;
}

}  // namespace

Flow FailImport(std::string message) {
  import_failure = std::move(message);
  return Flow::Ended;
}

Flow FailWithTileWriter() {
  return FailImport(TileWriterFailure().message);
}

Flow FailOnReadError(const LineReader& input) {
  StepResult read = ReadOutcome(input);
  return IsDone(read) ? Flow::Goes : FailImport(std::move(read.message));
}

StepResult ImportRoads() {
  import_failure.clear();
  if (RunRoadPasses() == Flow::Goes) return {};
  if (import_failure.empty()) return Cancellation();
  return Failure(std::move(import_failure));
}

void ReleaseNodeTableFile() {
  if (!NodeTableFolder().empty()) ReleaseNodeTable();
}

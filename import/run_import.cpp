// The stages of the import, from "temp.osm" to the package, and the node pass.
#include <cerrno>

#include "import/import.h"
#include "package/package.h"
#include "platform/window.h"

namespace {

// Whatever is still buffered reaches its file when RunImport returns, a Cancel included. A
// failure met here belongs to a job that has already ended and is not reported again.
struct FlushOnReturn {
  ~FlushOnReturn() { FlushTileFiles(); }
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
    if (found & kWayOpen) break;
    if (!(found & kNodeOpen)) continue;
    QuotedFields(line, fields);
    if (!AppendNode(ToInteger(fields[1]), fields[3], fields[5])) {
      FailJob(NodeTableFailure(input.path));
      return Flow::Ended;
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

}  // namespace

Flow ShowProgress(int control, std::int64_t value) {
  SetText(control, FormatCount(value));
  PumpEvents();
  return job_running == 0 ? Flow::Ended : Flow::Goes;
}

Flow FailWithTileWriter() {
  StepResult flushed = FlushTileFiles();
  FailJob(flushed.message.empty() ? "The data folder could not be written." : flushed.message);
  return Flow::Ended;
}

Flow FailOnReadError(const LineReader& input) {
  if (input.error == 0) return Flow::Goes;
  FailJob("Cannot read " + FileErrorText(input.path, input.error));
  return Flow::Ended;
}

Flow ImportRoads() {
  // Counters to 0, the tables and the tile writer made ready, "temp.osm" opened.
  InfoPointCount = EndpointCount = SpeedNodeCount = 0;
  ClearNodeTable();
  ResetTileWriter();
  FlushOnReturn flush_on_return;
  InputPath = WorkingDirectory() + "temp.osm";
  LineReader input;
  if (!OpenLineReader(input, InputPath)) return FailOnReadError(input);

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
  if (FlushTileFiles().outcome != StepOutcome::Done) return FailWithTileWriter();
  return Flow::Goes;
}

Flow RunImport() {
  FlushOnReturn flush_on_return;
  const Flow roads = ImportRoads();
  // Only the road passes read the node table: a file-backed one gives its blocks back at once,
  // before the archive needs room, and leaves nothing behind the job.
  if (!NodeTableFolder().empty()) ReleaseNodeTable();
  if (roads == Flow::Ended) return Flow::Ended;
  // A Cancel pressed at the end pass's final display, which no abort test follows, still ends
  // the job here: neither cameras nor package nor upload run after it.
  if (job_running == 0) return Flow::Ended;

  // Speed cameras, appended after the road points.
  if (GetState(kSpeedcamCheckBox) == 1 && ImportSpeedCameras() == Flow::Ended) return Flow::Ended;
  if (FlushTileFiles().outcome != StepOutcome::Done) return FailWithTileWriter();

  // Area file, archive, upload and the job's end.
  WritePackage();
  return Flow::Goes;
}

// The speed-camera pass over "blitz.osm": the enforcement relations first, then the nodes, each
// line examined by its markers as the import examines "temp.osm" (never parsed as XML).
#include <string>
#include <string_view>
#include <unordered_map>

#include "package/speed_cameras.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/tile_files.h"
#include "shell/job.h"

std::array<std::string, kCameraRelationCapacity> CameraRelationTable;
std::int64_t CameraRelationCount = 0;

namespace {

// The working texts of a node in the second pass, reused from node to node.
struct CameraNode {
  std::string id, lat, lon, speed;
};

// Device node ID text -> speed of the first entry among the looked-up ones that names it.
std::unordered_map<std::string_view, std::string_view> relation_speeds;

bool Contains(std::string_view line, std::string_view pattern) {
  return FindText(line, pattern) != 0;
}

// A speed in miles per hour keeps only its number, unconverted: "30 mph" gives "30".
void CutMph(std::string& speed) {
  const std::size_t at = FindTextNoCase(speed, "MPH");
  if (at == 0) return;
  speed.erase(at - 1);
  const std::size_t last = speed.find_last_not_of(' ');
  speed.erase(last == std::string::npos ? 0 : last + 1);
  speed.erase(0, speed.find_first_not_of(' '));
}

// Empties the entries of the previous import, so that the lookup sees this import's only.
void ClearCameraRelations() {
  for (std::int64_t i = 0; i < CameraRelationCount; ++i) CameraRelationTable[i].clear();
  CameraRelationCount = 0;
}

// A flagged relation is stored only with its own device node and its own maxspeed; beyond the
// table's capacity relations are ignored.
void StoreCameraRelation(const std::string& device, std::string& speed) {
  if (device.empty() || speed.empty()) return;
  CutMph(speed);
  if (CameraRelationCount >= static_cast<std::int64_t>(kCameraRelationCapacity)) return;
  std::string& entry = CameraRelationTable[CameraRelationCount++];
  entry = device;
  entry += ';';
  entry += speed;
}

// The lookup reads entries 0 to 10,000 and stops at the first empty one; a hash of those
// entries gives what the scan in index order would give, without a scan per node.
void IndexCameraRelations() {
  relation_speeds.clear();
  for (std::size_t i = 0; i < kCameraRelationLookupLimit; ++i) {
    const std::string& entry = CameraRelationTable[i];
    if (entry.empty()) break;
    relation_speeds.emplace(SeparatedField(entry, ';', 1), SeparatedField(entry, ';', 2));
  }
}

// The node's camera point, when its speed (its own, else its relation's) is usable.
bool WriteCameraNode(CameraNode& node) {
  static std::string line;
  if (node.speed == "0" || node.speed == "-1") {
    if (const auto found = relation_speeds.find(node.id); found != relation_speeds.end()) {
      node.speed = found->second;
    }
  }
  std::string_view speed = node.speed;
  if (speed != "0") {
    if (ToInteger(speed) < 1) return true;  // "-1", empty, "none", "signals", ...
    speed = speed.substr(0, speed.find(' '));
  }
  line = "0;-3;";
  line += node.lat;
  line += ';';
  line += node.lon;
  line += ';';
  line += speed;
  return AppendCameraPoint(line, node.lat);
}

}  // namespace

void ReadEnforcementRelations(LineReader& input) {
  std::string device;
  std::string speed;
  std::string_view line;
  while (ReadLine(input, line)) {
    if (Contains(line, "</osm>")) return;
    if (!Contains(line, "<relation id=")) continue;
    // Each relation speaks for itself: nothing is carried over from the one before.
    device.clear();
    speed.clear();
    bool enforcement = false;
    while (!Contains(line, "</relation>")) {
      if (!ReadLine(input, line)) return;  // cut off by the end of the file: stores nothing
      if (Contains(line, "node") && Contains(line, "device")) device = QuotedField(line, 4);
      if (QuotedField(line, 2) == "maxspeed") speed = QuotedField(line, 4);
      if (Contains(line, "enforcement") && Contains(line, "maxspeed")) enforcement = true;
    }
    if (enforcement) StoreCameraRelation(device, speed);
  }
}

bool ReadCameraNodes(LineReader& input) {
  IndexCameraRelations();
  static CameraNode node;
  std::string_view line;
  while (ReadLine(input, line)) {
    if (Contains(line, "</osm>") || Contains(line, "<relation id=")) return true;
    if (!Contains(line, "<node id=")) continue;
    node.speed = "-1";
    node.id = QuotedField(line, 2);
    node.lat = CutCoordinate(QuotedField(line, 4));
    node.lon = CutCoordinate(QuotedField(line, 6));
    while (!Contains(line, "</node>")) {
      const std::int64_t position = LineReaderPosition(input);
      if (!ReadLine(input, line)) break;  // cut off by the end of the file: taken as complete
      // A node without tags: the next element's line is read again by the outer loop. A way
      // ends the node too, so that its tags are never taken for the node's.
      if (Contains(line, "<node id=") || Contains(line, "<way id=")) {
        SeekLineReader(input, position);
        break;
      }
      if (Contains(line, "<relation id=")) return true;  // the node in progress is not written
      if (Contains(line, "highway") && Contains(line, "speed_camera") && node.speed == "-1") {
        node.speed = "0";
      }
      if (QuotedField(line, 2) == "maxspeed") {
        node.speed = QuotedField(line, 4);
        CutMph(node.speed);
      }
    }
    if (!WriteCameraNode(node)) return false;
  }
  return true;
}

bool AppendCameraPoint(std::string_view line, std::string_view latitude) {
  static std::string tile_line;
  TilePointLine(line, tile_line);
  return AppendTileLine(latitude, tile_line) && AppendDataFileLine(kCameraListFile, tile_line);
}

StepResult ImportSpeedCameras() {
  // The pass's one abort point, as it starts.
  PumpEvents();
  if (job_running == 0) return Cancellation();

  // The enforcement relations, into a table without the previous import's entries.
  ClearCameraRelations();
  const std::string path = WorkingDirectory() + kCameraFile;
  LineReader input;
  OpenLineReader(input, path);
  ReadEnforcementRelations(input);
  if (StepResult read = ReadOutcome(input); !IsDone(read)) return read;

  // The nodes, from the start of the file again; what they leave buffered reaches its file
  // however the pass ends.
  OpenLineReader(input, path);
  const bool written = ReadCameraNodes(input);
  StepResult flushed = FlushTileFiles();
  if (!written) return TileWriterFailure();
  if (StepResult read = ReadOutcome(input); !IsDone(read)) return read;
  CloseLineReader(input);
  return flushed;
}

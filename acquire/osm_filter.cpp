// The filter behind "temp.osm" and "blitz.osm", in as few passes over the input as its order
// allows. Which nodes are kept is known only once the ways and relations have been read.
//
// A PBF file sorted by type and ID is read by block ranges, each block decoded once: the first
// step decodes only the relation and way blocks, learns what each output keeps and spools the
// kept ways compactly; the writing step decodes the node blocks, writing the kept nodes straight
// into the outputs, then the kept ways from their spool. The order is proven from the objects
// decoded; when the proof fails, the file takes the scratch path after all.
//
// The scratch path (.osm files and unsorted PBF files): the first pass decodes everything
// once: each node goes, compactly, into a scratch file, and the lines of every way an output
// keeps are written at once into a scratch file of that output. The writing step then reads
// the stored nodes back, writes those each output keeps, and appends the output's ways and
// relations.
//
// Relations name members that a sorted file has already passed. On the scratch path, when a
// kept relation needs relations or ways that went by unkept, one more pass over the relations
// and one over the ways fetch them; the block path reads the relations first and takes the
// relations wanted below taken ones from its spool.
#include "acquire/osm_filter.h"

OsmScan scan;

bool force_scratch_path = false;

std::int64_t road_nodes_written = 0;  // by the filter that finished since the last scan began

namespace {

// The first step on the scratch path, after the scan was reset.
StepResult ScanOnScratch(const StepProgress& progress) {
  if (!OpenScratchFiles(scan.folder)) {
    StepResult failed{StepOutcome::Failed, scan.error};
    DiscardOsmScan();
    return failed;
  }
  const OsmReadResult read = ReadInput({}, ScanObject, progress);
  if (auto outcome = ReadPassOutcome(read)) {
    DiscardOsmScan();
    return *outcome;
  }
  scan.bounds = read.bounds;
  scan.active = true;
  return {};
}

// The first step on the block path; nothing when the file takes the scratch path instead
// (also when it cannot be indexed: the scratch path's read then says what is wrong with it).
std::optional<StepResult> ScanSortedPbf(const StepProgress& progress) {
  std::string error;
  if (!FindPbfLayout(scan.input_path, scan.layout, error)) return std::nullopt;
  for (Selection* selection : {&scan.roads, &scan.cameras}) {
    PrepareElementStore(selection->relations, scan.folder);
  }
  scan.on_blocks = true;
  std::optional<StepResult> outcome = ScanRelationsAndWays(progress);
  if (outcome && outcome->outcome == StepOutcome::Done) {
    scan.bounds = scan.layout.bounds;
    scan.active = true;
  }
  return outcome;
}

StepResult WriteOnScratch(bool with_speed_cameras, const StepProgress& progress) {
  const std::vector<Selection*> selections = Selections(with_speed_cameras);
  if (auto outcome = FetchLateMembers(selections, progress)) return *outcome;
  return WriteOutputs(selections, progress);
}

// Both steps again on the scratch path, for a file whose blocks proved not to be sorted.
StepResult FilterOnScratchPath(bool with_speed_cameras, const StepProgress& progress) {
  std::vector<OsmChangedObject> changes = std::move(scan.changes);
  DiscardOsmScan();
  scan.changes = std::move(changes);
  StepResult scanned = ScanOnScratch(progress);
  if (scanned.outcome != StepOutcome::Done) return scanned;
  return WriteOnScratch(with_speed_cameras, progress);
}

}  // namespace

std::int64_t FilteredRoadNodeCount() {
  return road_nodes_written;
}

void ForceFilterScratchPath(bool force) {
  force_scratch_path = force;
}

void DiscardOsmScan() {
  scan.active = false;
  ClearNodeStore(scan.nodes);
  ResetSelection(scan.roads, false);
  ResetSelection(scan.cameras, true);
  scan.relation_edges = {};
  scan.bounds.reset();
  scan.error.clear();
  scan.on_blocks = false;
  scan.layout = PbfLayout{};
  ClearObjectSpool(scan.relations);
  ClearObjectSpool(scan.kept_ways);
  scan.held = {};
  ForgetProbedPbfBlocks();
  scan.changes = {};
}

StepResult ScanOsmInput(const std::string& input_path, OsmInputFormat format,
                        const std::string& folder, const StepProgress& progress) {
  DiscardOsmScan();
  road_nodes_written = 0;
  scan.input_path = input_path;
  scan.format = format;
  scan.folder = folder;
  if (format == OsmInputFormat::Pbf) {
    if (StepResult loaded = LoadKeptChanges(input_path, scan.changes); !IsDone(loaded)) {
      return loaded;
    }
  }
  if (format == OsmInputFormat::Pbf && !force_scratch_path) {
    const std::optional<StepResult> outcome = ScanSortedPbf(progress);
    if (outcome && outcome->outcome != StepOutcome::Done) DiscardOsmScan();
    if (outcome) return *outcome;
    std::vector<OsmChangedObject> changes = std::move(scan.changes);
    DiscardOsmScan();
    scan.changes = std::move(changes);
  }
  return ScanOnScratch(progress);
}

StepResult WriteFilteredOutputs(bool with_speed_cameras, const StepProgress& progress) {
  if (!scan.active) return {StepOutcome::Failed, "The input has not been read yet."};
  StepResult result;
  if (!scan.on_blocks) {
    result = WriteOnScratch(with_speed_cameras, progress);
  } else if (auto outcome = WriteOutputsFromBlocks(Selections(with_speed_cameras), progress)) {
    result = *outcome;
  } else {
    result = FilterOnScratchPath(with_speed_cameras, progress);
  }
  DiscardOsmScan();
  return result;
}

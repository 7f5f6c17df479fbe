// The filter's scratch path, for .osm files and unsorted PBF files: every node stored compactly
// in a scratch file as the input is read once, the outputs written from the stored nodes and
// the kept ways and relations.
#include <cerrno>

#include "acquire/osm_filter.h"
#include "platform/scratch_file.h"

namespace {

// One more pass over the ways or the relations of the input, offering each to the outputs.
std::optional<StepResult> PassAgain(OsmTypes types, const std::vector<Selection*>& selections,
                                    void (*offer)(Selection&, const OsmObject&, bool),
                                    const StepProgress& progress) {
  const OsmReadResult read = ReadInput(
      types,
      [&selections, offer](const OsmObject& object) {
        for (Selection* selection : selections) offer(*selection, object, false);
        return scan.error.empty();
      },
      progress);
  return ReadPassOutcome(read);
}

// Reads the node store back block by block and writes the nodes each output keeps.
Written WriteNodes(const std::vector<Selection*>& selections, std::vector<XmlOutput>& outputs,
                   WriteProgress& progress) {
  NodeStore& store = scan.nodes;
  NodeBlock block;
  NodeView node;
  for (std::int64_t at = 0; at < store.file.size;) {
    bool ok = ReadNodeBlock(store, at, block);
    const char* next = block.bytes.data();
    const char* end = next + block.bytes.size();
    node.id = 0;
    node.lat = node.lon = 0;
    for (std::uint32_t i = 0; ok && i < block.count; ++i) {
      ok = DecodeNode(next, end, node);
      for (std::size_t k = 0; ok && k < selections.size(); ++k) {
        WriteNode(*selections[k], outputs[k], node.id, node.lat, node.lon, node.tags);
      }
    }
    if (!ok) {
      if (store.file.error == 0) store.file.error = EIO;
      NoteFailure(store.file);
      return Written::Failed;
    }
    for (XmlOutput& output : outputs) {
      if (!FlushOutputWhenFull(output)) return Written::Failed;
    }
    if (!scan.error.empty()) return Written::Failed;
    at += block.stored_size;
    if (!progress.Advance(block.stored_size)) return Written::Stopped;
  }
  return Written::Ok;
}

}  // namespace

bool OpenScratchFiles(const std::string& folder) {
  if (!OpenNodeStore(scan.nodes, folder)) {
    NoteFailure(scan.nodes.file);
    return false;
  }
  for (Selection* selection : {&scan.roads, &scan.cameras}) {
    for (ElementStore* store : {&selection->ways, &selection->relations}) {
      if (!OpenElementStore(*store, folder)) {
        NoteFailure(store->file);
        return false;
      }
    }
  }
  return true;
}

OsmReadResult ReadInput(OsmTypes types, const OsmObjectHandler& handle,
                        const StepProgress& progress) {
  if (scan.format == OsmInputFormat::Pbf) {
    return ReadPbfWithChanges(scan.input_path, scan.changes, types, handle, progress);
  }
  return ReadOsmXmlFile(scan.input_path, types, handle, progress);
}

// A failed or stopped read as the step's result; nothing when the read went through.
std::optional<StepResult> ReadPassOutcome(const OsmReadResult& read) {
  if (!scan.error.empty()) return StepResult{StepOutcome::Failed, scan.error};
  if (!read.error.empty()) return StepResult{StepOutcome::Failed, read.error};
  if (read.stopped) return StepResult{StepOutcome::Cancelled, {}};
  return std::nullopt;
}

// The passes that fetch relations and ways a sorted file had passed before they were wanted.
std::optional<StepResult> FetchLateMembers(const std::vector<Selection*>& selections,
                                           const StepProgress& progress) {
  const auto wants = [&selections](auto member) { return AnyWants(selections, member); };
  for (Selection* selection : selections) WantDescendants(*selection);
  if (wants(&Selection::wanted_relations)) {
    auto outcome = PassAgain({.nodes = false, .ways = false, .relations = true}, selections,
                             OfferRelation, progress);
    if (outcome) return outcome;
  }
  for (Selection* selection : selections) DropWaysKeptByTags(*selection);
  if (wants(&Selection::member_ways)) {
    return PassAgain({.nodes = false, .ways = true, .relations = false}, selections, OfferWay,
                     progress);
  }
  return std::nullopt;
}

// Writes every output: header, nodes, ways, relations (camera output only), footer.
StepResult WriteOutputs(const std::vector<Selection*>& selections, const StepProgress& report) {
  std::vector<XmlOutput> outputs(selections.size());
  road_nodes_written = 0;
  Written written = FlushNodeBlock(scan.nodes) ? Written::Ok : Written::Failed;
  if (written == Written::Failed) NoteFailure(scan.nodes.file);
  WriteProgress progress{report, 0, scan.nodes.file.size};
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    SealIdSet(selections[k]->nodes);
    progress.total += StoreSize(selections[k]->ways) + StoreSize(selections[k]->relations);
    if (!OpenOutput(*selections[k], outputs[k])) written = Written::Failed;
  }
  if (written == Written::Ok) written = WriteNodes(selections, outputs, progress);
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    written = FinishOutput(*selections[k], outputs[k], progress);
  }
  return EndWriting(written, outputs);
}

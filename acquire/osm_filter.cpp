// The filter behind "temp.osm" and "blitz.osm", in as few passes over the input as its order
// allows. Which nodes are kept is known only once the ways and relations have been read.
//
// A PBF file sorted by type and ID is read by block ranges, with no scratch file: the first
// step decodes only the way and relation blocks and learns what each output keeps; the writing
// step decodes the node blocks once, writing the kept nodes straight into the outputs, then
// the way blocks again for the kept ways. The order is proven from the objects decoded; when
// the proof fails, the file takes the scratch path after all.
//
// The scratch path (.osm files and unsorted PBF files): the first pass decodes everything
// once: each node goes, compactly, into a scratch file, and the lines of every way an output
// keeps are written at once into a scratch file of that output. The writing step then reads
// the stored nodes back, writes those each output keeps, and appends the output's ways and
// relations.
//
// On both paths, relations name members that a sorted file has already passed; when a kept
// relation needs relations or ways that went by unkept, one more pass over the relations and
// one over the ways fetch them.
#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "acquire/acquire.h"
#include "acquire/filter_node_store.h"
#include "acquire/filter_output.h"
#include "acquire/pbf_layout.h"
#include "platform/files.h"
#include "platform/osm.h"
#include "platform/scratch_file.h"

namespace {

// ---- what each output selects ----

struct Selection {
  bool cameras = false;  // the speed-camera rules; else the road rules, which drop relations
  IdSet nodes;           // nodes that kept ways and relations use
  ElementStore ways, relations;
  std::unordered_set<std::int64_t> taken_relations;   // relations whose members are taken
  std::unordered_set<std::int64_t> wanted_relations;  // members of those, not yet taken
  std::unordered_set<std::int64_t> member_ways;       // ways they name, not yet kept
};

struct OsmScan {
  bool active = false;
  std::string input_path;
  OsmInputFormat format = OsmInputFormat::Pbf;
  std::string folder;
  NodeStore nodes;
  Selection roads, cameras;
  std::vector<std::pair<std::int64_t, std::int64_t>> relation_edges;  // parent, member
  std::optional<OsmBounds> bounds;
  std::string error;       // a scratch file that failed
  bool on_blocks = false;  // a sorted PBF file, read by block ranges
  PbfLayout layout;
};

OsmScan scan;

bool force_scratch_path = false;

std::int64_t road_nodes_written = 0;  // by the filter that finished since the last scan began

bool HasTag(std::span<const OsmTag> tags, std::string_view key, std::string_view value) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const OsmTag& tag) { return tag.key == key && tag.value == value; });
}

bool IsRoad(std::span<const OsmTag> tags) {
  return std::any_of(tags.begin(), tags.end(), [](const OsmTag& tag) {
    return tag.key == "highway" && IsRoadClass(tag.value);
  });
}

bool IsSpeedCamera(std::span<const OsmTag> tags) {
  return HasTag(tags, "highway", "speed_camera");
}

// The keep rule of an output for an object by its own tags.
bool SelectsByTags(const Selection& selection, OsmType type, std::span<const OsmTag> tags) {
  if (!selection.cameras) return IsRoad(tags);
  return IsSpeedCamera(tags) || (type == OsmType::Relation && HasTag(tags, "type", "enforcement"));
}

void NoteFailure(const ScratchFile& file) {
  if (scan.error.empty()) scan.error = ScratchErrorText(file);
}

void KeepWay(Selection& selection, const OsmObject& way) {
  for (const std::int64_t ref : way.refs) AddId(selection.nodes, ref);
  BeginElement(selection.ways, way.id);
  AppendWayXml(selection.ways.pending, way.id, way.refs, way.tags);
  if (!EndElement(selection.ways)) NoteFailure(selection.ways.file);
}

// Takes a relation into an output: its members are selected, and the camera output keeps
// the relation itself.
void TakeRelation(Selection& selection, const OsmObject& relation) {
  if (!selection.taken_relations.insert(relation.id).second) return;
  selection.wanted_relations.erase(relation.id);
  for (const OsmMember& member : relation.members) {
    switch (member.type) {
      case OsmType::Node:
        AddId(selection.nodes, member.ref);
        break;
      case OsmType::Way:
        selection.member_ways.insert(member.ref);
        break;
      case OsmType::Relation:
        if (!selection.taken_relations.contains(member.ref)) {
          selection.wanted_relations.insert(member.ref);
        }
        break;
    }
  }
  if (!selection.cameras) return;
  BeginElement(selection.relations, relation.id);
  AppendRelationXml(selection.relations.pending, relation.id, relation.members, relation.tags);
  if (!EndElement(selection.relations)) NoteFailure(selection.relations.file);
}

// A way goes into an output by its tags (first pass only: later passes see it again) or as
// the member of a relation taken before.
void OfferWay(Selection& selection, const OsmObject& way, bool first_pass) {
  const bool by_tags = SelectsByTags(selection, OsmType::Way, way.tags);
  const bool as_member = !selection.member_ways.empty() && selection.member_ways.erase(way.id) > 0;
  if ((by_tags && first_pass) || (as_member && !by_tags)) KeepWay(selection, way);
}

void OfferRelation(Selection& selection, const OsmObject& relation, bool first_pass) {
  if ((first_pass && SelectsByTags(selection, OsmType::Relation, relation.tags)) ||
      selection.wanted_relations.contains(relation.id)) {
    TakeRelation(selection, relation);
  }
}

bool ScanObject(const OsmObject& object) {
  switch (object.type) {
    case OsmType::Node:
      if (!StoreNode(scan.nodes, object)) NoteFailure(scan.nodes.file);
      break;
    case OsmType::Way:
      OfferWay(scan.roads, object, true);
      OfferWay(scan.cameras, object, true);
      break;
    case OsmType::Relation:
      for (const OsmMember& member : object.members) {
        if (member.type == OsmType::Relation)
          scan.relation_edges.emplace_back(object.id, member.ref);
      }
      OfferRelation(scan.roads, object, true);
      OfferRelation(scan.cameras, object, true);
      break;
  }
  return scan.error.empty();
}

OsmReadResult ReadInput(OsmTypes types, const OsmObjectHandler& handle,
                        const StepProgress& progress) {
  if (scan.format == OsmInputFormat::Pbf)
    return ReadPbfFile(scan.input_path, types, handle, progress);
  return ReadOsmXmlFile(scan.input_path, types, handle, progress);
}

// A failed or stopped read as the step's result; nothing when the read went through.
std::optional<StepResult> ReadOutcome(const OsmReadResult& read) {
  if (!scan.error.empty()) return StepResult{StepOutcome::Failed, scan.error};
  if (!read.error.empty()) return StepResult{StepOutcome::Failed, read.error};
  if (read.stopped) return StepResult{StepOutcome::Cancelled, {}};
  return std::nullopt;
}

// Every relation below a taken one, through relations taken or not, joins wanted_relations.
void WantDescendants(Selection& selection) {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> members;
  for (const auto& [parent, member] : scan.relation_edges) members[parent].push_back(member);
  std::vector<std::int64_t> open(selection.taken_relations.begin(),
                                 selection.taken_relations.end());
  std::unordered_set<std::int64_t> seen(open.begin(), open.end());
  while (!open.empty()) {
    const std::int64_t parent = open.back();
    open.pop_back();
    const auto found = members.find(parent);
    if (found == members.end()) continue;
    for (const std::int64_t member : found->second) {
      if (!seen.insert(member).second) continue;
      open.push_back(member);
      if (!selection.taken_relations.contains(member)) selection.wanted_relations.insert(member);
    }
  }
}

// Member ways that the output keeps already by their tags need no further pass.
void DropWaysKeptByTags(Selection& selection) {
  if (selection.member_ways.empty()) return;
  for (const StoredElement& element : selection.ways.index) selection.member_ways.erase(element.id);
}

std::vector<Selection*> Selections(bool with_speed_cameras) {
  if (with_speed_cameras) return {&scan.roads, &scan.cameras};
  return {&scan.roads};
}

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
  return ReadOutcome(read);
}

// Whether an output still wants something: wanted_relations or member_ways.
template <typename Wanted>
bool AnyWants(const std::vector<Selection*>& selections, Wanted Selection::*wanted) {
  return std::any_of(selections.begin(), selections.end(), [wanted](const Selection* selection) {
    return !(selection->*wanted).empty();
  });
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

// ---- writing the outputs ----

void WriteNode(Selection& selection, XmlOutput& output, std::int64_t id, std::int32_t lat,
               std::int32_t lon, std::span<const OsmTag> tags) {
  if (!ContainsId(selection.nodes, id) && !SelectsByTags(selection, OsmType::Node, tags)) {
    return;
  }
  if (!selection.cameras) ++road_nodes_written;
  if (scan.nodes.sorted) {
    AppendNodeXml(output.buffer, id, lat, lon, tags);
    return;
  }
  BeginElement(output.unsorted_nodes, id);
  AppendNodeXml(output.unsorted_nodes.pending, id, lat, lon, tags);
  if (!EndElement(output.unsorted_nodes)) NoteFailure(output.unsorted_nodes.file);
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

// The rest of one output after the nodes: its unsorted nodes, ways, relations and footer.
Written FinishOutput(Selection& selection, XmlOutput& output, WriteProgress& progress) {
  std::vector<ElementStore*> stores;
  if (!scan.nodes.sorted) stores.push_back(&output.unsorted_nodes);
  stores.push_back(&selection.ways);
  stores.push_back(&selection.relations);
  for (ElementStore* store : stores) {
    const Written written = CopyElements(*store, output, progress);
    if (written == Written::Failed && store->file.error != 0) NoteFailure(store->file);
    if (written != Written::Ok) return written;
  }
  AppendOsmXmlFooter(output.buffer);
  const bool flushed = FlushOutput(output);
  FinishOutputThread(output.thread);
  return flushed && !output.thread.failed && CloseTextWriter(output.writer) ? Written::Ok
                                                                            : Written::Failed;
}

void RemoveOutputs(std::vector<XmlOutput>& outputs) {
  for (XmlOutput& output : outputs) {
    FinishOutputThread(output.thread);
    CloseTextWriter(output.writer);
    DeleteFile(output.path);
  }
}

// Why the writing failed: a scratch file, else the first output that could not be written.
std::string WriteFailure(const std::vector<XmlOutput>& outputs) {
  if (!scan.error.empty()) return scan.error;
  for (const XmlOutput& output : outputs) {
    if (output.writer.error != 0) return FileErrorText(output.path, output.writer.error);
  }
  return "The filtered data could not be written.";
}

bool OpenOutput(Selection& selection, XmlOutput& output) {
  output.path = scan.folder + (selection.cameras ? "blitz.osm" : "temp.osm");
  if (!CreateTextFile(output.writer, output.path)) return false;
  StartOutputThread(output.thread, output.writer);
  if (!scan.nodes.sorted && !OpenElementStore(output.unsorted_nodes, scan.folder)) {
    NoteFailure(output.unsorted_nodes.file);
    return false;
  }
  AppendOsmXmlHeader(output.buffer, scan.bounds);
  return true;
}

StepResult EndWriting(Written written, std::vector<XmlOutput>& outputs);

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

// The step's result; after a failure or stop no output is left behind.
StepResult EndWriting(Written written, std::vector<XmlOutput>& outputs) {
  if (written == Written::Ok) return {};
  road_nodes_written = 0;
  StepResult result{StepOutcome::Cancelled, {}};
  for (XmlOutput& output : outputs) FinishOutputThread(output.thread);
  if (written == Written::Failed) result = {StepOutcome::Failed, WriteFailure(outputs)};
  RemoveOutputs(outputs);
  return result;
}

// ---- the block path: a sorted PBF file read by block ranges ----

BlockRange RangeOf(OsmType type) {
  return scan.layout.ranges[static_cast<int>(type)];
}

// How a pass over blocks went; Unsorted when the file broke the order it was read in.
enum class Passed { Ok, Stopped, Failed, Unsorted };

// Reads a range of blocks, checking the order of every object before `handle` sees it;
// `handle` returns false when an output failed. Progress goes on from `progress.done`, which
// ends advanced by the range's bytes.
Passed PassOverBlocks(BlockRange range, const std::function<bool(const OsmObject&)>& handle,
                      WriteProgress& progress) {
  OrderCheck check = StartOrderCheck(scan.layout, range);
  bool handled = true;
  const OsmReadResult read = ReadPbfBlocks(
      scan.input_path, RangeBlocks(scan.layout, range),
      [&check](std::size_t position) { EnterBlock(check, position); },
      [&](const OsmObject& object) {
        if (!CheckOrder(check, object.type, object.id)) return false;
        handled = handle(object) && scan.error.empty();
        return handled;
      },
      [&progress](std::int64_t done, std::int64_t) {
        return progress.report(progress.done + done, progress.total);
      });
  if (check.failed) return Passed::Unsorted;
  if (!handled) return Passed::Failed;
  if (!read.error.empty()) {
    scan.error = read.error;
    return Passed::Failed;
  }
  if (read.stopped) return Passed::Stopped;
  progress.done += RangeBytes(scan.layout, range);
  return Passed::Ok;
}

std::optional<StepResult> PassOutcome(Passed passed) {
  switch (passed) {
    case Passed::Ok:
    case Passed::Unsorted:
      return std::nullopt;
    case Passed::Stopped:
      return StepResult{StepOutcome::Cancelled, {}};
    case Passed::Failed:
      break;
  }
  return StepResult{StepOutcome::Failed, scan.error};
}

// The first step on the block path: the way and relation blocks, one pass. Nothing when the
// file is not sorted after all.
std::optional<StepResult> ScanWaysAndRelations(const StepProgress& report) {
  const BlockRange range{RangeOf(OsmType::Way).begin, scan.layout.blocks.size()};
  WriteProgress progress{report, 0, RangeBytes(scan.layout, range)};
  const Passed passed = PassOverBlocks(
      range,
      [](const OsmObject& object) {
        if (object.type == OsmType::Way) {
          for (Selection* selection : {&scan.roads, &scan.cameras}) {
            if (SelectsByTags(*selection, OsmType::Way, object.tags)) {
              for (const std::int64_t ref : object.refs) AddId(selection->nodes, ref);
            }
          }
        } else if (object.type == OsmType::Relation) {
          ScanObject(object);
        }
        return true;
      },
      progress);
  if (passed == Passed::Ok) return StepResult{};
  return PassOutcome(passed);
}

bool KeepsWay(const Selection& selection, const OsmObject& way) {
  return SelectsByTags(selection, OsmType::Way, way.tags) || selection.member_ways.contains(way.id);
}

// Relations wanted below the taken ones, then the nodes of member ways not kept by their tags.
Passed FetchLateMembersFromBlocks(const std::vector<Selection*>& selections,
                                  WriteProgress& progress, bool relation_pass, bool way_pass) {
  if (relation_pass) {
    const Passed passed = PassOverBlocks(
        RangeOf(OsmType::Relation),
        [&selections](const OsmObject& object) {
          if (object.type != OsmType::Relation) return true;
          for (Selection* selection : selections) OfferRelation(*selection, object, false);
          return true;
        },
        progress);
    if (passed != Passed::Ok) return passed;
  }
  const BlockRange ways = RangeOf(OsmType::Way);
  if (!AnyWants(selections, &Selection::member_ways)) {
    if (way_pass) progress.done += RangeBytes(scan.layout, ways);
    return Passed::Ok;
  }
  return PassOverBlocks(
      ways,
      [&selections](const OsmObject& object) {
        if (object.type != OsmType::Way) return true;
        for (Selection* selection : selections) {
          if (!selection->member_ways.contains(object.id) ||
              SelectsByTags(*selection, OsmType::Way, object.tags)) {
            continue;
          }
          for (const std::int64_t ref : object.refs) AddId(selection->nodes, ref);
        }
        return true;
      },
      progress);
}

void WriteKeptNode(Selection& selection, XmlOutput& output, const OsmObject& node) {
  WriteNode(selection, output, node.id, node.lat, node.lon, node.tags);
}

void WriteKeptWay(Selection& selection, XmlOutput& output, const OsmObject& way) {
  if (KeepsWay(selection, way)) AppendWayXml(output.buffer, way.id, way.refs, way.tags);
}

// A pass over the blocks of one type, offering each object of that type to every output.
Passed WriteFromBlocks(OsmType type, const std::vector<Selection*>& selections,
                       std::vector<XmlOutput>& outputs, WriteProgress& progress,
                       void (*write)(Selection&, XmlOutput&, const OsmObject&)) {
  return PassOverBlocks(
      RangeOf(type),
      [&](const OsmObject& object) {
        if (object.type != type) return true;
        bool ok = true;
        for (std::size_t k = 0; k < selections.size(); ++k) {
          write(*selections[k], outputs[k], object);
          ok = FlushOutputWhenFull(outputs[k]) && ok;
        }
        return ok;
      },
      progress);
}

Written AsWritten(Passed passed) {
  switch (passed) {
    case Passed::Ok:
      return Written::Ok;
    case Passed::Stopped:
      return Written::Stopped;
    default:
      return Written::Failed;
  }
}

// The writing step on the block path. Nothing when the node blocks turned out not to be
// sorted: the outputs begun are then removed.
std::optional<StepResult> WriteOutputsFromBlocks(const std::vector<Selection*>& selections,
                                                 const StepProgress& report) {
  const auto wants = [&selections](auto member) { return AnyWants(selections, member); };
  for (Selection* selection : selections) WantDescendants(*selection);
  const bool relation_pass = wants(&Selection::wanted_relations);
  const bool way_pass = relation_pass || wants(&Selection::member_ways);
  const std::int64_t way_bytes = RangeBytes(scan.layout, RangeOf(OsmType::Way));
  WriteProgress progress{
      report, 0,
      RangeBytes(scan.layout, RangeOf(OsmType::Node)) + way_bytes +
          (relation_pass ? RangeBytes(scan.layout, RangeOf(OsmType::Relation)) : 0) +
          (way_pass ? way_bytes : 0)};
  std::vector<XmlOutput> outputs(selections.size());
  road_nodes_written = 0;
  Passed passed = FetchLateMembersFromBlocks(selections, progress, relation_pass, way_pass);
  if (passed != Passed::Ok) return PassOutcome(passed);
  Written written = Written::Ok;
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    SealIdSet(selections[k]->nodes);
    if (!OpenOutput(*selections[k], outputs[k])) written = Written::Failed;
  }
  if (written == Written::Ok) {
    passed = WriteFromBlocks(OsmType::Node, selections, outputs, progress, WriteKeptNode);
  }
  if (written == Written::Ok && passed == Passed::Ok) {
    passed = WriteFromBlocks(OsmType::Way, selections, outputs, progress, WriteKeptWay);
  }
  if (passed == Passed::Unsorted) {
    road_nodes_written = 0;
    RemoveOutputs(outputs);
    return std::nullopt;
  }
  if (written == Written::Ok) written = AsWritten(passed);
  // The camera relations, a few kilobytes learnt only in the passes above, add nothing to
  // the bar, which stays at its end.
  const StepProgress at_end = [&progress](std::int64_t, std::int64_t) {
    return progress.report(progress.total, progress.total);
  };
  WriteProgress tail{at_end, 0, 0};
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    written = FinishOutput(*selections[k], outputs[k], tail);
  }
  return EndWriting(written, outputs);
}

void ResetSelection(Selection& selection, bool cameras) {
  selection.cameras = cameras;
  ClearIdSet(selection.nodes);
  for (ElementStore* store : {&selection.ways, &selection.relations}) {
    PrepareElementStore(*store, {});
    store->pending = std::string();
    store->index = std::vector<StoredElement>();
  }
  selection.taken_relations.clear();
  selection.wanted_relations.clear();
  selection.member_ways.clear();
}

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

}  // namespace

bool IsRoadClass(std::string_view highway_value) {
  static constexpr std::string_view kRoadClasses[] = {
      "motorway",         "motorway_link", "primary",   "primary_link",   "residential",
      "residential_link", "road",          "secondary", "secondary_link", "service",
      "tertiary",         "tertiary_link", "trunk",     "trunk_link",     "unclassified"};
  return std::find(std::begin(kRoadClasses), std::end(kRoadClasses), highway_value) !=
         std::end(kRoadClasses);
}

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
}

namespace {

// The first step on the scratch path, after the scan was reset.
StepResult ScanOnScratch(const StepProgress& progress) {
  if (!OpenScratchFiles(scan.folder)) {
    StepResult failed{StepOutcome::Failed, scan.error};
    DiscardOsmScan();
    return failed;
  }
  const OsmReadResult read = ReadInput({}, ScanObject, progress);
  if (auto outcome = ReadOutcome(read)) {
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
  std::optional<StepResult> outcome = ScanWaysAndRelations(progress);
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
  DiscardOsmScan();
  StepResult scanned = ScanOnScratch(progress);
  if (scanned.outcome != StepOutcome::Done) return scanned;
  return WriteOnScratch(with_speed_cameras, progress);
}

}  // namespace

StepResult ScanOsmInput(const std::string& input_path, OsmInputFormat format,
                        const std::string& folder, const StepProgress& progress) {
  DiscardOsmScan();
  road_nodes_written = 0;
  scan.input_path = input_path;
  scan.format = format;
  scan.folder = folder;
  if (format == OsmInputFormat::Pbf && !force_scratch_path) {
    const std::optional<StepResult> outcome = ScanSortedPbf(progress);
    if (outcome && outcome->outcome != StepOutcome::Done) DiscardOsmScan();
    if (outcome) return *outcome;
    DiscardOsmScan();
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

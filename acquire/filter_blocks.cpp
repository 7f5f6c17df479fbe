// The filter's block path, for a PBF file sorted by type and ID: each data block decoded once.
// The first step reads the relation blocks (at the end of the file), so that it knows every
// member the outputs take before the ways go by, and keeps the relations in a spool for the
// relations wanted below taken ones; then the way blocks, keeping the kept ways in a spool.
// The writing step reads the node blocks, writing the kept nodes straight into the outputs,
// then the kept ways from their spool. A block at the boundary of two ranges is decoded by the
// first pass that reads it, which holds the objects of the other type for the later pass. The
// order is proven from the objects decoded, with no scratch file but for spools that outgrow
// memory.
#include <algorithm>
#include <deque>
#include <functional>
#include <future>

#include "acquire/osm_filter.h"

namespace {

BlockRange RangeOf(OsmType type) {
  return scan.layout.ranges[static_cast<int>(type)];
}

// The blocks a pass of `type` decodes: its range without the blocks that a pass of a later
// type, which runs before it, has decoded.
BlockRange PassRange(OsmType type) {
  BlockRange range = RangeOf(type);
  for (int later = static_cast<int>(type) + 1; later <= static_cast<int>(OsmType::Relation);
       ++later) {
    const BlockRange decoded = scan.layout.ranges[later];
    if (decoded.begin < decoded.end) range.end = std::min(range.end, decoded.begin);
  }
  range.end = std::max(range.end, range.begin);
  return range;
}

// How a pass over blocks went; Unsorted when the file broke the order it was read in.
enum class Passed { Ok, Stopped, Failed, Unsorted };

OsmChangedObject OwnedCopy(const OsmObject& object) {
  OsmChangedObject copy;
  copy.type = object.type;
  copy.id = object.id;
  copy.lat = object.lat;
  copy.lon = object.lon;
  for (const OsmTag& tag : object.tags) copy.tags.emplace_back(tag.key, tag.value);
  copy.refs.assign(object.refs.begin(), object.refs.end());
  for (const OsmMember& member : object.members) {
    copy.members.push_back({member.type, member.ref, std::string(member.role)});
  }
  return copy;
}

// Reads a pass's blocks, handing each object to `check_and_take`; progress goes on from
// `progress.done`.
using BlockReading =
    std::function<OsmReadResult(BlockRange range, OrderCheck& check,
                                const OsmObjectHandler& check_and_take, WriteProgress& progress)>;

OsmReadResult ReadObjects(BlockRange range, OrderCheck& check,
                          const OsmObjectHandler& check_and_take, WriteProgress& progress) {
  return ReadPbfBlocks(
      scan.input_path, RangeBlocks(scan.layout, range),
      [&check](std::size_t position) { EnterBlock(check, position); }, check_and_take,
      [&progress](std::int64_t done, std::int64_t) {
        return progress.report(progress.done + done, progress.total);
      });
}

// Reads the pass range of `type`, checking the order of every object before `handle` sees it;
// objects of earlier types (in a boundary block) are held for their pass, and the objects held
// for this one come after the blocks, where their block lies. `handle` returns false when an
// output failed. Progress goes on from `progress.done`, which ends advanced by the range's
// bytes.
//
// The pass covers every object of its type, so the kept changes of that type are merged into
// it whole: each object in its place, those after the file's last at the end.
Passed PassOverBlocks(OsmType type, const std::function<bool(const OsmObject&)>& handle,
                      WriteProgress& progress, const BlockReading& read_blocks = ReadObjects) {
  const BlockRange range = PassRange(type);
  OrderCheck check = StartOrderCheck(scan.layout, range);
  ChangeMerge merge = StartChangeMerge(scan.changes, {.nodes = type == OsmType::Node,
                                                      .ways = type == OsmType::Way,
                                                      .relations = type == OsmType::Relation});
  bool handled = true;
  const OsmObjectHandler take = [&](const OsmObject& object) {
    if (object.type != type) {
      if (object.type < type) scan.held.push_back({check.block, OwnedCopy(object)});
      return true;
    }
    handled = handle(object) && scan.error.empty();
    return handled;
  };
  const OsmObjectHandler check_and_take = [&](const OsmObject& object) {
    if (!CheckOrder(check, object.type, object.id)) return false;
    return MergeObject(merge, object, take);
  };
  const OsmReadResult read = read_blocks(range, check, check_and_take, progress);
  bool go_on = !check.failed && handled && read.error.empty() && !read.stopped;
  std::vector<OsmTag> tags;
  std::vector<OsmMember> members;
  for (std::size_t i = 0; go_on && i < scan.held.size(); ++i) {
    const HeldObject& held = scan.held[i];
    if (held.object.type != type) continue;
    check.block = held.block;
    go_on = check_and_take(ViewOfChangedObject(held.object, tags, members));
  }
  if (check.failed) return Passed::Unsorted;
  if (!handled) return Passed::Failed;
  if (!read.error.empty()) {
    scan.error = read.error;
    return Passed::Failed;
  }
  if (read.stopped) return Passed::Stopped;
  if (!FinishMerge(merge, take)) return handled ? Passed::Stopped : Passed::Failed;
  std::erase_if(scan.held, [type](const HeldObject& held) { return held.object.type == type; });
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

Passed SpoolFailed(ObjectSpool& spool) {
  if (spool.store.file.error != 0) NoteFailure(spool.store.file);
  if (scan.error.empty()) scan.error = ScratchErrorText(spool.store.file);
  return Passed::Failed;
}

Passed AsPassed(SpoolRead read, ObjectSpool& spool) {
  switch (read) {
    case SpoolRead::Ok:
      return Passed::Ok;
    case SpoolRead::Stopped:
      return scan.error.empty() ? Passed::Stopped : Passed::Failed;
    case SpoolRead::Failed:
      break;
  }
  return SpoolFailed(spool);
}

// Every relation offered to both outputs and kept in the spool for the relations wanted below
// the taken ones, which may come before them.
Passed ScanRelations(WriteProgress& progress) {
  PrepareObjectSpool(scan.relations, OsmType::Relation, scan.folder);
  const Passed passed = PassOverBlocks(
      OsmType::Relation,
      [](const OsmObject& relation) {
        ScanObject(relation);
        if (!SpoolObject(scan.relations, 0, relation)) NoteFailure(scan.relations.store.file);
        return true;
      },
      progress);
  if (passed != Passed::Ok) return passed;
  if (!FinishObjectSpool(scan.relations)) return SpoolFailed(scan.relations);
  for (Selection* selection : {&scan.roads, &scan.cameras}) WantDescendants(*selection);
  Passed late = Passed::Ok;
  if (!scan.roads.wanted_relations.empty() || !scan.cameras.wanted_relations.empty()) {
    late = AsPassed(ReadObjectSpool(
                        scan.relations,
                        [](std::uint8_t, const OsmObject& relation) {
                          for (Selection* selection : {&scan.roads, &scan.cameras}) {
                            OfferRelation(*selection, relation, false);
                          }
                          return scan.error.empty();
                        },
                        [](std::int64_t) { return true; }),
                    scan.relations);
  }
  ClearObjectSpool(scan.relations);
  return late;
}

std::uint8_t SelectionMark(const Selection& selection) {
  return selection.cameras ? 2 : 1;
}

// A way kept by the outputs of `keepers`: its nodes wanted by them, the way into the spool.
bool TakeKeptWay(std::uint8_t keepers, const OsmObject& way) {
  for (Selection* selection : {&scan.roads, &scan.cameras}) {
    if ((keepers & SelectionMark(*selection)) == 0) continue;
    for (const std::int64_t ref : way.refs) AddId(selection->nodes, ref);
  }
  if (!SpoolObject(scan.kept_ways, keepers, way)) NoteFailure(scan.kept_ways.store.file);
  return scan.error.empty();
}

// The outputs that keep the way, by its tags or as a member. Reads only: the decoder threads
// ask it of their blocks' ways.
std::uint8_t WayKeepers(const OsmObject& way) {
  std::uint8_t keepers = 0;
  for (const Selection* selection : {&scan.roads, &scan.cameras}) {
    if (KeepsWay(*selection, way)) keepers |= SelectionMark(*selection);
  }
  return keepers;
}

bool ChangesName(OsmType type) {
  return std::any_of(scan.changes.begin(), scan.changes.end(),
                     [type](const OsmChangedObject& change) { return change.type == type; });
}

// Whether a block read on the decoder threads keeps the order: objects of `type` only,
// ascending within the block, its first after the last one before it.
bool BlockInOrder(OrderCheck& check, const PbfBlockWork& work, OsmType type) {
  EnterBlock(check, work.position);
  const bool one_type = (type == OsmType::Node || !work.types.nodes) &&
                        (type == OsmType::Way || !work.types.ways) &&
                        (type == OsmType::Relation || !work.types.relations);
  if (!work.ascending || !one_type) {
    check.failed = true;
    return false;
  }
  return CheckOrder(check, type, work.first_id) &&
         (work.objects == 1 || CheckOrder(check, type, work.last_id));
}

// The way blocks read with the decoder threads deciding which outputs keep each way and handing
// over only the kept ones. A first block shared with the node range, whose nodes are held for
// the node pass, is read one object at a time before them. Nothing is merged: only for a pass
// without kept changes of ways.
OsmReadResult ReadWaysInParallel(BlockRange range, OrderCheck& check,
                                 const OsmObjectHandler& check_and_take, WriteProgress& progress) {
  const std::int64_t done = progress.done;
  BlockRange head{range.begin, range.begin};
  if (range.begin < range.end && range.begin < RangeOf(OsmType::Node).end) ++head.end;
  if (head.end > head.begin) {
    OsmReadResult read = ReadObjects(head, check, check_and_take, progress);
    if (!read.error.empty() || read.stopped) return read;
    progress.done += RangeBytes(scan.layout, head);
  }
  const BlockRange rest{head.end, range.end};
  check.first_block = rest.begin;
  HandedWay handed;
  OsmReadResult read = ReadPbfBlocksPrepared(
      scan.input_path, RangeBlocks(scan.layout, rest), 1,
      [](const OsmObject& way, PbfBlockWork& work) {
        if (way.type != OsmType::Way) return;  // the block is out of order
        if (const std::uint8_t keepers = WayKeepers(way)) {
          AppendHandedWay(work.texts[0], keepers, way);
        }
      },
      [&check, &handed](PbfBlockWork& work) {
        if (work.objects == 0) return true;
        if (!BlockInOrder(check, work, OsmType::Way)) return false;
        const char* at = work.texts[0].data();
        const char* const end = at + work.texts[0].size();
        while (at != end) {
          if (!NextHandedWay(at, end, handed) || !TakeKeptWay(handed.mark, handed.way)) {
            return false;
          }
        }
        return true;
      },
      [&progress](std::int64_t bytes, std::int64_t) {
        return progress.report(progress.done + bytes, progress.total);
      });
  progress.done = done;
  return read;
}

// Every way that an output keeps, by its tags or as a member, into the spool, its nodes
// wanted by that output.
Passed ScanWays(WriteProgress& progress) {
  PrepareObjectSpool(scan.kept_ways, OsmType::Way, scan.folder);
  const auto take = [](const OsmObject& way) {
    const std::uint8_t keepers = WayKeepers(way);
    return keepers == 0 || TakeKeptWay(keepers, way);
  };
  const Passed passed = ChangesName(OsmType::Way)
                            ? PassOverBlocks(OsmType::Way, take, progress)
                            : PassOverBlocks(OsmType::Way, take, progress, ReadWaysInParallel);
  if (passed != Passed::Ok) return passed;
  return FinishObjectSpool(scan.kept_ways) ? Passed::Ok : SpoolFailed(scan.kept_ways);
}

void WriteKeptNode(Selection& selection, XmlOutput& output, const OsmObject& node) {
  WriteNode(selection, output, node.id, node.lat, node.lon, node.tags);
}

// The node blocks read with the decoder threads doing the outputs' work: each thread formats
// the kept nodes of its block for every output, and the texts are appended in block order.
// Nothing is merged: only for a pass without kept changes of nodes.
BlockReading ParallelNodeReading(const std::vector<Selection*>& selections,
                                 std::vector<XmlOutput>& outputs, bool& written) {
  return [&selections, &outputs, &written](BlockRange range, OrderCheck& check,
                                           const OsmObjectHandler&, WriteProgress& progress) {
    return ReadPbfBlocksPrepared(
        scan.input_path, RangeBlocks(scan.layout, range), selections.size(),
        [&selections](const OsmObject& node, PbfBlockWork& work) {
          if (node.type != OsmType::Node) return;  // the block is out of order
          for (std::size_t k = 0; k < selections.size(); ++k) {
            if (!KeepsNode(*selections[k], node.id, node.tags)) continue;
            AppendNodeXml(work.texts[k], node.id, node.lat, node.lon, node.tags);
            ++work.counts[k];
          }
        },
        [&](PbfBlockWork& work) {
          if (work.objects == 0) return true;
          if (!BlockInOrder(check, work, OsmType::Node)) return false;
          for (std::size_t k = 0; k < selections.size(); ++k) {
            if (!selections[k]->cameras) road_nodes_written += work.counts[k];
            outputs[k].buffer += work.texts[k];
            written = FlushOutputWhenFull(outputs[k]) && written;
          }
          return written;
        },
        [&progress](std::int64_t done, std::int64_t) {
          return progress.report(progress.done + done, progress.total);
        });
  };
}

// The node blocks, each node offered to every output.
Passed WriteNodes(const std::vector<Selection*>& selections, std::vector<XmlOutput>& outputs,
                  WriteProgress& progress) {
  bool written = true;
  const auto write = [&](const OsmObject& node) {
    bool ok = true;
    for (std::size_t k = 0; k < selections.size(); ++k) {
      WriteKeptNode(*selections[k], outputs[k], node);
      ok = FlushOutputWhenFull(outputs[k]) && ok;
    }
    return ok;
  };
  if (ChangesName(OsmType::Node)) return PassOverBlocks(OsmType::Node, write, progress);
  const Passed passed = PassOverBlocks(OsmType::Node, write, progress,
                                       ParallelNodeReading(selections, outputs, written));
  return written ? passed : Passed::Failed;
}

// The ways of one spool block as XML, for each output the lines of the ways it keeps.
struct FormattedWays {
  std::vector<std::string> texts;
  std::int64_t spooled_bytes = 0;
  bool decoded = true;
};

FormattedWays FormatSpoolBlock(const std::vector<Selection*>& selections,
                               const std::string& block) {
  FormattedWays formatted{std::vector<std::string>(selections.size()),
                          static_cast<std::int64_t>(block.size()), true};
  formatted.decoded = DecodeSpoolBlock(
      scan.kept_ways, block, [&selections, &formatted](std::uint8_t keepers, const OsmObject& way) {
        for (std::size_t k = 0; k < selections.size(); ++k) {
          if ((keepers & SelectionMark(*selections[k])) == 0) continue;
          AppendWayXml(formatted.texts[k], way.id, way.refs, way.tags);
        }
        return true;
      });
  return formatted;
}

// Spool blocks formatted at once, beside the thread that appends their texts in order.
constexpr std::size_t kBlocksFormattedAhead = 3;

// The kept ways from their spool, each into the outputs that keep it. The spool's blocks are
// formatted on threads of their own, a few blocks ahead, and the texts appended in order.
Passed WriteWays(const std::vector<Selection*>& selections, std::vector<XmlOutput>& outputs,
                 WriteProgress& progress) {
  // Declared first, so destroyed last: the formatting still going on ends before the rest goes.
  std::deque<std::future<FormattedWays>> ahead;
  std::int64_t offset = 0;
  bool failed = false;
  std::string block;
  for (;;) {
    while (ahead.size() < kBlocksFormattedAhead &&
           NextSpoolBlock(scan.kept_ways, offset, block, failed)) {
      ahead.push_back(std::async(std::launch::async, FormatSpoolBlock, std::cref(selections),
                                 std::move(block)));
      block = std::string();
    }
    if (ahead.empty()) break;
    const FormattedWays formatted = ahead.front().get();
    ahead.pop_front();
    if (!formatted.decoded) return SpoolFailed(scan.kept_ways);
    bool written = true;
    for (std::size_t k = 0; k < selections.size(); ++k) {
      outputs[k].buffer += formatted.texts[k];
      written = FlushOutputWhenFull(outputs[k]) && written;
    }
    if (!written) return Passed::Failed;
    if (!progress.Advance(formatted.spooled_bytes)) return Passed::Stopped;
  }
  return failed ? SpoolFailed(scan.kept_ways) : Passed::Ok;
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

}  // namespace

// The first step on the block path: the relation blocks, then the way blocks, one pass each.
// Nothing when the file is not sorted after all.
std::optional<StepResult> ScanRelationsAndWays(const StepProgress& report) {
  WriteProgress progress{report, 0,
                         RangeBytes(scan.layout, PassRange(OsmType::Relation)) +
                             RangeBytes(scan.layout, PassRange(OsmType::Way))};
  Passed passed = ScanRelations(progress);
  if (passed == Passed::Ok) passed = ScanWays(progress);
  if (passed == Passed::Ok) return StepResult{};
  return PassOutcome(passed);
}

// The writing step on the block path. Nothing when the node blocks turned out not to be
// sorted: the outputs begun are then removed.
std::optional<StepResult> WriteOutputsFromBlocks(const std::vector<Selection*>& selections,
                                                 const StepProgress& report) {
  WriteProgress progress{
      report, 0, RangeBytes(scan.layout, PassRange(OsmType::Node)) + SpoolBytes(scan.kept_ways)};
  std::vector<XmlOutput> outputs(selections.size());
  road_nodes_written = 0;
  Written written = Written::Ok;
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    SealIdSet(selections[k]->nodes);
    if (!OpenOutput(*selections[k], outputs[k])) written = Written::Failed;
  }
  Passed passed = Passed::Ok;
  if (written == Written::Ok) passed = WriteNodes(selections, outputs, progress);
  if (passed == Passed::Unsorted) {
    road_nodes_written = 0;
    RemoveOutputs(outputs);
    return std::nullopt;
  }
  if (written == Written::Ok && passed == Passed::Ok) {
    passed = WriteWays(selections, outputs, progress);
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

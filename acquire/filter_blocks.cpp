// The filter's block path, for a PBF file sorted by type and ID: its ranges of node, way and
// relation blocks read as each step needs them, with no scratch file, the order proven from the
// objects decoded.
#include <functional>

#include "acquire/osm_filter.h"

namespace {

BlockRange RangeOf(OsmType type) {
  return scan.layout.ranges[static_cast<int>(type)];
}

// How a pass over blocks went; Unsorted when the file broke the order it was read in.
enum class Passed { Ok, Stopped, Failed, Unsorted };

// Reads a range of blocks, checking the order of every object before `handle` sees it;
// `handle` returns false when an output failed. Progress goes on from `progress.done`, which
// ends advanced by the range's bytes.
//
// The pass covers every block of the ranges of `types`, so the kept changes of those types are
// merged into it whole: each object in its place, those after the file's last at the end.
Passed PassOverBlocks(BlockRange range, OsmTypes types,
                      const std::function<bool(const OsmObject&)>& handle,
                      WriteProgress& progress) {
  OrderCheck check = StartOrderCheck(scan.layout, range);
  ChangeMerge merge = StartChangeMerge(scan.changes, types);
  bool handled = true;
  const OsmObjectHandler take = [&](const OsmObject& object) {
    handled = handle(object) && scan.error.empty();
    return handled;
  };
  const OsmReadResult read = ReadPbfBlocks(
      scan.input_path, RangeBlocks(scan.layout, range),
      [&check](std::size_t position) { EnterBlock(check, position); },
      [&](const OsmObject& object) {
        if (!CheckOrder(check, object.type, object.id)) return false;
        return MergeObject(merge, object, take);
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
  if (!FinishMerge(merge, take)) return handled ? Passed::Stopped : Passed::Failed;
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

// Relations wanted below the taken ones, then the nodes of member ways not kept by their tags.
Passed FetchLateMembersFromBlocks(const std::vector<Selection*>& selections,
                                  WriteProgress& progress, bool relation_pass, bool way_pass) {
  if (relation_pass) {
    const Passed passed = PassOverBlocks(
        RangeOf(OsmType::Relation), {.nodes = false, .ways = false, .relations = true},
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
      ways, {.nodes = false, .ways = true, .relations = false},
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
  const OsmTypes types{.nodes = type == OsmType::Node,
                       .ways = type == OsmType::Way,
                       .relations = type == OsmType::Relation};
  return PassOverBlocks(
      RangeOf(type), types,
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

}  // namespace

// The first step on the block path: the way and relation blocks, one pass. Nothing when the
// file is not sorted after all.
std::optional<StepResult> ScanWaysAndRelations(const StepProgress& report) {
  const BlockRange range{RangeOf(OsmType::Way).begin, scan.layout.blocks.size()};
  WriteProgress progress{report, 0, RangeBytes(scan.layout, range)};
  const Passed passed = PassOverBlocks(
      range, {.nodes = false, .ways = true, .relations = true},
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

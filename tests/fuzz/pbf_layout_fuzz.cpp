// The layout of an arbitrary ".pbf" file, as the filter finds it by probing blocks, and the
// reads that rely on it. Three properties:
// - the ranges found cover every block in the documented shape, or the search fails naming the
//   file;
// - a read of the whole file and a read of its indexed blocks deliver the same objects;
// - when a pass over each type's range holds the order check, each pass saw every object of its
//   type, in strictly ascending ID order: what the filter's block-range path takes for proven.
#include <cstdint>
#include <tuple>

#include "acquire/pbf_layout.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/osm.h"

namespace {

using Seen = std::vector<std::tuple<OsmType, std::int64_t>>;

bool AddTo(Seen& seen, const OsmObject& object) {
  seen.emplace_back(object.type, object.id);
  return true;
}

bool Going(std::int64_t /*done*/, std::int64_t /*total*/) {
  return true;
}

Seen ObjectsOfType(const Seen& seen, OsmType type) {
  Seen of_type;
  for (const auto& object : seen) {
    if (std::get<0>(object) == type) of_type.push_back(object);
  }
  return of_type;
}

void CheckRanges(const PbfLayout& layout) {
  const std::size_t count = layout.blocks.size();
  const BlockRange nodes = layout.ranges[static_cast<int>(OsmType::Node)];
  const BlockRange ways = layout.ranges[static_cast<int>(OsmType::Way)];
  const BlockRange relations = layout.ranges[static_cast<int>(OsmType::Relation)];
  FuzzCheck(nodes.begin == 0 && relations.end == count, "the ranges do not cover the file");
  FuzzCheck(ways.begin <= nodes.end && nodes.end <= ways.begin + 1 && ways.begin <= count,
            "the way range does not begin where the node range ends or in its last block");
  FuzzCheck(relations.begin <= ways.end && ways.end <= relations.begin + 1,
            "the relation range does not begin where the way range ends or in its last block");
  FuzzCheck(nodes.end <= count && ways.end <= count && relations.begin <= count,
            "a range beyond the blocks");
}

// A pass over one type's range with the filter's order check; the objects of that type it
// delivered, and whether the check held (a read error counts as holding nothing).
bool PassHolds(const std::string& path, const PbfLayout& layout, OsmType type, Seen& of_type) {
  const BlockRange range = layout.ranges[static_cast<int>(type)];
  OrderCheck check = StartOrderCheck(layout, range);
  const OsmReadResult read = ReadPbfBlocks(
      path, RangeBlocks(layout, range),
      [&check](std::size_t position) { EnterBlock(check, position); },
      [&](const OsmObject& object) {
        if (!CheckOrder(check, object.type, object.id)) return false;
        if (object.type == type) of_type.emplace_back(object.type, object.id);
        return true;
      },
      Going);
  return !check.failed && read.error.empty();
}

bool StrictlyAscending(const Seen& seen) {
  for (std::size_t i = 1; i < seen.size(); ++i) {
    if (std::get<1>(seen[i - 1]) >= std::get<1>(seen[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  const std::string path = WorkingDirectory() + "osm_data/extract.osm.pbf";
  WriteFuzzFile("osm_data/extract.osm.pbf", FuzzBytes(data, size));
  // A new file at the same path within a clock tick may look the same as the last one: the
  // blocks its probes kept belong to that one.
  ForgetProbedPbfBlocks();

  Seen whole;
  const OsmReadResult read = ReadPbfFile(
      path, {}, [&whole](const OsmObject& object) { return AddTo(whole, object); }, Going);
  const PbfIndex index = IndexPbfFile(path);
  if (read.error.empty()) {
    FuzzCheck(index.error.empty(), "a file read whole cannot be indexed: " + index.error);
    Seen by_blocks;
    const OsmReadResult listed = ReadPbfBlocks(
        path, index.blocks, nullptr,
        [&by_blocks](const OsmObject& object) { return AddTo(by_blocks, object); }, Going);
    FuzzCheck(listed.error.empty() && by_blocks == whole,
              "the indexed blocks read otherwise than the whole file");
  }

  PbfLayout layout;
  std::string error;
  if (!FindPbfLayout(path, layout, error)) {
    FuzzCheck(error.starts_with(path + ": "), "the error does not name the file: " + error);
    return 0;
  }
  FuzzCheck(index.error.empty() && layout.blocks.size() == index.blocks.size(),
            "the layout's blocks are not the index's");
  CheckRanges(layout);
  Seen passes[3];
  bool all_hold = true;
  for (const OsmType type : {OsmType::Node, OsmType::Way, OsmType::Relation}) {
    all_hold = PassHolds(path, layout, type, passes[static_cast<int>(type)]) && all_hold;
  }
  if (!all_hold) return 0;
  FuzzCheck(read.error.empty(), "the passes held on a file that cannot be read whole");
  for (const OsmType type : {OsmType::Node, OsmType::Way, OsmType::Relation}) {
    const Seen& pass = passes[static_cast<int>(type)];
    FuzzCheck(pass == ObjectsOfType(whole, type), "a pass missed objects of its type");
    FuzzCheck(StrictlyAscending(pass), "a pass that held saw IDs out of order");
  }
  return 0;
}

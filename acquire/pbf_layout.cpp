// The layout of a sorted PBF file. A block's header does not say what the block holds, so
// the boundaries are found by a binary search over the blocks, decoding one block per step:
// in a sorted file the largest type a block holds never falls from one block to the next.
// Nothing here is trusted: the passes check each object against the ranges found.
#include "acquire/pbf_layout.h"

#include <map>

namespace {

struct Prober {
  const std::string& path;
  const std::vector<PbfBlock>& blocks;
  std::map<std::size_t, PbfBlockTypes> seen;
  std::string error;

  const PbfBlockTypes& Probe(std::size_t position) {
    auto found = seen.find(position);
    if (found == seen.end()) {
      found = seen.emplace(position, ProbePbfBlock(path, blocks[position])).first;
      if (error.empty()) error = found->second.error;
    }
    return found->second;
  }
};

bool IsEmpty(const PbfBlockTypes& types) {
  return !types.nodes && !types.ways && !types.relations;
}

// Whether a block holds an object of `type` or of a later type.
bool ReachesType(const PbfBlockTypes& types, OsmType type) {
  return types.relations || (type == OsmType::Way && types.ways) || type == OsmType::Node;
}

// The first non-empty block at or after `from` that holds `type` or a later type, searching
// [from, end); `end` when there is none.
std::size_t FirstBlockReaching(Prober& prober, std::size_t from, OsmType type) {
  std::size_t low = from;
  std::size_t high = prober.blocks.size();
  while (low < high && prober.error.empty()) {
    const std::size_t middle = low + (high - low) / 2;
    std::size_t probed = middle;
    while (probed < high && IsEmpty(prober.Probe(probed))) ++probed;
    if (probed < high && !ReachesType(prober.Probe(probed), type)) {
      low = probed + 1;
    } else {
      high = middle;
    }
  }
  while (low < prober.blocks.size() && prober.error.empty() && IsEmpty(prober.Probe(low))) ++low;
  return low;
}

}  // namespace

bool FindPbfLayout(const std::string& path, PbfLayout& layout, std::string& error) {
  PbfIndex index = IndexPbfFile(path);
  if (!index.error.empty()) {
    error = index.error;
    return false;
  }
  layout.blocks = std::move(index.blocks);
  layout.bounds = index.bounds;
  Prober prober{path, layout.blocks, {}, {}};
  const std::size_t count = layout.blocks.size();
  const std::size_t first_way = FirstBlockReaching(prober, 0, OsmType::Way);
  const std::size_t first_relation = FirstBlockReaching(prober, first_way, OsmType::Relation);
  const bool nodes_in_first_way = first_way < count && prober.Probe(first_way).nodes;
  const bool ways_in_first_relation = first_relation < count && prober.Probe(first_relation).ways;
  if (!prober.error.empty()) {
    error = prober.error;
    return false;
  }
  layout.ranges[static_cast<int>(OsmType::Node)] = {0, first_way + (nodes_in_first_way ? 1 : 0)};
  layout.ranges[static_cast<int>(OsmType::Way)] = {
      first_way, first_relation + (ways_in_first_relation ? 1 : 0)};
  layout.ranges[static_cast<int>(OsmType::Relation)] = {first_relation, count};
  return true;
}

std::span<const PbfBlock> RangeBlocks(const PbfLayout& layout, BlockRange range) {
  return std::span<const PbfBlock>(layout.blocks).subspan(range.begin, range.end - range.begin);
}

std::int64_t RangeBytes(const PbfLayout& layout, BlockRange range) {
  std::int64_t bytes = 0;
  for (const PbfBlock& block : RangeBlocks(layout, range)) bytes += block.size;
  return bytes;
}

OrderCheck StartOrderCheck(const PbfLayout& layout, BlockRange range) {
  return {&layout, range.begin, range.begin, -1, 0, false};
}

void EnterBlock(OrderCheck& check, std::size_t position) {
  check.block = check.first_block + position;
}

bool CheckOrder(OrderCheck& check, OsmType type, std::int64_t id) {
  const int kind = static_cast<int>(type);
  const BlockRange range = check.layout->ranges[kind];
  const bool in_range = check.block >= range.begin && check.block < range.end;
  const bool ascending = kind > check.last_type || (kind == check.last_type && id > check.last_id);
  check.last_type = kind;
  check.last_id = id;
  if (!in_range || !ascending) check.failed = true;
  return !check.failed;
}

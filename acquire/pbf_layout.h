// Where nodes, ways and relations lie in a PBF file sorted by type and then by ID, found by
// probing a few blocks, and the check that proves the order from the objects the passes
// decode. Private to acquire/.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/osm.h"

// Block positions [begin, end) in the file's list of data blocks.
struct BlockRange {
  std::size_t begin = 0, end = 0;
};

struct PbfLayout {
  std::vector<PbfBlock> blocks;
  BlockRange ranges[3];  // by OsmType: the blocks that may hold objects of that type
  std::optional<OsmBounds> bounds;
};

// Finds the ranges, assuming the file is sorted; a mixed block at a boundary belongs to both
// ranges, an empty block to either. The ranges cover every block, the way range begins where
// the node range ends or in its last block, and the relation range likewise after the way
// range. False with `error` when the file cannot be indexed or a probe fails.
bool FindPbfLayout(const std::string& path, PbfLayout& layout, std::string& error);

std::span<const PbfBlock> RangeBlocks(const PbfLayout& layout, BlockRange range);
std::int64_t RangeBytes(const PbfLayout& layout, BlockRange range);

// The proof of order over one pass through a range of blocks: every object lies in a block of
// its type's range, and type then ID ascend strictly. When every pass over the ranges holds,
// each object was seen by the passes of its type and each type is in strict ID order.
struct OrderCheck {
  const PbfLayout* layout = nullptr;
  std::size_t first_block = 0;  // the file position of the pass's first block
  std::size_t block = 0;        // the file position of the block being read
  int last_type = -1;
  std::int64_t last_id = 0;
  bool failed = false;
};

OrderCheck StartOrderCheck(const PbfLayout& layout, BlockRange range);
// Called with the pass's position of each block before its objects.
void EnterBlock(OrderCheck& check, std::size_t position);
// False (and failed set) when the object breaks the order.
bool CheckOrder(OrderCheck& check, OsmType type, std::int64_t id);

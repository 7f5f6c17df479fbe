// The filter's node store: every node of the input, delta-coded in blocks of about a
// megabyte in a scratch file, written in input order and read back block by block. Private
// to acquire/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acquire/byte_coding.h"
#include "platform/osm.h"
#include "platform/scratch_file.h"

struct NodeStore {
  ScratchFile file;
  ByteBlock block;
  std::uint32_t block_nodes = 0;
  std::int64_t last_id = 0;
  std::int32_t last_lat = 0, last_lon = 0;
  std::int64_t previous_id = 0;  // across blocks, for the order check
  std::int64_t count = 0;
  bool sorted = true;
};

// One node as read back; the tag views point into the block being read.
struct NodeView {
  std::int64_t id = 0;
  std::int32_t lat = 0, lon = 0;
  std::vector<OsmTag> tags;
};

// One block read back: its nodes, delta-coded from a zero node.
struct NodeBlock {
  std::string bytes;
  std::uint32_t count = 0;
  std::int64_t stored_size = 0;  // the block's bytes in the file, header included
};

bool OpenNodeStore(NodeStore& store, const std::string& folder);
// Adds a node; false when the scratch file failed.
bool StoreNode(NodeStore& store, const OsmObject& node);
// Writes the last, partly filled block.
bool FlushNodeBlock(NodeStore& store);
// Reads the block at `offset`; false when the file failed or was damaged (its error is set).
bool ReadNodeBlock(NodeStore& store, std::int64_t offset, NodeBlock& block);
// Decodes the next node of a block into `node`, which holds the block's previous node (a
// zero NodeView before the first); false when the block is damaged.
bool DecodeNode(const char*& at, const char* end, NodeView& node);
void ClearNodeStore(NodeStore& store);

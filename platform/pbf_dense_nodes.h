// A data block that holds dense nodes only, decoded straight from its bytes into plain objects,
// without building libosmium's buffers: the bulk of an extract, read where speed counts.
// Private to platform/.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/osm.h"

// The nodes of one block; the tag views point into the block's bytes.
struct DenseBlock {
  std::vector<std::string_view> strings;  // the block's string table
  std::vector<std::int64_t> ids;
  std::vector<std::int32_t> lats, lons;
  std::vector<std::uint32_t> tags_end;  // for each node, where its tags end in `tags`
  std::vector<OsmTag> tags;
};

// Decodes a block's content (its PrimitiveBlock message). False, with `block` unusable, when
// the block holds anything but dense nodes or anything libosmium's decoder, or the reader
// after it, would treat differently from a plain node: a malformed message, a string index out
// of range or an odd key without its value, a string with a NUL byte, an overlong string, a
// second string table, arithmetic that overflows, a location out of range. Such a block is
// for libosmium to decode, which then decides.
bool DecodeDenseBlock(std::string_view content, DenseBlock& block);

// The node at `index` of a decoded block.
OsmObject DenseNode(const DenseBlock& block, std::size_t index);

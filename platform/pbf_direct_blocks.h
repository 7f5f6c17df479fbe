// A data block that holds dense nodes only, or ways only, decoded straight from its bytes into
// plain objects, without building libosmium's buffers: the bulk of an extract, read where speed
// counts. Private to platform/.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/osm.h"

// The objects of one block, all of `type`; the tag views point into the block's bytes.
struct DirectBlock {
  OsmType type = OsmType::Node;
  std::vector<std::string_view> strings;  // the block's string table
  std::vector<std::int64_t> ids;
  std::vector<std::int32_t> lats, lons;  // nodes
  std::vector<std::uint32_t> refs_end;   // ways: for each, where its node IDs end in `refs`
  std::vector<std::int64_t> refs;
  std::vector<std::uint32_t> tags_end;  // for each object, where its tags end in `tags`
  std::vector<OsmTag> tags;
};

// Decodes a block's content (its PrimitiveBlock message). False, with `block` unusable, when
// the block holds anything but dense nodes or anything but ways, or anything libosmium's
// decoder, or the reader after it, would treat differently from a plain object: a malformed
// message, a string index out of range or a key without its value, a string with a NUL byte,
// an overlong string, a second string table, arithmetic that overflows, a location out of range,
// a way with locations. Such a block is for libosmium to decode, which then decides.
bool DecodeDirectBlock(std::string_view content, DirectBlock& block);

// The object at `index` of a decoded block.
OsmObject DirectObject(const DirectBlock& block, std::size_t index);

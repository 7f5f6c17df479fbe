// Varints and growing byte blocks, for the filter's compact stores in memory and in scratch
// files. Private to acquire/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/osm.h"

// Raw bytes, grown by doubling and never zero-filled: the hot path of the first pass.
struct ByteBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0, capacity = 0;
};

// Room for `length` more bytes; returns where they go.
inline char* MakeRoom(ByteBlock& block, std::size_t length) {
  if (block.size + length > block.capacity) {
    const std::size_t capacity = std::max(block.capacity * 2, block.size + length);
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (block.size > 0) std::memcpy(data.get(), block.data.get(), block.size);
    block.data = std::move(data);
    block.capacity = capacity;
  }
  return block.data.get() + block.size;
}

constexpr std::size_t kMaxVarintSize = 10;

inline char* PutVarint(char* at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<char>(value);
  return at;
}

// Reads a varint; the store wrote it, so a short block means the scratch file was damaged.
inline bool GetVarint(const char*& at, const char* end, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

inline std::uint64_t Zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

inline std::int64_t Unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// IDs may lie anywhere in the 64-bit range: their differences wrap around instead of
// overflowing.
inline std::int64_t IdDelta(std::int64_t id, std::int64_t previous) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(id) -
                                   static_cast<std::uint64_t>(previous));
}

inline std::int64_t AddIdDelta(std::int64_t previous, std::int64_t delta) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) +
                                   static_cast<std::uint64_t>(delta));
}

// ---- tags as counted texts: their number, then each key and value with its length ----

// The most bytes PutTags writes for `tags`.
inline std::size_t TagsRoom(std::span<const OsmTag> tags) {
  std::size_t room = kMaxVarintSize;
  for (const OsmTag& tag : tags) room += 2 * kMaxVarintSize + tag.key.size() + tag.value.size();
  return room;
}

inline char* PutTags(char* at, std::span<const OsmTag> tags) {
  at = PutVarint(at, tags.size());
  for (const OsmTag& tag : tags) {
    for (const std::string_view text : {tag.key, tag.value}) {
      at = PutVarint(at, text.size());
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
  }
  return at;
}

// The tags from `at`, their views into the bytes; false when the bytes end too soon.
inline bool GetTags(const char*& at, const char* end, std::vector<OsmTag>& tags) {
  std::uint64_t count = 0;
  if (!GetVarint(at, end, count)) return false;
  tags.clear();
  for (std::uint64_t t = 0; t < count; ++t) {
    std::string_view text[2];
    for (std::string_view& part : text) {
      std::uint64_t size = 0;
      if (!GetVarint(at, end, size) || size > static_cast<std::uint64_t>(end - at)) return false;
      part = std::string_view(at, size);
      at += size;
    }
    tags.push_back({text[0], text[1]});
  }
  return true;
}

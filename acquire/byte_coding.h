// Varints and growing byte blocks, for the filter's compact stores in memory and in scratch
// files. Private to acquire/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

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

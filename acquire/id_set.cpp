// A set of OSM IDs for tens of millions of members: the IDs are grouped by their upper bits
// into chunks of 65,536, each chunk a short list of its low 16 bits while it is sparse and a
// bitmap of 8 KiB once it is dense. Negative IDs (editors' new objects) and IDs beyond the
// chunk table's range are kept in a plain sorted list.
#include <algorithm>

#include "acquire/id_set.h"

namespace {

constexpr int kChunkBits = 16;
constexpr std::int64_t kChunkedLimit = std::int64_t{1} << 40;
constexpr std::size_t kBitmapWords = (std::size_t{1} << kChunkBits) / 64;
// A list of more entries than this takes more room than the bitmap.
constexpr std::size_t kListLimit = kBitmapWords * 4;

void SetBit(IdSetChunk& chunk, std::uint16_t low) {
  chunk.bitmap[low >> 6] |= std::uint64_t{1} << (low & 63);
}

void ConvertToBitmap(IdSetChunk& chunk) {
  chunk.bitmap.assign(kBitmapWords, 0);
  for (const std::uint16_t low : chunk.list) SetBit(chunk, low);
  chunk.list.clear();
  chunk.list.shrink_to_fit();
}

}  // namespace

void AddId(IdSet& set, std::int64_t id) {
  set.sealed = false;
  if (id < 0 || id >= kChunkedLimit) {
    set.others.push_back(id);
    return;
  }
  const auto index = static_cast<std::size_t>(id >> kChunkBits);
  if (index >= set.chunks.size()) set.chunks.resize(index + 1);
  IdSetChunk& chunk = set.chunks[index];
  const auto low = static_cast<std::uint16_t>(id);
  if (!chunk.bitmap.empty()) {
    SetBit(chunk, low);
    return;
  }
  chunk.list.push_back(low);
  if (chunk.list.size() > kListLimit) ConvertToBitmap(chunk);
}

void SealIdSet(IdSet& set) {
  if (set.sealed) return;
  for (IdSetChunk& chunk : set.chunks) {
    if (!chunk.bitmap.empty()) continue;
    std::sort(chunk.list.begin(), chunk.list.end());
    chunk.list.erase(std::unique(chunk.list.begin(), chunk.list.end()), chunk.list.end());
  }
  std::sort(set.others.begin(), set.others.end());
  set.others.erase(std::unique(set.others.begin(), set.others.end()), set.others.end());
  set.sealed = true;
}

bool ContainsId(const IdSet& set, std::int64_t id) {
  if (id < 0 || id >= kChunkedLimit) {
    return std::binary_search(set.others.begin(), set.others.end(), id);
  }
  const auto index = static_cast<std::size_t>(id >> kChunkBits);
  if (index >= set.chunks.size()) return false;
  const IdSetChunk& chunk = set.chunks[index];
  const auto low = static_cast<std::uint16_t>(id);
  if (!chunk.bitmap.empty()) return ((chunk.bitmap[low >> 6] >> (low & 63)) & 1) != 0;
  return std::binary_search(chunk.list.begin(), chunk.list.end(), low);
}

void ClearIdSet(IdSet& set) {
  set.chunks.clear();
  set.chunks.shrink_to_fit();
  set.others.clear();
  set.others.shrink_to_fit();
  set.sealed = true;
}

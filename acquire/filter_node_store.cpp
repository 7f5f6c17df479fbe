// The filter's node store: each node as varints (ID, latitude and longitude as differences
// from the node before it in the block, zigzag-coded, then its tags as counted texts), in
// blocks that each begin from a zero node, so that a block can be decoded on its own.
#include "acquire/filter_node_store.h"

#include <cstring>

#include "acquire/byte_coding.h"

namespace {

constexpr std::size_t kNodeBlockSize = 1 << 20;  // a block is written once it reaches this
constexpr std::size_t kBlockHeaderSize = 8;      // byte count and node count, 4 bytes each

}  // namespace

bool OpenNodeStore(NodeStore& store, const std::string& folder) {
  MakeRoom(store.block, kNodeBlockSize + kBlockHeaderSize);
  store.block.size = kBlockHeaderSize;
  return OpenScratchFile(store.file, folder);
}

bool FlushNodeBlock(NodeStore& store) {
  if (store.block_nodes == 0) return true;
  const auto size = static_cast<std::uint32_t>(store.block.size - kBlockHeaderSize);
  std::memcpy(store.block.data.get(), &size, 4);
  std::memcpy(store.block.data.get() + 4, &store.block_nodes, 4);
  const bool ok =
      AppendScratch(store.file, std::string_view(store.block.data.get(), store.block.size));
  store.block.size = kBlockHeaderSize;
  store.block_nodes = 0;
  store.last_id = 0;
  store.last_lat = store.last_lon = 0;
  return ok;
}

bool StoreNode(NodeStore& store, const OsmObject& node) {
  if (store.count > 0 && node.id < store.previous_id) store.sorted = false;
  store.previous_id = node.id;
  ++store.count;
  char* at = MakeRoom(store.block, 3 * kMaxVarintSize + TagsRoom(node.tags));
  char* const start = at;
  at = PutVarint(at, Zigzag(IdDelta(node.id, store.last_id)));
  at = PutVarint(at, Zigzag(std::int64_t{node.lat} - store.last_lat));
  at = PutVarint(at, Zigzag(std::int64_t{node.lon} - store.last_lon));
  at = PutTags(at, node.tags);
  store.block.size += static_cast<std::size_t>(at - start);
  store.last_id = node.id;
  store.last_lat = node.lat;
  store.last_lon = node.lon;
  ++store.block_nodes;
  return store.block.size < kNodeBlockSize || FlushNodeBlock(store);
}

bool ReadNodeBlock(NodeStore& store, std::int64_t offset, NodeBlock& block) {
  char header[kBlockHeaderSize];
  std::uint32_t size = 0;
  if (!ReadScratch(store.file, offset, header, kBlockHeaderSize)) return false;
  std::memcpy(&size, header, 4);
  std::memcpy(&block.count, header + 4, 4);
  block.bytes.resize(size);
  block.stored_size = static_cast<std::int64_t>(kBlockHeaderSize + size);
  return ReadScratch(store.file, offset + static_cast<std::int64_t>(kBlockHeaderSize),
                     block.bytes.data(), size);
}

bool DecodeNode(const char*& at, const char* end, NodeView& node) {
  std::uint64_t id = 0;
  std::uint64_t lat = 0;
  std::uint64_t lon = 0;
  if (!GetVarint(at, end, id) || !GetVarint(at, end, lat) || !GetVarint(at, end, lon)) {
    return false;
  }
  node.id = AddIdDelta(node.id, Unzigzag(id));
  node.lat = static_cast<std::int32_t>(node.lat + Unzigzag(lat));
  node.lon = static_cast<std::int32_t>(node.lon + Unzigzag(lon));
  return GetTags(at, end, node.tags);
}

void ClearNodeStore(NodeStore& store) {
  CloseScratchFile(store.file);
  store.block = ByteBlock{};
  store.block_nodes = 0;
  store.last_id = store.previous_id = store.count = 0;
  store.last_lat = store.last_lon = 0;
  store.sorted = true;
}

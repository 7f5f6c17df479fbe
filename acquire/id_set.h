// A compact set of OSM IDs, for the filter's selections. Private to acquire/.
#pragma once

#include <cstdint>
#include <vector>

// A set of OSM IDs, compact for tens of millions of them. Lookups need a sealed set.
struct IdSetChunk {
  std::vector<std::uint16_t> list;    // low 16 bits of the IDs, while the chunk is sparse
  std::vector<std::uint64_t> bitmap;  // 65,536 bits once it is dense
};
struct IdSet {
  std::vector<IdSetChunk> chunks;    // by ID / 65,536
  std::vector<std::int64_t> others;  // negative and very large IDs
  bool sealed = true;
};
void AddId(IdSet& set, std::int64_t id);
// Sorts and removes duplicates; call after adding and before looking up.
void SealIdSet(IdSet& set);
bool ContainsId(const IdSet& set, std::int64_t id);
void ClearIdSet(IdSet& set);

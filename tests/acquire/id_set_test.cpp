// The ID set: sparse and dense chunks, negative and very large IDs, duplicates.
#include <gtest/gtest.h>

#include "acquire/acquire.h"
#include "acquire/id_set.h"

namespace {

TEST(IdSetTest, FindsWhatWasAddedInEveryKindOfChunk) {
  IdSet set;
  EXPECT_FALSE(ContainsId(set, 0));
  const std::int64_t sparse[] = {0, 1, 65535, 65536, 12'000'000'000, -1, -7, std::int64_t{1} << 45};
  for (const std::int64_t id : sparse) AddId(set, id);
  // A dense chunk: every third ID of one chunk, more than a list would hold.
  for (std::int64_t id = 3 * 65536L; id < 4 * 65536L; id += 3) AddId(set, id);
  for (const std::int64_t id : sparse) AddId(set, id);  // duplicates
  SealIdSet(set);
  for (const std::int64_t id : sparse) EXPECT_TRUE(ContainsId(set, id)) << id;
  const std::int64_t absent[] = {2,
                                 65534,
                                 65537,
                                 11'999'999'999,
                                 -2,
                                 -8,
                                 (std::int64_t{1} << 45) + 1,
                                 5 * 65536L,
                                 std::int64_t{1} << 40};
  for (const std::int64_t id : absent) {
    EXPECT_FALSE(ContainsId(set, id)) << id;
  }
  for (std::int64_t id = 3 * 65536L; id < 4 * 65536L; ++id) {
    ASSERT_EQ(ContainsId(set, id), (id - 3 * 65536L) % 3 == 0) << id;
  }
  ClearIdSet(set);
  EXPECT_FALSE(ContainsId(set, 1));
  EXPECT_FALSE(ContainsId(set, -1));
}

}  // namespace

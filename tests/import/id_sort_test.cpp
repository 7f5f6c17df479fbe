// SortIds: the same sequence as std::sort on tables of every shape the way tables can take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "import/road_passes.h"

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

void ExpectSortedAsStdSort(std::vector<std::int64_t> ids) {
  std::vector<std::int64_t> expected = ids;
  std::sort(expected.begin(), expected.end());
  SortIds(ids.data(), static_cast<std::int64_t>(ids.size()));
  ASSERT_EQ(ids, expected);
}

// `count` IDs drawn from `low` to `low + span`, then about a third of them copied over others,
// as a way table holds the nodes that several ways share.
std::vector<std::int64_t> RandomIds(std::mt19937_64& random, std::size_t count, std::int64_t low,
                                    std::uint64_t span) {
  std::vector<std::int64_t> ids(count);
  for (std::int64_t& id : ids) {
    const std::uint64_t offset =
        span == std::numeric_limits<std::uint64_t>::max() ? random() : random() % (span + 1);
    id = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset);
  }
  for (std::size_t i = 0; i < count / 3; ++i) ids[random() % count] = ids[random() % count];
  return ids;
}

TEST(SortIds, SmallTablesAndExtremes) {
  const std::vector<std::vector<std::int64_t>> cases = {
      {},
      {5},
      {0, 0},
      {2, 1},
      {kMax, kMin, 0, -1, 1, kMax, kMin},
      {0, -5, 3000000000, -3000000000, 12000000017, 12000000000},
  };
  for (const auto& ids : cases) ExpectSortedAsStdSort(ids);
}

TEST(SortIds, LargeTablesOfOneValueOrWithOneOutlier) {
  std::vector<std::int64_t> ids(5000, 42);
  ExpectSortedAsStdSort(ids);
  ids[1234] = kMin;  // every other ID lands in one bucket at each digit
  ExpectSortedAsStdSort(ids);
  ids[1234] = kMax;
  ExpectSortedAsStdSort(ids);
}

TEST(SortIds, RandomTablesOfEveryRange) {
  std::mt19937_64 random(11);
  const struct {
    std::int64_t low;
    std::uint64_t span;
  } ranges[] = {
      {0, 255},                                           // one digit
      {1, 65'536},                                        // just over two digits
      {0, 1'000'000'000},                                 // dense IDs below 2^32
      {12'000'000'000, 17 * 1'000'000'000ULL},            // real-density IDs
      {-1'000'000, 2'000'000},                            // negative and positive
      {kMin, std::numeric_limits<std::uint64_t>::max()},  // the whole int64 range
      {kMax - 300, 300},                                  // at the top end
  };
  for (const auto& range : ranges) {
    for (std::size_t count : {std::size_t{257}, std::size_t{3000}, std::size_t{200'000}}) {
      SCOPED_TRACE(testing::Message()
                   << "low " << range.low << " span " << range.span << " count " << count);
      ExpectSortedAsStdSort(RandomIds(random, count, range.low, range.span));
    }
  }
}

TEST(SortIds, AlreadySortedAndReversedTables) {
  std::vector<std::int64_t> ids(100'000);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i * 7) - 9;
  ExpectSortedAsStdSort(ids);
  std::reverse(ids.begin(), ids.end());
  ExpectSortedAsStdSort(ids);
}

}  // namespace

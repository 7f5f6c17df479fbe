// NodeTable: texts stored as written (cut to 11 UTF-16 units), and FindNodeIndex returning the
// index of the binary search it is defined by, also for unsorted tables and repeated IDs.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "import/import.h"

namespace {

// The lookup the table is defined by, written out once more as the reference.
std::int64_t ReferenceSearch(const std::vector<std::int64_t>& ids, std::int64_t key) {
  std::int64_t lo = 0, hi = static_cast<std::int64_t>(ids.size()) - 1;
  while (lo <= hi) {
    const std::int64_t mid = (lo + hi) / 2;
    if (key < ids[static_cast<std::size_t>(mid)]) {
      hi = mid - 1;
    } else if (key > ids[static_cast<std::size_t>(mid)]) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

void FillTable(const std::vector<std::int64_t>& ids) {
  ClearNodeTable();
  for (std::int64_t id : ids) ASSERT_TRUE(AppendNode(id, "1.5", "2.5"));
  FinishNodeTable();
}

// Every stored ID, its neighbours and the values around the ends.
void ExpectSameIndexAsReference(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> keys = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t id : ids) {
    keys.push_back(id);
    if (id > std::numeric_limits<std::int64_t>::min()) keys.push_back(id - 1);
    if (id < std::numeric_limits<std::int64_t>::max()) keys.push_back(id + 1);
  }
  for (std::int64_t key : keys) {
    ASSERT_EQ(FindNodeIndex(key), ReferenceSearch(ids, key)) << "key " << key;
  }
}

TEST(NodeTable, KeepsEveryTextAsWrittenUpToElevenUnits) {
  ClearNodeTable();
  const struct {
    std::string_view lat, lon, kept_lat, kept_lon;
  } nodes[] = {
      {"-33.8688197", "151.2092955", "-33.8688197", "151.2092955"},
      {"37.7749295", "-122.4194155", "37.7749295", "-122.419415"},
      {"", "0", "", "0"},
      {"48.1", "11.5", "48.1", "11.5"},
      // Not plain ASCII: kept through the side store, cut by UTF-16 units.
      {"4\xC3\xA4.5", "1234567890\xF0\x9F\x98\x80", "4\xC3\xA4.5", "1234567890"},
      {std::string_view("1\0"
                        "2",
                        3),
       "9",
       std::string_view("1\0"
                        "2",
                        3),
       "9"},
  };
  std::int64_t id = 100;
  for (const auto& node : nodes) ASSERT_TRUE(AppendNode(id++, node.lat, node.lon));
  FinishNodeTable();
  ASSERT_EQ(LastNodeIndex, 5);
  for (std::int64_t k = 0; k <= LastNodeIndex; ++k) {
    const auto& node = nodes[k];
    EXPECT_EQ(NodeIds(k), 100 + k);
    EXPECT_EQ(NodeLats(k), node.kept_lat) << k;
    EXPECT_EQ(NodeLons(k), node.kept_lon) << k;
  }
}

// Plain texts are copied as whole words: texts of every length from 0 to 13, with a zero byte, a
// two-byte and a four-byte character at every place or none, read back as their cut, also after
// the same entries held longer texts of an earlier import.
TEST(NodeTable, EveryLengthAndEveryPlaceOfAnUnusualByteReadsBackAsItsCut) {
  const std::string_view unusual[] = {std::string_view("\0", 1), "\xC3\xA4", "\xF0\x9F\x98\x80"};
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 13; ++length) {
    const std::string plain = std::string("-123.4567890123").substr(0, length);
    texts.push_back(plain);
    for (std::string_view insert : unusual) {
      for (std::size_t at = 0; at < length; ++at) {
        texts.push_back(plain.substr(0, at) + std::string(insert) + plain.substr(at + 1));
      }
    }
  }
  for (const char* earlier : {"", "99.99999999"}) {
    ClearNodeTable();
    for (std::size_t k = 0; k < texts.size(); ++k) {
      ASSERT_TRUE(AppendNode(static_cast<std::int64_t>(k), earlier, earlier));
    }
    ClearNodeTable();
    for (std::size_t k = 0; k < texts.size(); ++k) {
      ASSERT_TRUE(AppendNode(static_cast<std::int64_t>(k), texts[k], texts[k]));
    }
    FinishNodeTable();
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const auto index = static_cast<std::int64_t>(k);
      EXPECT_EQ(NodeLats(index), CutCoordinate(texts[k])) << k;
      EXPECT_EQ(NodeLons(index), CutCoordinate(texts[k])) << k;
    }
  }
}

TEST(NodeTable, AnEmptyTableFindsNothing) {
  ClearNodeTable();
  FinishNodeTable();
  EXPECT_EQ(LastNodeIndex, -1);
  EXPECT_EQ(FindNodeIndex(0), -1);
  EXPECT_EQ(FindNodeIndex(7), -1);
}

TEST(NodeTable, FindsTheSmallestTheLargestAndNothingBetween) {
  FillTable({10, 20, 30, 40, 50});
  EXPECT_EQ(FindNodeIndex(10), 0);
  EXPECT_EQ(FindNodeIndex(50), LastNodeIndex);
  EXPECT_EQ(FindNodeIndex(25), -1);
  EXPECT_EQ(FindNodeIndex(9), -1);
  EXPECT_EQ(FindNodeIndex(51), -1);
}

TEST(NodeTable, LookupMatchesTheBinarySearchOnEveryKindOfTable) {
  std::mt19937_64 random(7);
  const std::vector<std::vector<std::int64_t>> tables = {
      {42},
      {-5, -3, 0, 7},
      // Unsorted: the search then finds what its path leads to, and misses the rest.
      {50, 10, 40, 20, 30, 60, 5},
      // Repeated IDs: the first one the search meets.
      {1, 2, 2, 2, 2, 3, 4, 4, 9},
      {7, 7, 7, 7, 7, 7, 7, 7},
      // The ends of the 64-bit range.
      {std::numeric_limits<std::int64_t>::min(), -1, std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& ids : tables) {
    FillTable(ids);
    ExpectSameIndexAsReference(ids);
  }
  // Ascending tables of real shape: dense runs, gaps, and clusters far apart.
  std::vector<std::int64_t> ids;
  std::int64_t id = 1;
  for (int k = 0; k < 200'000; ++k) {
    id += (k % 5000 == 0) ? 1'000'000'000 : 1 + static_cast<std::int64_t>(random() % 40);
    ids.push_back(id);
  }
  FillTable(ids);
  ExpectSameIndexAsReference(ids);
  // The same table with one ID out of order is searched as the design's loop searches it.
  std::swap(ids[1000], ids[1001]);
  FillTable(ids);
  ExpectSameIndexAsReference(ids);
}

TEST(NodeTable, GrowsBeyondOneCommitStepWithoutLosingEntries) {
  ClearNodeTable();
  // 64 MiB steps: three million entries cross a few of them in both tables.
  for (std::int64_t k = 0; k < 3'000'000; ++k) {
    ASSERT_TRUE(AppendNode(2 * k + 1, k % 2 ? "47.1" : "-8.25", "9.5"));
  }
  FinishNodeTable();
  EXPECT_EQ(LastNodeIndex, 2'999'999);
  for (std::int64_t k : {std::int64_t{0}, std::int64_t{1'234'567}, std::int64_t{2'999'999}}) {
    EXPECT_EQ(FindNodeIndex(2 * k + 1), k);
    EXPECT_EQ(NodeLats(k), k % 2 ? "47.1" : "-8.25");
    EXPECT_EQ(FindNodeIndex(2 * k + 2), -1);
  }
  // A smaller import afterwards starts again from entry 0.
  FillTable({5, 6});
  EXPECT_EQ(LastNodeIndex, 1);
  EXPECT_EQ(FindNodeIndex(1), -1);
  EXPECT_EQ(FindNodeIndex(6), 1);
}

}  // namespace

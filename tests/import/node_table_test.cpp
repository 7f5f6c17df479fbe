// NodeTable: texts stored as written (cut to 11 UTF-16 units), and FindNodeIndex returning the
// index of the binary search it is defined by, also for unsorted tables and repeated IDs; the
// compact table compared with a plain one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "import/road_passes.h"
#include "import_fixtures.h"
#include "support/scratch.h"

namespace {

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

// Three million entries, then a smaller import in the same table.
void ExpectGrowthBeyondOneCommitStep() {
  ClearNodeTable();
  // Three million entries cross many commit steps of every region.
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

TEST(NodeTable, GrowsBeyondOneCommitStepWithoutLosingEntries) {
  ExpectGrowthBeyondOneCommitStep();
}

// Each form of coordinate text, read back as its cut: the plain form packed as a number (its
// decimals kept as written), every other form kept in the side store.
TEST(NodeTable, PlainTextsArePackedAndEveryOtherFormIsKeptAsWritten) {
  const struct {
    std::string_view text, kept;
    bool plain;
  } cases[] = {
      {"47.1234567", "47.1234567", true},
      {"-33.8688197", "-33.8688197", true},
      {"47.10", "47.10", true},  // the zero is kept
      {"0.0", "0.0", true},
      {"-0.5", "-0.5", true},
      {"0.000000001", "0.000000001", true},   // nine decimals, the most an 11-byte cut holds
      {"-100.0000001", "-100.000000", true},  // the cut keeps the zeros
      {"-122.4194155", "-122.419415", true},
      {"2147483.647", "2147483.647", true},    // the largest value the number holds
      {"2147483.648", "2147483.648", false},   // one more
      {"9999999999.9", "9999999999.", false},  // the cut ends at the point
      {"", "", false},                         // a missing field
      {"3", "3", false},
      {".5", ".5", false},
      {"5.", "5.", false},
      {"-0.0", "-0.0", false},
      {"-0.000", "-0.000", false},
      {"+1.5", "+1.5", false},
      {"01.5", "01.5", false},
      {"-00.5", "-00.5", false},
      {"1.5 ", "1.5 ", false},
      {" 1.5", " 1.5", false},
      {"1..5", "1..5", false},
      {"-", "-", false},
      {"1e5.0", "1e5.0", false},
      {std::string_view("1.\0"
                        "5",
                        4),
       std::string_view("1.\0"
                        "5",
                        4),
       false},
      {"4\xC3\xA4.5", "4\xC3\xA4.5", false},
      {"1.234567890\xF0\x9F\x98\x80", "1.234567890", true},  // beyond the cut: no matter
  };
  ClearNodeTable();
  std::int64_t id = 0;
  for (const auto& c : cases) {
    const std::size_t side_before = Nodes.side_places.size();
    ASSERT_TRUE(AppendNode(id++, c.text, "9.5"));
    EXPECT_EQ(Nodes.side_places.size() == side_before, c.plain) << c.text;
  }
  FinishNodeTable();
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const CoordinateText lat = NodeLats(static_cast<std::int64_t>(k));
    const CoordinateText lon = NodeLons(static_cast<std::int64_t>(k));
    EXPECT_EQ(lat.text(), cases[k].kept) << k;
    EXPECT_EQ(lat.text(), CutCoordinate(cases[k].text)) << k;
    EXPECT_EQ(lon.text(), "9.5") << k;
  }
}

// Texts made of digits, points, signs and a stray letter, of every length up to 13: each reads
// back as its cut, whichever way it was stored.
TEST(NodeTable, TextsOfDigitsPointsAndSignsReadBackAsTheirCut) {
  std::mt19937_64 random(3);
  constexpr std::string_view kAlphabet = "0123456789000000000....--+x";
  std::vector<std::string> texts;
  ClearNodeTable();
  for (int k = 0; k < 50'000; ++k) {
    std::string text(random() % 14, ' ');
    for (char& c : text) c = kAlphabet[random() % kAlphabet.size()];
    texts.push_back(text);
    ASSERT_TRUE(AppendNode(k, text, text));
  }
  FinishNodeTable();
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const CoordinateText lat = NodeLats(static_cast<std::int64_t>(k));
    ASSERT_EQ(lat.text(), CutCoordinate(texts[k])) << texts[k];
  }
}

// A text handed out is a value of its own: clearing and refilling the table leaves it as it was.
TEST(NodeTable, AHandedOutTextOutlivesTheTable) {
  FillTable({1, 2});
  const CoordinateText lat = NodeLats(1);
  ClearNodeTable();
  ASSERT_TRUE(AppendNode(1, "-7.25", ".75"));
  EXPECT_EQ(lat.text(), "1.5");
  const CoordinateText side = NodeLons(0);
  ClearNodeTable();
  ASSERT_TRUE(AppendNode(1, "8", "9"));
  EXPECT_EQ(side.text(), ".75");
}

// Random coordinate texts: mostly plain, some of every other form.
std::string RandomCoordinate(std::mt19937_64& random) {
  static const char* const odd[] = {"",     "3",     ".5",   "5.",          "-0.0",
                                    "+1.5", "007.5", "1.5x", "4\xC3\xA4.5", "-123.45678901234"};
  const std::uint64_t pick = random();
  if (pick % 10 == 0) return odd[(pick >> 8) % std::size(odd)];
  const std::uint64_t value = (pick >> 8) % 1'800'000'000;
  std::string text = std::to_string(value / 10'000'000) + "." +
                     std::to_string(10'000'000 + value % 10'000'000).substr(1);
  text.resize(text.size() - (pick >> 40) % 7);  // 1 to 7 decimals
  return (pick >> 50) % 2 ? "-" + text : text;
}

// The compact table against a plain one: ascending tables whose blocks need every width of
// distance, repeated IDs, unsorted tables, the ends of the 64-bit range; sizes that end a block
// and sizes that leave one open.
// Random tables of every kind, each compared with a plain table.
void ExpectRandomTablesAsPlainTables() {
  std::mt19937_64 random(15);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto ascending = [&](std::int64_t start, std::uint64_t largest_gap, std::size_t count) {
    std::vector<std::int64_t> ids;
    std::uint64_t id = static_cast<std::uint64_t>(start);
    for (std::size_t k = 0; k < count; ++k) {
      ids.push_back(static_cast<std::int64_t>(id));
      id += largest_gap == 0 ? 0 : 1 + random() % largest_gap;
    }
    return ids;
  };
  std::vector<std::vector<std::int64_t>> tables = {
      {},
      {kMin},
      {kMin, kMax},
      {kMin, -1, 0, 1, kMax},
      {kMax, kMin},
      ascending(-5000, 3, 1000),  // negative IDs
      ascending(std::int64_t{1} << 32, 300, std::size_t{32} * 40),
      ascending(12'000'000'000, 260, 20'000),  // real density
      ascending(1, 70'000, 32 * 7 + 5),
      ascending(-(std::int64_t{1} << 40), std::uint64_t{1} << 35, 333),
      ascending(kMin, std::uint64_t{1} << 58, 64),
      ascending(42, 0, 100),  // one ID over and over
  };
  // Runs of repeated IDs, within a block and across block ends.
  std::vector<std::int64_t> runs;
  for (std::int64_t id = -300; runs.size() < 5000; ++id) {
    runs.insert(runs.end(), 1 + random() % 70, id * 7);
  }
  tables.push_back(runs);
  // Unsorted: shuffled, and sorted but for one pair or one block.
  std::vector<std::int64_t> shuffled = ascending(-100'000, 50, 3000);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  tables.push_back(shuffled);
  std::vector<std::int64_t> one_pair = ascending(1, 20, 5000);
  std::swap(one_pair[2000], one_pair[2001]);
  tables.push_back(one_pair);
  std::vector<std::int64_t> one_block = ascending(1, 20, 5000);
  std::reverse(one_block.begin() + 64, one_block.begin() + 96);
  tables.push_back(one_block);
  for (const auto& ids : tables) {
    std::vector<FixtureNode> nodes;
    ClearNodeTable();
    for (std::int64_t id : ids) {
      nodes.push_back({id, RandomCoordinate(random), RandomCoordinate(random)});
      ASSERT_TRUE(AppendNode(id, nodes.back().lat, nodes.back().lon));
    }
    FinishNodeTable();
    SCOPED_TRACE(testing::Message() << ids.size() << " entries");
    ExpectNodeTableAsPlainTable(nodes);
  }
}

TEST(NodeTable, MatchesAPlainTableOnRandomTables) {
  ExpectRandomTablesAsPlainTables();
}

// The table where memory is short: the same entries in a nameless file of the folder, which
// holds no file before, during or after.
TEST(NodeTable, InANamelessFileReadsAsInMemory) {
  ScratchFolder scratch;
  const std::string folder = scratch / "glidewarden_data/";
  PlaceNodeTable(folder);
  EXPECT_EQ(NodeTableFolder(), folder);
  ExpectRandomTablesAsPlainTables();
  ExpectGrowthBeyondOneCommitStep();
  EXPECT_GE(Nodes.coordinates.region.file, 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  PlaceNodeTable("");
  EXPECT_EQ(Nodes.coordinates.region.file, -1);
  EXPECT_EQ(LastNodeIndex, -1);
}

std::int64_t FileBytes(const ReservedRegion& region) {
  struct stat info {};
  return ::fstat(region.file, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// The figures by which the job places the table: the memory it holds stays within the most,
// for IDs whose distances take each width (8 bytes the widest), and its file holds at least
// the least.
TEST(NodeTable, ItsMemoryStaysWithinTheMostAndItsFileHoldsTheLeast) {
  ScratchFolder scratch;
  for (const std::int64_t count : {std::int64_t{1}, std::int64_t{1'000}, std::int64_t{700'001}}) {
    for (const std::int64_t gap : {std::int64_t{1}, std::int64_t{300}, std::int64_t{1} << 33}) {
      SCOPED_TRACE(testing::Message() << count << " entries " << gap << " apart");
      std::vector<std::int64_t> ids;
      for (std::int64_t k = 0; k < count; ++k) ids.push_back(-(std::int64_t{1} << 62) + k * gap);
      for (const std::string& folder : {std::string(), scratch / "glidewarden_data/"}) {
        PlaceNodeTable(folder);
        ReleaseNodeTable();
        FillTable(ids);
        EXPECT_LE(static_cast<std::int64_t>(NodeTableBytes()), NodeTableBytesAtMost(count));
        if (!folder.empty()) {
          EXPECT_GE(FileBytes(Nodes.coordinates.region) + FileBytes(Nodes.blocks.region) +
                        std::max<std::int64_t>(FileBytes(Nodes.distances.region), 0),
                    NodeTableBytesAtLeast(count));
        }
      }
    }
  }
  PlaceNodeTable("");
  // Per entry of a large table (whose commit steps have all reached their largest): 9 bytes of
  // coordinates, half a byte of block index, 7.75 of distances and 1/16 of the lookup aid.
  EXPECT_EQ(NodeTableBytesAtMost(4'250'000'000) - NodeTableBytesAtMost(4'200'000'000), 865'625'000);
  EXPECT_EQ(NodeTableBytesAtLeast(64), 64 * 9 + 2 * 16);
}

}  // namespace

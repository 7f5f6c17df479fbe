// The block path's spools of ways and relations: what goes in comes back in order, with its
// mark, from memory or, beyond a megabyte, from a scratch file.
#include <gtest/gtest.h>

#include <limits>

#include "acquire/filter_spool.h"
#include "platform/scratch_file.h"
#include "support/scratch.h"

namespace {

// The extreme IDs check that IDs and node refs survive the round trip at both ends of the range.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// An object as the spool gives it back, owning its texts.
struct Owned {
  std::uint8_t mark = 0;
  std::int64_t id = 0;
  std::vector<std::int64_t> refs;
  std::vector<std::tuple<OsmType, std::int64_t, std::string>> members;
  std::vector<std::pair<std::string, std::string>> tags;
  // The defaulted comparison covers every field, so EXPECT_EQ on the vectors checks marks, order,
  // refs, members and tags together.
  bool operator==(const Owned&) const = default;
};

// Lets googletest name a differing object by its ID and mark.
void PrintTo(const Owned& owned, std::ostream* out) {
  *out << "object " << owned.id << " mark " << int{owned.mark};
}

// Copies the refs, member roles and tags of a read object into an Owned, so the results can be
// kept and compared after the read.
Owned Own(std::uint8_t mark, const OsmObject& object) {
  Owned owned{mark, object.id, {object.refs.begin(), object.refs.end()}, {}, {}};
  for (const OsmMember& member : object.members) {
    owned.members.emplace_back(member.type, member.ref, std::string(member.role));
  }
  for (const OsmTag& tag : object.tags) owned.tags.emplace_back(tag.key, tag.value);
  return owned;
}

// The object whose views point into `owned`.
struct View {
  std::vector<OsmTag> tags;
  std::vector<OsmMember> members;
  OsmObject object;
  // The tag and member vectors are filled before object is set, and object refers to them, so the
  // View must stay alive while object is used; in Spool the temporary lasts through the
  // SpoolObject call.
  View(OsmType type, const Owned& owned) {
    for (const auto& [key, value] : owned.tags) tags.push_back({key, value});
    for (const auto& [member_type, ref, role] : owned.members) {
      members.push_back({member_type, ref, role});
    }
    object = {type, owned.id, 0, 0, tags, owned.refs, members};
  }
};

struct SpoolTest : testing::Test {
  ScratchFolder scratch;
  ObjectSpool spool;
  // The spool is cleared in the destructor body, before scratch, declared earlier, is destroyed.
  ~SpoolTest() override { ClearObjectSpool(spool); }

  void Spool(OsmType type, const std::vector<Owned>& objects) {
    // Calls in the order the spool needs: prepare for one type, spool each object, then finish.
    PrepareObjectSpool(spool, type, scratch.path.string() + "/");
    for (const Owned& owned : objects) {
      ASSERT_TRUE(SpoolObject(spool, owned.mark, View(type, owned).object));
    }
    ASSERT_TRUE(FinishObjectSpool(spool));
  }

  std::vector<Owned> ReadBack(SpoolRead expected = SpoolRead::Ok, std::size_t stop_after = 0) {
    std::vector<Owned> read;
    std::int64_t bytes = 0;
    const SpoolRead result = ReadObjectSpool(
        spool,
        [&](std::uint8_t mark, const OsmObject& object) {
          read.push_back(Own(mark, object));
          // With stop_after 0 the size after a push is at least one, so every object is read; with
          // n the handler returns false on the nth.
          return read.size() != stop_after;
        },
        [&bytes](std::int64_t block) {
          bytes += block;
          return true;
        });
    EXPECT_EQ(result, expected);
    // Only a complete read is checked to report blocks adding up to the spool's size.
    if (expected == SpoolRead::Ok) {
      EXPECT_EQ(bytes, SpoolBytes(spool));
    }
    return read;
  }
};

TEST_F(SpoolTest, WaysComeBackInOrderWithTheirMarks) {
  const std::vector<Owned> ways = {
      {1, 20, {1, 2, 3, 4}, {}, {{"highway", "primary"}, {"name", "Main"}}},
      {2, 19, {}, {}, {}},  // IDs need not ascend; no nodes, no tags
      {3, -5, {kMax, kMin, 0, -1, kMax}, {}, {{"", ""}, {"name", "Straße ö \t&<"}}},
      {1, kMax, {7}, {}, {{"highway", "primary"}, {"highway", "primary"}}},
      {1, kMin, {12'000'000'000, 12'000'000'130}, {}, {{"name", "Main"}}},
  };
  Spool(OsmType::Way, ways);
  EXPECT_EQ(ReadBack(), ways);
}

TEST_F(SpoolTest, RelationsComeBackWithTheirMembersAndRoles) {
  using Members = decltype(Owned::members);
  const std::vector<Owned> relations = {
      {0,
       31,
       {},
       Members{{OsmType::Node, 5, "device"},
               {OsmType::Way, 21, "section"},
               {OsmType::Relation, 33, ""}},
       {{"type", "enforcement"}, {"enforcement", "maxspeed"}}},
      {0, 32, {}, Members{}, {}},
      {0,
       34,
       {},
       Members{{OsmType::Relation, kMax, "device"}, {OsmType::Node, kMin, "rôle"}},
       {{"type", "route"}}},
  };
  Spool(OsmType::Relation, relations);
  EXPECT_EQ(ReadBack(), relations);
}

// Beyond a megabyte the blocks go to a scratch file, from which they come back the same.
TEST_F(SpoolTest, ALargeSpoolGoesToAScratchFileAndComesBackWhole) {
  std::vector<Owned> ways;
  for (std::int64_t id = 1; id <= 60'000; ++id) {
    // Marks cycle through 1, 2 and 3; sixty thousand ways of twelve refs and two tags each push
    // the spool past a megabyte.
    Owned way{static_cast<std::uint8_t>(1 + id % 3), id * 7, {}, {}, {}};
    for (std::int64_t ref = 0; ref < 12; ++ref) way.refs.push_back(id * 1000 + ref * 977 - 5000);
    way.tags = {{"highway", "residential"}, {"name", "Street " + std::to_string(id % 5000)}};
    ways.push_back(std::move(way));
  }
  const std::int64_t files_before = ScratchFilesOpened();
  Spool(OsmType::Way, ways);
  EXPECT_GT(SpoolBytes(spool), std::int64_t{1} << 20);
  // Exactly one scratch file is opened for the whole spool.
  EXPECT_EQ(ScratchFilesOpened(), files_before + 1);
  EXPECT_EQ(ReadBack(), ways);
}

TEST_F(SpoolTest, TheHandlerStopsTheRead) {
  const std::vector<Owned> ways = {{1, 1, {1}, {}, {}}, {1, 2, {2}, {}, {}}, {1, 3, {3}, {}, {}}};
  Spool(OsmType::Way, ways);
  // With stop_after 2 the handler refuses the second way, so the read ends Stopped and the third
  // is never delivered.
  EXPECT_EQ(ReadBack(SpoolRead::Stopped, 2).size(), 2U);
}

}  // namespace

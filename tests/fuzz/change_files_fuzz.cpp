// An update folder's "state.txt" and a change file on arbitrary bytes, through the code that
// applies them to a downloaded extract. The input is the state text, a line "--", then the
// change file (gzip when it starts with gzip's magic bytes, else the XML itself):
// - a state read is a sequence number of 0 or more and a timestamp of the ISO form;
// - a change file either fails with a message or gives objects with a positive ID and version;
// - the objects reduced (the file split into two sets at its middle, the later one newer) are one
//   per object, sorted by type and ID, and written as the kept store they read back the same;
// - merged into a read of a sorted file, they give objects strictly in type and ID order, with
//   no deleted one and every other changed one present.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "acquire/download.h"
#include "acquire/kept_changes.h"
#include "fuzz_support.h"
#include "platform/osm.h"

namespace {

constexpr std::size_t kUnpackLimit = std::size_t{8} << 20;

bool SameObject(const OsmChangedObject& a, const OsmChangedObject& b) {
  const auto members = [](const OsmChangedObject& object) {
    std::vector<std::tuple<OsmType, std::int64_t, std::string>> list;
    for (const OsmChangedMember& member : object.members) {
      list.emplace_back(member.type, member.ref, member.role);
    }
    return list;
  };
  const bool place = a.type != OsmType::Node || a.deleted || (a.lat == b.lat && a.lon == b.lon);
  return a.type == b.type && a.id == b.id && a.version == b.version && a.deleted == b.deleted &&
         place && a.refs == b.refs && members(a) == members(b) && (a.deleted || a.tags == b.tags);
}

void CheckState(std::string_view text) {
  ServerState state;
  std::string error;
  if (ParseServerState(text, state, error)) {
    FuzzCheck(state.sequence >= 0 && state.timestamp.size() == 20 && error.empty(),
              "a state read without a number or timestamp");
  } else {
    FuzzCheck(!error.empty(), "a state refused without a reason");
  }
}

// The kept changes merged into a sorted file of nodes 1, 3, 5, ... and one way.
void CheckMerge(const std::vector<OsmChangedObject>& reduced) {
  std::set<std::pair<int, std::int64_t>> deleted;
  std::set<std::pair<int, std::int64_t>> kept;
  for (const OsmChangedObject& object : reduced) {
    (object.deleted ? deleted : kept).insert({static_cast<int>(object.type), object.id});
  }
  ChangeMerge merge = StartChangeMerge(reduced, {});
  int last_type = -1;
  std::int64_t last_id = 0;
  std::set<std::pair<int, std::int64_t>> seen;
  const OsmObjectHandler take = [&](const OsmObject& object) {
    const int type = static_cast<int>(object.type);
    FuzzCheck(type > last_type || (type == last_type && object.id > last_id),
              "a merged read out of order");
    FuzzCheck(!deleted.contains({type, object.id}), "a deleted object in a merged read");
    last_type = type;
    last_id = object.id;
    seen.insert({type, object.id});
    return true;
  };
  for (std::int64_t id = 1; id < 40; id += 2) {
    OsmObject node;
    node.id = id;
    FuzzCheck(MergeObject(merge, node, take), "a merge stopped on a sorted file");
  }
  OsmObject way;
  way.type = OsmType::Way;
  way.id = 7;
  FuzzCheck(MergeObject(merge, way, take) && FinishMerge(merge, take),
            "a merge stopped on a sorted file");
  for (const auto& key : kept) FuzzCheck(seen.contains(key), "a changed object left out");
}

void CheckChangeFile(std::string_view bytes) {
  std::string text;
  std::string error;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
      static_cast<unsigned char>(bytes[1]) == 0x8b) {
    if (!GunzipText(bytes, kUnpackLimit, text, error)) {
      FuzzCheck(!error.empty() && text.size() <= kUnpackLimit, "gzip refused without a reason");
      return;
    }
  } else {
    text = bytes;
  }
  std::vector<OsmChangedObject> objects;
  if (!ParseOsmChange(text, objects, error)) {
    FuzzCheck(!error.empty(), "a change file refused without a reason");
    return;
  }
  for (const OsmChangedObject& object : objects) {
    FuzzCheck(object.id > 0 && object.version > 0, "an object without ID or version taken");
  }
  std::vector<std::uint32_t> sources(objects.size(), 1);
  for (std::size_t i = objects.size() / 2; i < objects.size(); ++i) sources[i] = 2;
  const std::vector<OsmChangedObject> reduced = ReduceChanges(objects, sources);
  for (std::size_t i = 1; i < reduced.size(); ++i) {
    const auto before = std::pair(static_cast<int>(reduced[i - 1].type), reduced[i - 1].id);
    const auto after = std::pair(static_cast<int>(reduced[i].type), reduced[i].id);
    FuzzCheck(before < after, "reduced changes not one per object in order");
  }
  std::string store;
  AppendOsmChangeXml(store, reduced);
  std::vector<OsmChangedObject> back;
  FuzzCheck(ParseOsmChange(store, back, error), "the kept store does not read back");
  FuzzCheck(back.size() == reduced.size(), "the kept store reads back other objects");
  for (std::size_t i = 0; i < back.size(); ++i) {
    FuzzCheck(SameObject(back[i], reduced[i]), "the kept store reads back other objects");
  }
  CheckMerge(reduced);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = FuzzBytes(data, size);
  const std::size_t split = input.find("\n--\n");
  CheckState(input.substr(0, split));
  if (split != std::string_view::npos) CheckChangeFile(input.substr(split + 4));
  return 0;
}

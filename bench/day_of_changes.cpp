// Makes a synthetic day of changes for a replicated extract (one whose header names its
// replication sequence number and timestamp), as an update folder publishes it: the change file
// of the next state, AAA/BBB/CCC.osc.gz, beside it CCC.state.txt, and the folder's state.txt,
// which names that state, one day after the extract's.
//   day_of_changes [--seed N] EXTRACT.osm.pbf UPDATE_FOLDER
// Of each type (nodes, ways, relations), chosen at random over the whole file from the seed
// (default 1), so that changes fall into every part of it:
// - 0.2 % are modified: nodes moved by up to 10 m, ways given another maxspeed (one added
//   where there was none), relations with their content as it was;
// - 0.02 % are deleted; a node only when no way or relation that remains uses it;
// - 0.05 % are created with IDs above the file's largest of their type: ways of four new nodes
//   (highway=residential with a maxspeed) near existing nodes, relations of new ways, and the
//   new nodes no new way takes as benches.
// Modified and deleted objects have their version raised, created ones are version 1; all carry
// the day's timestamp. Prints how many objects of each kind it wrote.
//
// Benchmark input only: it talks to libosmium directly, which the program itself leaves to
// platform/.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <osmium/builder/osm_object_builder.hpp>
#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm.hpp>

namespace {

constexpr double kModified = 0.002;
constexpr double kDeleted = 0.0002;
constexpr double kCreated = 0.0005;
// Nodes are drawn as deletion candidates at this rate, of which those no way or relation uses
// are kept; most nodes are way nodes, so it is well above kDeleted.
constexpr double kNodeCandidates = 0.08;
constexpr int kNodesPerNewWay = 4;
constexpr int32_t kMaxMove7 = 900;        // 1e-7 degrees: about 10 m of latitude
constexpr int32_t kNewNodeStep7 = 1'000;  // between the nodes of a new way
constexpr std::size_t kPlaces = 4096;     // existing locations new nodes are placed near
constexpr int64_t kSecondsPerDay = 86'400;
constexpr osmium::changeset_id_type kChangeset = 999'999'999;
constexpr std::size_t kFlushBytes = std::size_t{16} << 20U;
constexpr std::array<std::string_view, 5> kSpeeds{"30", "50", "70", "100", "120"};

enum class Fate { kKept, kModified, kDeleted, kCandidate };

struct Arguments {
  uint64_t seed = 1;
  std::string extract;
  std::filesystem::path folder;
};

uint64_t Mix(uint64_t value) {  // splitmix64's finaliser
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30U)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27U)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31U);
}

// A number in [0, 1) fixed by the seed, the type and the ID: the same in both passes.
double Draw(uint64_t seed, osmium::item_type type, osmium::object_id_type id) {
  const uint64_t bits =
      Mix(seed ^ Mix((static_cast<uint64_t>(type) << 56U) ^ static_cast<uint64_t>(id)));
  return static_cast<double>(bits >> 11U) * 0x1.0p-53;
}

Fate FateOf(uint64_t seed, const osmium::OSMObject& object) {
  const double draw = Draw(seed, object.type(), object.id());
  if (draw < kModified) return Fate::kModified;
  if (object.type() == osmium::item_type::node) {
    return draw < kModified + kNodeCandidates ? Fate::kCandidate : Fate::kKept;
  }
  return draw < kModified + kDeleted ? Fate::kDeleted : Fate::kKept;
}

constexpr std::size_t Index(osmium::item_type type) {
  return static_cast<std::size_t>(type) - static_cast<std::size_t>(osmium::item_type::node);
}

// What the first pass learns of the extract.
struct Survey {
  std::array<int64_t, 3> counts{};
  std::array<osmium::object_id_type, 3> largest{};
  std::vector<osmium::object_id_type> candidates;  // sorted: nodes that may be deleted
  std::vector<bool> used;                          // by a remaining way or relation
  std::vector<osmium::Location> places;
  int64_t sequence = -1;
  osmium::Timestamp timestamp;
};

void MarkUsed(Survey& survey, osmium::object_id_type id) {
  const auto found = std::lower_bound(survey.candidates.begin(), survey.candidates.end(), id);
  if (found != survey.candidates.end() && *found == id) {
    survey.used[static_cast<std::size_t>(found - survey.candidates.begin())] = true;
  }
}

Survey SurveyExtract(const Arguments& args) {
  Survey survey;
  osmium::io::Reader reader{args.extract};
  const osmium::io::Header header = reader.header();
  const std::string sequence = header.get("osmosis_replication_sequence_number");
  std::from_chars(sequence.data(), sequence.data() + sequence.size(), survey.sequence);
  survey.timestamp = osmium::Timestamp{header.get("osmosis_replication_timestamp").c_str()};
  std::mt19937_64 random{args.seed};
  while (const osmium::memory::Buffer buffer = reader.read()) {
    for (const auto& object : buffer.select<osmium::OSMObject>()) {
      const std::size_t type = Index(object.type());
      if (type >= survey.counts.size()) continue;
      ++survey.counts[type];
      survey.largest[type] = std::max(survey.largest[type], object.id());
      const Fate fate = FateOf(args.seed, object);
      if (object.type() == osmium::item_type::node) {
        const auto& node = static_cast<const osmium::Node&>(object);
        if (fate == Fate::kCandidate) survey.candidates.push_back(node.id());
        // A reservoir sample of the nodes' places, for the new nodes.
        if (!node.location().valid()) continue;
        if (survey.places.size() < kPlaces) {
          survey.places.push_back(node.location());
        } else {
          const auto slot = random() % static_cast<uint64_t>(survey.counts[type]);
          if (slot < kPlaces) survey.places[slot] = node.location();
        }
        continue;
      }
      if (survey.used.size() != survey.candidates.size()) {
        std::sort(survey.candidates.begin(), survey.candidates.end());
        survey.used.assign(survey.candidates.size(), false);
      }
      if (fate == Fate::kDeleted) continue;
      if (object.type() == osmium::item_type::way) {
        for (const auto& ref : static_cast<const osmium::Way&>(object).nodes()) {
          MarkUsed(survey, ref.ref());
        }
      } else {
        for (const auto& member : static_cast<const osmium::Relation&>(object).members()) {
          if (member.type() == osmium::item_type::node) MarkUsed(survey, member.ref());
        }
      }
    }
  }
  reader.close();
  survey.used.resize(survey.candidates.size(), false);
  return survey;
}

// The nodes to delete: as many as kDeleted of the nodes, drawn from the candidates no way or
// relation uses.
std::vector<osmium::object_id_type> NodesToDelete(const Survey& survey, uint64_t seed) {
  std::vector<osmium::object_id_type> unused;
  for (std::size_t i = 0; i < survey.candidates.size(); ++i) {
    if (!survey.used[i]) unused.push_back(survey.candidates[i]);
  }
  std::mt19937_64 random{seed + 1};
  std::shuffle(unused.begin(), unused.end(), random);
  const auto wanted = static_cast<std::size_t>(
      std::llround(static_cast<double>(survey.counts[Index(osmium::item_type::node)]) * kDeleted));
  unused.resize(std::min(wanted, unused.size()));
  std::sort(unused.begin(), unused.end());
  return unused;
}

struct Tally {
  std::array<int64_t, 3> modified{};
  std::array<int64_t, 3> deleted{};
  std::array<int64_t, 3> created{};
};

osmium::memory::Buffer NewBuffer() {
  return osmium::memory::Buffer{kFlushBytes + (std::size_t{1} << 20U),
                                osmium::memory::Buffer::auto_grow::yes};
}

// The change file on its way: written in the extract's order, type and then ID, the created
// objects of a type after its last existing one.
struct Changes {
  const Survey& survey;
  uint64_t seed = 0;
  std::vector<osmium::object_id_type> deleted_nodes;  // sorted
  osmium::Timestamp day;
  osmium::io::Writer& writer;
  osmium::memory::Buffer buffer = NewBuffer();
  std::array<int64_t, 3> created{};  // how many of each type to create
  std::size_t next_created_type = 0;
  Tally tally{};
};

// How many objects of each type to create: kCreated of them, but every new way takes nodes of
// its own, so only as many ways as there are new nodes for.
std::array<int64_t, 3> CreatedCounts(const Survey& survey) {
  std::array<int64_t, 3> created{};
  for (std::size_t type = 0; type < created.size(); ++type) {
    created[type] = std::llround(static_cast<double>(survey.counts[type]) * kCreated);
  }
  auto& new_ways = created[Index(osmium::item_type::way)];
  new_ways = std::min(new_ways, created[Index(osmium::item_type::node)] / kNodesPerNewWay);
  if (new_ways == 0) created[Index(osmium::item_type::relation)] = 0;
  return created;
}

void Commit(Changes& out) {
  out.buffer.commit();
  if (out.buffer.committed() < kFlushBytes) return;
  out.writer(std::move(out.buffer));
  out.buffer = NewBuffer();
}

// Stamps an object of the day's change.
template <typename Builder>
void Stamp(const Changes& out, Builder& builder, osmium::object_id_type id,
           osmium::object_version_type version) {
  builder.set_id(id)
      .set_version(version)
      .set_changeset(kChangeset)
      .set_timestamp(out.day)
      .set_uid(1)
      .set_visible(true);
  builder.set_user("bench");
}

osmium::OSMObject& CopyOf(Changes& out, const osmium::OSMObject& object) {
  auto& copy = out.buffer.add_item(object);
  copy.set_version(object.version() + 1);
  copy.set_changeset(kChangeset);
  copy.set_timestamp(out.day);
  return copy;
}

void Move(uint64_t seed, osmium::Node& node) {
  if (!node.location().valid()) return;
  const uint64_t bits = Mix(seed ^ static_cast<uint64_t>(node.id()));
  const auto step = [](uint64_t part) {
    return static_cast<int32_t>(part % (2 * kMaxMove7 + 1)) - kMaxMove7;
  };
  const osmium::Location moved{node.location().x() + step(bits & 0xffffU),
                               node.location().y() + step(bits >> 16U)};
  if (moved.valid()) node.set_location(moved);
}

// The way with its next maxspeed of kSpeeds (the first where it had none or another).
void ModifyWay(Changes& out, const osmium::Way& way) {
  std::string_view old_speed;
  osmium::builder::WayBuilder builder{out.buffer};
  Stamp(out, builder, way.id(), way.version() + 1);
  builder.add_item(way.nodes());
  osmium::builder::TagListBuilder tags{builder};
  for (const auto& tag : way.tags()) {
    if (std::string_view{tag.key()} == "maxspeed") {
      old_speed = tag.value();
    } else {
      tags.add_tag(tag.key(), tag.value());
    }
  }
  const auto* const next = std::find(kSpeeds.begin(), kSpeeds.end(), old_speed);
  tags.add_tag(
      "maxspeed",
      std::string{next == kSpeeds.end() || next + 1 == kSpeeds.end() ? kSpeeds[0] : *(next + 1)});
}

osmium::object_id_type NewId(const Survey& survey, std::size_t type, int64_t n) {
  return survey.largest[type] + 1 + n;
}

void CreateNode(Changes& out, int64_t n) {
  const int64_t new_ways = out.created[Index(osmium::item_type::way)];
  const auto& places = out.survey.places;
  osmium::builder::NodeBuilder builder{out.buffer};
  Stamp(out, builder, NewId(out.survey, Index(osmium::item_type::node), n), 1);
  if (!places.empty()) {
    const osmium::Location near =
        places[static_cast<std::size_t>(n / kNodesPerNewWay) % places.size()];
    builder.set_location(osmium::Location{
        near.x() + static_cast<int32_t>(n % kNodesPerNewWay) * kNewNodeStep7, near.y()});
  }
  if (n >= new_ways * kNodesPerNewWay) {
    osmium::builder::TagListBuilder tags{builder};
    tags.add_tag("amenity", "bench");
  }
}

void CreateWay(Changes& out, int64_t n) {
  osmium::builder::WayBuilder builder{out.buffer};
  Stamp(out, builder, NewId(out.survey, Index(osmium::item_type::way), n), 1);
  {
    osmium::builder::WayNodeListBuilder nodes{builder};
    for (int i = 0; i < kNodesPerNewWay; ++i) {
      nodes.add_node_ref(
          NewId(out.survey, Index(osmium::item_type::node), n * kNodesPerNewWay + i));
    }
  }
  osmium::builder::TagListBuilder tags{builder};
  tags.add_tag("highway", "residential");
  tags.add_tag("maxspeed", std::string{kSpeeds[static_cast<std::size_t>(n) % kSpeeds.size()]});
}

void CreateRelation(Changes& out, int64_t n) {
  const int64_t new_ways = out.created[Index(osmium::item_type::way)];
  osmium::builder::RelationBuilder builder{out.buffer};
  Stamp(out, builder, NewId(out.survey, Index(osmium::item_type::relation), n), 1);
  {
    osmium::builder::RelationMemberListBuilder members{builder};
    members.add_member(osmium::item_type::way,
                       NewId(out.survey, Index(osmium::item_type::way), n % new_ways), "");
  }
  osmium::builder::TagListBuilder tags{builder};
  tags.add_tag("type", "route");
  tags.add_tag("route", "road");
}

// Writes the created objects of every type before `type` that are not written yet.
void CreateUpTo(Changes& out, std::size_t type) {
  static constexpr std::array<void (*)(Changes&, int64_t), 3> kCreate{CreateNode, CreateWay,
                                                                      CreateRelation};
  for (; out.next_created_type < type; ++out.next_created_type) {
    const std::size_t made = out.next_created_type;
    for (int64_t n = 0; n < out.created[made]; ++n) {
      kCreate[made](out, n);
      Commit(out);
    }
    out.tally.created[made] = out.created[made];
  }
}

// Writes the change, if any, of one object of the extract, read in the file's order.
void Take(Changes& out, const osmium::OSMObject& object) {
  const std::size_t type = Index(object.type());
  if (type >= out.created.size()) return;
  CreateUpTo(out, type);
  Fate fate = FateOf(out.seed, object);
  if (fate == Fate::kCandidate) {
    fate = std::binary_search(out.deleted_nodes.begin(), out.deleted_nodes.end(), object.id())
               ? Fate::kDeleted
               : Fate::kKept;
  }
  if (fate == Fate::kKept) return;
  if (fate == Fate::kDeleted) {
    CopyOf(out, object).set_visible(false);
    ++out.tally.deleted[type];
  } else if (object.type() == osmium::item_type::way) {
    ModifyWay(out, static_cast<const osmium::Way&>(object));
    ++out.tally.modified[type];
  } else {
    osmium::OSMObject& copy = CopyOf(out, object);
    if (object.type() == osmium::item_type::node) Move(out.seed, static_cast<osmium::Node&>(copy));
    ++out.tally.modified[type];
  }
  Commit(out);
}

void Finish(Changes& out) {
  CreateUpTo(out, out.created.size());
  out.writer(std::move(out.buffer));
  out.writer.close();
}

// Nine digits as AAA/BBB/CCC, the update folder's path of a state.
std::string StatePath(int64_t sequence) {
  std::array<char, 24> digits{};
  std::snprintf(digits.data(), digits.size(), "%09lld", static_cast<long long>(sequence));
  const std::string_view all{digits.data(), 9};
  return std::string{all.substr(0, 3)} + "/" + std::string{all.substr(3, 3)} + "/" +
         std::string{all.substr(6, 3)};
}

// A state file as the servers write it: a comment, the timestamp with its colons escaped.
void WriteState(const std::filesystem::path& path, int64_t sequence, osmium::Timestamp stamp) {
  std::string escaped;
  for (const char c : stamp.to_iso()) {
    if (c == ':') escaped += '\\';
    escaped += c;
  }
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << "#made by day_of_changes\nsequenceNumber=" << sequence << "\ntimestamp=" << escaped
      << "\n";
  if (!out.flush()) throw std::runtime_error{"cannot write " + path.string()};
}

bool ParseArguments(int argc, char** argv, Arguments& args) {
  int at = 1;
  if (argc > 2 && std::string_view{argv[1]} == "--seed") {
    const std::string_view text = argv[2];
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), args.seed);
    if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) return false;
    at = 3;
  }
  if (argc - at != 2) return false;
  args.extract = argv[at];
  args.folder = argv[at + 1];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, args)) {
    std::fprintf(stderr, "usage: day_of_changes [--seed N] EXTRACT.osm.pbf UPDATE_FOLDER\n");
    return 2;
  }
  try {
    const Survey survey = SurveyExtract(args);
    if (survey.sequence < 0 || !survey.timestamp.valid()) {
      std::fprintf(stderr, "day_of_changes: %s names no replication sequence and timestamp\n",
                   args.extract.c_str());
      return 1;
    }
    const int64_t sequence = survey.sequence + 1;
    const std::filesystem::path base = args.folder / StatePath(sequence);
    std::filesystem::create_directories(base.parent_path());
    const osmium::Timestamp day{
        static_cast<uint32_t>(survey.timestamp.seconds_since_epoch() + kSecondsPerDay)};
    osmium::io::Writer writer{base.string() + ".osc.gz", osmium::io::Header{},
                              osmium::io::overwrite::allow};
    Changes changes{survey,
                    args.seed,
                    NodesToDelete(survey, args.seed),
                    day,
                    writer,
                    NewBuffer(),
                    CreatedCounts(survey)};
    osmium::io::Reader reader{args.extract};
    while (const osmium::memory::Buffer buffer = reader.read()) {
      for (const auto& object : buffer.select<osmium::OSMObject>()) Take(changes, object);
    }
    reader.close();
    Finish(changes);
    const Tally& tally = changes.tally;
    WriteState(base.string() + ".state.txt", sequence, day);
    WriteState(args.folder / "state.txt", sequence, day);
    static constexpr std::array<const char*, 3> kNames{"nodes", "ways", "relations"};
    for (std::size_t type = 0; type < kNames.size(); ++type) {
      std::printf(
          "%s: %lld of %lld modified, %lld deleted, %lld created\n", kNames[type],
          static_cast<long long>(tally.modified[type]), static_cast<long long>(survey.counts[type]),
          static_cast<long long>(tally.deleted[type]), static_cast<long long>(tally.created[type]));
    }
    std::printf("state %lld: %s.osc.gz\n", static_cast<long long>(sequence), base.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "day_of_changes: %s\n", error.what());
    return 1;
  }
  return 0;
}

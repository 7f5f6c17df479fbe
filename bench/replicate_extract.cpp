// Builds a large sorted synthetic extract by replicating a real sorted one COPIES times, for the
// scale benchmark. It makes the same objects as ../shared/tools/make-large-extract.sh, in the
// same order and block layout, but reads the source once and writes the copies straight into
// the PBF writer, where the script sends every copy through awk and an OPL parser: × 9,000 takes
// minutes instead of hours.
//   replicate_extract [--replication BASE_URL SEQUENCE TIMESTAMP] SOURCE.osm.pbf COPIES OUT.osm.pbf
// With --replication the header names an update folder and the state the file is at
// (osmosis_replication_base_url, _sequence_number, _timestamp) and declares the file sorted by
// type and then ID, which it is: what a downloaded extract needs to be updated by change files.
// Copy k has every ID and every reference raised by k × OFFSET (the smallest power of ten above
// the largest ID or reference of the source) and its nodes moved to cell k of a grid of
// latitude/longitude cells: rows fill 40..60 N, further copies start new columns east of 5 E;
// a cell is the source's data box rounded up to 0.01 degree plus a 0.01 degree gap. Tags and
// metadata are kept. Output: every copy's nodes, then every copy's ways, then the relations.
//
// Benchmark input only: it talks to libosmium directly, which the program itself leaves to
// platform/.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include <osmium/io/any_input.hpp>
#include <osmium/io/any_output.hpp>
#include <osmium/memory/buffer.hpp>
#include <osmium/osm.hpp>

namespace {

constexpr int64_t kLatMin7 = 40 * 10'000'000LL;
constexpr int64_t kLatMax7 = 60 * 10'000'000LL;
constexpr int64_t kLonMin7 = 5 * 10'000'000LL;
constexpr int64_t kHundredth7 = 100'000;  // 0.01 degree in 1e-7 degree units
constexpr size_t kFlushBytes = size_t{64} << 20U;

struct SourceFacts {
  int64_t largest_id = 0;  // of any type, references included
  osmium::Box box;         // of the nodes' locations
};

struct Grid {
  int64_t offset = 1;
  int64_t lat_step = 0;
  int64_t lon_step = 0;
  int64_t rows = 1;
  int64_t min_lat = 0;
  int64_t min_lon = 0;
};

SourceFacts Survey(const osmium::memory::Buffer& source) {
  SourceFacts facts;
  auto note = [&facts](int64_t id) { facts.largest_id = std::max(facts.largest_id, id); };
  for (const auto& object : source.select<osmium::OSMObject>()) {
    note(object.id());
    if (object.type() == osmium::item_type::node) {
      const auto& node = static_cast<const osmium::Node&>(object);
      if (node.location().valid()) facts.box.extend(node.location());
    } else if (object.type() == osmium::item_type::way) {
      for (const auto& ref : static_cast<const osmium::Way&>(object).nodes()) note(ref.ref());
    } else if (object.type() == osmium::item_type::relation) {
      for (const auto& member : static_cast<const osmium::Relation&>(object).members()) {
        note(member.ref());
      }
    }
  }
  return facts;
}

Grid LayOut(const SourceFacts& facts, int64_t copies) {
  Grid grid;
  while (grid.offset <= facts.largest_id) grid.offset *= 10;
  grid.min_lat = facts.box.bottom_left().y();
  grid.min_lon = facts.box.bottom_left().x();
  const int64_t lat_span = facts.box.top_right().y() - grid.min_lat;
  const int64_t lon_span = facts.box.top_right().x() - grid.min_lon;
  grid.lat_step = (lat_span / kHundredth7 + 2) * kHundredth7;
  grid.lon_step = (lon_span / kHundredth7 + 2) * kHundredth7;
  grid.rows = std::clamp<int64_t>((kLatMax7 - kLatMin7) / grid.lat_step, 1, copies);
  return grid;
}

// Copy k's place on the grid: `location` moved to cell k.
osmium::Location Shifted(osmium::Location location, const Grid& grid, int64_t k) {
  const int64_t dlat = kLatMin7 - grid.min_lat + (k % grid.rows) * grid.lat_step;
  const int64_t dlon = kLonMin7 - grid.min_lon + (k / grid.rows) * grid.lon_step;
  return osmium::Location{static_cast<int32_t>(location.x() + dlon),
                          static_cast<int32_t>(location.y() + dlat)};
}

osmium::memory::Buffer NewBuffer() {
  return osmium::memory::Buffer{kFlushBytes + (size_t{1} << 20U),
                                osmium::memory::Buffer::auto_grow::yes};
}

// The objects gather in `buffer`, which goes to the writer whenever it is full.
struct Output {
  osmium::io::Writer& writer;
  osmium::memory::Buffer buffer = NewBuffer();
};

void Flush(Output& out) {
  out.writer(std::move(out.buffer));
  out.buffer = NewBuffer();
}

// Writes `copies` copies of every object of type T in `source`, copy k changed by
// change(object, k).
template <typename T, typename Change>
void WriteCopies(const osmium::memory::Buffer& source, int64_t copies, Output& out, Change change) {
  for (int64_t k = 0; k < copies; ++k) {
    for (const auto& object : source.select<T>()) {
      T& copy = out.buffer.add_item(object);
      out.buffer.commit();
      change(copy, k);
      if (out.buffer.committed() >= kFlushBytes) Flush(out);
    }
  }
}

struct Arguments {
  std::string_view source;
  int64_t copies = 0;
  std::string_view out;
  // Empty unless --replication was given.
  std::string_view base_url;
  std::string_view sequence;
  std::string_view timestamp;
};

bool IsNumber(std::string_view text, int64_t& value) {
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
}

bool ParseArguments(int argc, char** argv, Arguments& args) {
  int at = 1;
  if (argc > 1 && std::string_view{argv[1]} == "--replication") {
    int64_t sequence = 0;
    if (argc < 5 || !IsNumber(argv[3], sequence) || sequence < 0) return false;
    args.base_url = argv[2];
    args.sequence = argv[3];
    args.timestamp = argv[4];
    at = 5;
  }
  if (argc - at != 3) return false;
  args.source = argv[at];
  args.out = argv[at + 2];
  return IsNumber(argv[at + 1], args.copies) && args.copies >= 1;
}

osmium::io::Header OutputHeader(const Arguments& args) {
  osmium::io::Header header;
  header.set("generator", "replicate_extract");
  if (!args.base_url.empty()) {
    header.set("osmosis_replication_base_url", std::string{args.base_url});
    header.set("osmosis_replication_sequence_number", std::string{args.sequence});
    header.set("osmosis_replication_timestamp", std::string{args.timestamp});
    header.set("sorting", "Type_then_ID");
  }
  return header;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!ParseArguments(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: replicate_extract [--replication BASE_URL SEQUENCE TIMESTAMP] "
                 "SOURCE.osm.pbf COPIES OUT.osm.pbf\n");
    return 2;
  }
  const int64_t copies = args.copies;
  try {
    osmium::io::Reader reader{std::string{args.source}};
    osmium::memory::Buffer source{size_t{1} << 20U, osmium::memory::Buffer::auto_grow::yes};
    while (osmium::memory::Buffer buffer = reader.read()) {
      for (const auto& item : buffer) source.add_item(item);
      source.commit();
    }
    reader.close();

    const Grid grid = LayOut(Survey(source), copies);
    osmium::io::Writer writer{std::string{args.out}, OutputHeader(args),
                              osmium::io::overwrite::allow};
    Output out{writer};

    WriteCopies<osmium::Node>(source, copies, out, [&grid](osmium::Node& node, int64_t k) {
      node.set_id(node.id() + k * grid.offset);
      if (node.location().valid()) node.set_location(Shifted(node.location(), grid, k));
    });
    WriteCopies<osmium::Way>(source, copies, out, [&grid](osmium::Way& way, int64_t k) {
      const int64_t add = k * grid.offset;
      way.set_id(way.id() + add);
      for (auto& ref : way.nodes()) ref.set_ref(ref.ref() + add);
    });
    WriteCopies<osmium::Relation>(source, copies, out,
                                  [&grid](osmium::Relation& relation, int64_t k) {
                                    const int64_t add = k * grid.offset;
                                    relation.set_id(relation.id() + add);
                                    for (auto& member : relation.members()) {
                                      member.set_ref(member.ref() + add);
                                    }
                                  });
    Flush(out);
    writer.close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "replicate_extract: %s\n", error.what());
    return 1;
  }
  return 0;
}

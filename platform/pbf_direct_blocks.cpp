// Dense nodes and ways straight from a block's bytes. The fields are read as libosmium's
// PBFPrimitiveBlockDecoder reads them without metadata (the block's metadata first, then its
// groups in order; within a message the last of each field counts), and a location is
// converted by the same expression; whatever is unusual is left to that decoder.
#include "platform/pbf_direct_blocks.h"

#include <osmium/io/detail/pbf.hpp>
#include <osmium/io/detail/protobuf_tags.hpp>
#include <osmium/osm/types.hpp>
#include <protozero/pbf_message.hpp>
#include <protozero/varint.hpp>

namespace {

namespace FileFormat = osmium::io::detail::OSMFormat;
using protozero::pbf_wire_type;
using protozero::tag_and_type;

// What the block's metadata says of its coordinates.
struct Grid {
  // Defaults apply when the metadata leaves a field out: a granularity of 100 and offsets of 0, so
  // a stored 5 becomes 500 nanodegrees, which is 5 units of 1e-7 degrees.
  std::int64_t lat_offset = 0, lon_offset = 0;
  std::int32_t granularity = 100;
};

// A packed field of varints.
struct Varints {
  const char* at = nullptr;
  const char* end = nullptr;
  // A default-constructed cursor is empty, so a field the message lacks reads as no values.
  // protozero throws on a truncated varint, and DecodeDirectBlock turns that into false.
  explicit Varints(protozero::data_view view = {})
      : at(view.data()), end(view.data() + view.size()) {}
  bool empty() const { return at == end; }
  std::uint64_t Next() { return protozero::decode_varint(&at, end); }
};

// The strings are views into the content, not copies, so the content must outlive `block`. A text
// longer than libosmium allows is refused, so that libosmium decides what to do with it.
bool ReadStringTable(protozero::data_view data, DirectBlock& block) {
  if (!block.strings.empty()) return false;  // a second string table
  protozero::pbf_message<FileFormat::StringTable> table{data};
  while (table.next(FileFormat::StringTable::repeated_bytes_s, pbf_wire_type::length_delimited)) {
    const protozero::data_view text = table.get_view();
    if (text.size() > osmium::max_osm_string_length) return false;
    block.strings.emplace_back(text.data(), text.size());
  }
  return true;
}

// A first pass over the whole message, made before any group is read, so that the groups use the
// string table and the last value of each grid field wherever those fields stand in the message.
bool ReadMetadata(protozero::data_view content, DirectBlock& block, Grid& grid) {
  protozero::pbf_message<FileFormat::PrimitiveBlock> message{content};
  while (message.next()) {
    switch (message.tag_and_type()) {
      case tag_and_type(FileFormat::PrimitiveBlock::required_StringTable_stringtable,
                        pbf_wire_type::length_delimited):
        if (!ReadStringTable(message.get_view(), block)) return false;
        break;
      case tag_and_type(FileFormat::PrimitiveBlock::optional_int32_granularity,
                        pbf_wire_type::varint):
        grid.granularity = message.get_int32();
        break;
      case tag_and_type(FileFormat::PrimitiveBlock::optional_int64_lat_offset,
                        pbf_wire_type::varint):
        grid.lat_offset = message.get_int64();
        break;
      case tag_and_type(FileFormat::PrimitiveBlock::optional_int64_lon_offset,
                        pbf_wire_type::varint):
        grid.lon_offset = message.get_int64();
        break;
      default:
        message.skip();
    }
  }
  return true;
}

// A coordinate in 1e-7 degrees, as libosmium converts it (value times granularity plus offset,
// in nanodegrees, divided towards zero); false when the arithmetic overflows.
bool Convert(std::int64_t value, std::int32_t granularity, std::int64_t offset,
             std::int32_t& coordinate) {
  std::int64_t nanodegrees = 0;
  if (__builtin_mul_overflow(value, std::int64_t{granularity}, &nanodegrees) ||
      __builtin_add_overflow(nanodegrees, offset, &nanodegrees)) {
    return false;
  }
  // Integer division truncates towards zero. For example, a value of -3 with granularity 100 and
  // offset 50 gives -300 + 50 = -250 nanodegrees, which becomes -2, not -3.
  coordinate = static_cast<std::int32_t>(nanodegrees / osmium::io::detail::resolution_convert);
  return true;
}

// Keeps a running sum of delta-coded values: the deltas 5, +3, -1 give 5, 8, 7. On overflow
// `value` holds the wrapped sum, but every caller then fails the block.
bool AddDelta(std::int64_t& value, std::int64_t delta) {
  return !__builtin_add_overflow(value, delta, &value);
}

// A tag text of the string table; false for an index out of range or a text with a NUL byte.
bool TagText(const DirectBlock& block, std::uint64_t index, std::string_view& text) {
  if (index >= block.strings.size()) return false;
  text = block.strings[index];
  return text.find('\0') == std::string_view::npos;
}

// The tags of one node, up to its 0 (or the end of the field).
bool ReadNodeTags(Varints& keys_vals, DirectBlock& block) {
  while (!keys_vals.empty()) {
    // The field is int32, so only the low 32 bits count. A key that reads as negative fails the
    // block.
    const auto key = static_cast<std::int32_t>(keys_vals.Next());
    if (key == 0) break;
    OsmTag tag;
    // The last check catches a key at the very end of the field, which has no value after it.
    if (key < 0 || !TagText(block, static_cast<std::uint64_t>(key), tag.key) || keys_vals.empty()) {
      return false;
    }
    const auto value = static_cast<std::int32_t>(keys_vals.Next());
    if (value < 0 || !TagText(block, static_cast<std::uint64_t>(value), tag.value)) return false;
    block.tags.push_back(tag);
  }
  // This entry is pushed even for a node without tags, so tags_end always has one entry per ID.
  block.tags_end.push_back(static_cast<std::uint32_t>(block.tags.size()));
  return true;
}

// The bounds are inclusive and in units of 1e-7 degrees: 180 degrees is 1,800,000,000, which still
// fits in an int32.
bool InRange(std::int32_t lat, std::int32_t lon) {
  constexpr std::int32_t kDegree = 10'000'000;
  return lon >= -180 * kDegree && lon <= 180 * kDegree && lat >= -90 * kDegree &&
         lat <= 90 * kDegree;
}

// Each packed field is kept as a cursor, and a later occurrence replaces an earlier one. The nodes
// are then decoded in step: one node per ID, each with one lat delta and one lon delta.
bool ReadDenseNodes(protozero::data_view data, const Grid& grid, DirectBlock& block) {
  Varints ids;
  Varints lats;
  Varints lons;
  Varints keys_vals;
  protozero::pbf_message<FileFormat::DenseNodes> message{data};
  while (message.next()) {
    switch (message.tag_and_type()) {
      case tag_and_type(FileFormat::DenseNodes::packed_sint64_id, pbf_wire_type::length_delimited):
        ids = Varints{message.get_view()};
        break;
      case tag_and_type(FileFormat::DenseNodes::packed_sint64_lat, pbf_wire_type::length_delimited):
        lats = Varints{message.get_view()};
        break;
      case tag_and_type(FileFormat::DenseNodes::packed_sint64_lon, pbf_wire_type::length_delimited):
        lons = Varints{message.get_view()};
        break;
      case tag_and_type(FileFormat::DenseNodes::packed_int32_keys_vals,
                        pbf_wire_type::length_delimited):
        keys_vals = Varints{message.get_view()};
        break;
      default:
        message.skip();
    }
  }
  // The running sums start at 0 in each DenseNodes message, so deltas never carry over from one
  // group to the next.
  std::int64_t id = 0;
  std::int64_t lat = 0;
  std::int64_t lon = 0;
  while (!ids.empty()) {
    // Fewer lats or lons than IDs fails the block. Lats or lons beyond the last ID are ignored.
    if (lats.empty() || lons.empty()) return false;
    std::int32_t lat_units = 0;
    std::int32_t lon_units = 0;
    if (!AddDelta(id, protozero::decode_zigzag64(ids.Next())) ||
        !AddDelta(lon, protozero::decode_zigzag64(lons.Next())) ||
        !AddDelta(lat, protozero::decode_zigzag64(lats.Next())) ||
        !Convert(lon, grid.granularity, grid.lon_offset, lon_units) ||
        !Convert(lat, grid.granularity, grid.lat_offset, lat_units) ||
        !InRange(lat_units, lon_units)) {
      return false;
    }
    block.ids.push_back(id);
    block.lats.push_back(lat_units);
    block.lons.push_back(lon_units);
    // Tags are read last, so that each node's tags_end entry lines up with its ID, lat and lon.
    if (!ReadNodeTags(keys_vals, block)) return false;
  }
  return true;
}

// One way: its ID, node IDs and tags (keys and values paired until either list ends).
bool ReadWay(protozero::data_view data, DirectBlock& block) {
  // Unlike a dense node, a way's ID is stored whole. Only its refs are delta-coded, and its tags
  // come as separate key and value lists read in parallel.
  std::int64_t id = 0;
  Varints keys;
  Varints values;
  Varints refs;
  protozero::pbf_message<FileFormat::Way> message{data};
  while (message.next()) {
    switch (message.tag_and_type()) {
      case tag_and_type(FileFormat::Way::required_int64_id, pbf_wire_type::varint):
        id = message.get_int64();
        break;
      case tag_and_type(FileFormat::Way::packed_uint32_keys, pbf_wire_type::length_delimited):
        keys = Varints{message.get_view()};
        break;
      case tag_and_type(FileFormat::Way::packed_uint32_vals, pbf_wire_type::length_delimited):
        values = Varints{message.get_view()};
        break;
      case tag_and_type(FileFormat::Way::packed_sint64_refs, pbf_wire_type::length_delimited):
        refs = Varints{message.get_view()};
        break;
      case tag_and_type(FileFormat::Way::packed_sint64_lat, pbf_wire_type::length_delimited):
      case tag_and_type(FileFormat::Way::packed_sint64_lon, pbf_wire_type::length_delimited):
        return false;  // locations on ways
      default:
        message.skip();
    }
  }
  // The ID is pushed before the refs are decoded. If a later step fails, the whole block is
  // unusable, so the half-built entry is never read.
  block.ids.push_back(id);
  std::int64_t ref = 0;
  // The ref sum starts at 0 for each way: the deltas 10, +2, -5 give the node IDs 10, 12, 7.
  while (!refs.empty()) {
    if (!AddDelta(ref, protozero::decode_zigzag64(refs.Next()))) return false;
    block.refs.push_back(ref);
  }
  block.refs_end.push_back(static_cast<std::uint32_t>(block.refs.size()));
  while (!keys.empty() && !values.empty()) {
    OsmTag tag;
    // Each varint is cut to its low 32 bits, as the fields are uint32. Unlike in dense nodes,
    // index 0 is a valid key here.
    const std::uint64_t key = static_cast<std::uint32_t>(keys.Next());
    const std::uint64_t value = static_cast<std::uint32_t>(values.Next());
    if (!TagText(block, key, tag.key) || !TagText(block, value, tag.value)) return false;
    block.tags.push_back(tag);
  }
  block.tags_end.push_back(static_cast<std::uint32_t>(block.tags.size()));
  return true;
}

// clear() keeps each vector's capacity, so a DirectBlock reused for block after block need not
// reallocate.
void Clear(DirectBlock& block) {
  block.strings.clear();
  block.ids.clear();
  block.lats.clear();
  block.lons.clear();
  block.refs_end.clear();
  block.refs.clear();
  block.tags_end.clear();
  block.tags.clear();
}

}  // namespace

// The `nodes` and `ways` flags span all groups, so a block that mixes dense nodes and ways fails
// at whichever comes second. A block with no objects decodes as an empty node block.
bool DecodeDirectBlock(std::string_view content, DirectBlock& block) {
  Clear(block);
  bool nodes = false;
  bool ways = false;
  try {
    Grid grid;
    const protozero::data_view data{content.data(), content.size()};
    if (!ReadMetadata(data, block, grid)) return false;
    protozero::pbf_message<FileFormat::PrimitiveBlock> message{data};
    while (message.next(FileFormat::PrimitiveBlock::repeated_PrimitiveGroup_primitivegroup,
                        pbf_wire_type::length_delimited)) {
      protozero::pbf_message<FileFormat::PrimitiveGroup> group = message.get_message();
      while (group.next()) {
        switch (group.tag_and_type()) {
          case tag_and_type(FileFormat::PrimitiveGroup::optional_DenseNodes_dense,
                            pbf_wire_type::length_delimited):
            nodes = true;
            // Dense fields, whether in one group or in several, all append to the same vectors.
            if (ways || !ReadDenseNodes(group.get_view(), grid, block)) return false;
            break;
          case tag_and_type(FileFormat::PrimitiveGroup::repeated_Way_ways,
                            pbf_wire_type::length_delimited):
            ways = true;
            if (nodes || !ReadWay(group.get_view(), block)) return false;
            break;
          case tag_and_type(FileFormat::PrimitiveGroup::repeated_Node_nodes,
                            pbf_wire_type::length_delimited):
          case tag_and_type(FileFormat::PrimitiveGroup::repeated_Relation_relations,
                            pbf_wire_type::length_delimited):
            return false;
          default:
            group.skip();
        }
      }
    }
  } catch (const std::exception&) {
    return false;  // malformed: libosmium's decoder says how
  }
  block.type = ways ? OsmType::Way : OsmType::Node;
  return true;
}

// tags_end and refs_end are cumulative, so an object's range starts where the previous object's
// ends. With tags_end {2, 2, 5}, object 1 has no tags and object 2 has tags 2 to 4. The index is
// not checked and must be below ids.size(). The spans point into the block's vectors and are only
// valid while those vectors stay unchanged.
OsmObject DirectObject(const DirectBlock& block, std::size_t index) {
  const std::uint32_t tags_begin = index == 0 ? 0 : block.tags_end[index - 1];
  OsmObject object;
  object.type = block.type;
  object.id = block.ids[index];
  object.tags =
      std::span<const OsmTag>(block.tags).subspan(tags_begin, block.tags_end[index] - tags_begin);
  if (block.type == OsmType::Node) {
    object.lat = block.lats[index];
    object.lon = block.lons[index];
  } else {
    const std::uint32_t refs_begin = index == 0 ? 0 : block.refs_end[index - 1];
    object.refs = std::span<const std::int64_t>(block.refs)
                      .subspan(refs_begin, block.refs_end[index] - refs_begin);
  }
  return object;
}

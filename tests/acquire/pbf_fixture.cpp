// A minimal PBF writer: plain nodes (not dense), ways and relations, one primitive group per
// run of one type, blobs stored raw.
#include "pbf_fixture.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <protozero/pbf_writer.hpp>
#include <sstream>
#include <utility>

namespace {

// One parsed fixture line. type is 'n', 'w' or 'r'. lat and lon are filled only for nodes and refs
// only for ways. members and roles are filled only for relations, as parallel lists where
// members[i] goes with roles[i].
struct Object {
  char type = 'n';
  std::int64_t id = 0;
  std::int64_t lat = 0, lon = 0;  // 1e-7 degrees
  std::vector<std::int64_t> refs;
  std::vector<std::pair<char, std::int64_t>> members;
  std::vector<std::string> roles;
  std::vector<std::pair<std::string, std::string>> tags;
};

// The text is parsed as a double and rounded to the nearest 1e-7 degree, so "47.1" gives
// 471000000. This unit matches the PBF default granularity of 100 nanodegrees, which is why the
// block never writes a granularity.
std::int64_t Degrees(const std::string& text) {
  return std::llround(std::stod(text) * 1e7);
}

// The first word gives the type (its first character) and the ID (the rest), so "w20" gives 'w'
// and 20. A node then reads two coordinate words, while a way or relation reads one comma list.
// Every word after that is a tag, split at its first '='.
Object ParseObject(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  Object object;
  object.type = word[0];
  object.id = std::stoll(word.substr(1));
  if (object.type == 'n') {
    std::string lat;
    std::string lon;
    words >> lat >> lon;
    object.lat = Degrees(lat);
    object.lon = Degrees(lon);
  } else {
    std::string list;
    words >> list;
    std::istringstream items(list);
    for (std::string item; std::getline(items, item, ',');) {
      // "-" is the placeholder for an empty list, so a relation without members still has a list
      // word before its tags, and the placeholder adds nothing.
      if (item == "-") continue;
      if (object.type == 'w') {
        object.refs.push_back(std::stoll(item));
      } else {
        // For "n5@device", at is 2, so the ID is substr(1, 1) = "5" and the role is "device". For
        // "r33@", the role is empty.
        const std::size_t at = item.find('@');
        object.members.emplace_back(item[0], std::stoll(item.substr(1, at - 1)));
        object.roles.push_back(item.substr(at + 1));
      }
    }
  }
  while (words >> word) {
    const std::size_t equals = word.find('=');
    object.tags.emplace_back(word.substr(0, equals), word.substr(equals + 1));
  }
  return object;
}

// The string table of one block. Index 0 is reserved for the empty string. Other entries are
// numbered in order of first use, so repeated keys, values and roles share one index: the first
// Of("highway") returns 1, and a later call returns 1 again.
struct Strings {
  std::map<std::string, std::uint32_t> index{{"", 0}};
  std::vector<std::string> table{""};
  std::uint32_t Of(const std::string& text) {
    // emplace never overwrites, so a known string keeps its old index and the table grows only for
    // new strings. This keeps table[i] equal to the string whose index is i.
    const auto [found, added] = index.emplace(text, static_cast<std::uint32_t>(table.size()));
    if (added) table.push_back(text);
    return found->second;
  }
};

// Keys and values go out as two packed lists of string-table indices, fields 2 and 3. Both are
// built in the same loop, so keys[i] pairs with values[i].
void AddTags(protozero::pbf_writer& element, Strings& strings, const Object& object) {
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> values;
  for (const auto& [key, value] : object.tags) {
    keys.push_back(strings.Of(key));
    values.push_back(strings.Of(value));
  }
  element.add_packed_uint32(2, keys.begin(), keys.end());
  element.add_packed_uint32(3, values.begin(), values.end());
}

// Node IDs are written zigzag-encoded (sint64) and way and relation IDs as plain int64, following
// the PBF schema. Every element's string indices come from the shared table passed in.
std::string Element(Strings& strings, const Object& object) {
  std::string bytes;
  protozero::pbf_writer element{bytes};
  if (object.type == 'n') {
    element.add_sint64(1, object.id);
  } else {
    element.add_int64(1, object.id);
  }
  AddTags(element, strings, object);
  if (object.type == 'n') {
    element.add_sint64(8, object.lat);
    element.add_sint64(9, object.lon);
  } else if (object.type == 'w') {
    std::vector<std::int64_t> deltas;
    std::int64_t last = 0;
    // std::exchange returns the previous ref and stores the current one, so each entry is the
    // difference from the previous ref, starting from 0. For example, 1,2,3,4 becomes 1,1,1,1 and
    // 13,1 becomes 13,-12.
    for (const std::int64_t ref : object.refs) deltas.push_back(ref - std::exchange(last, ref));
    element.add_packed_sint64(8, deltas.begin(), deltas.end());
  } else {
    std::vector<std::int32_t> roles;
    std::vector<std::int64_t> deltas;
    std::vector<std::int32_t> types;
    std::int64_t last = 0;
    // Roles (field 8), delta-coded member IDs (field 9) and member types (field 10) stay parallel.
    // For "n5@device,w21@section,r33@" the deltas are 5,16,12 and the types are 0,1,2.
    for (std::size_t i = 0; i < object.members.size(); ++i) {
      roles.push_back(static_cast<std::int32_t>(strings.Of(object.roles[i])));
      deltas.push_back(object.members[i].second - std::exchange(last, object.members[i].second));
      const char type = object.members[i].first;
      // Any member type other than 'n' or 'w' is written as a relation (2).
      types.push_back(type == 'n' ? 0 : type == 'w' ? 1 : 2);
    }
    element.add_packed_int32(8, roles.begin(), roles.end());
    element.add_packed_sint64(9, deltas.begin(), deltas.end());
    element.add_packed_int32(10, types.begin(), types.end());
  }
  return bytes;
}

// Each non-blank line is parsed, and consecutive objects of one type share a primitive group, so
// an n, w, n sequence yields three groups in input order. All elements are encoded before the
// string table is written because encoding is what fills the table. An empty text gives a block
// holding only the table with "".
std::string PrimitiveBlock(const std::string& text) {
  Strings strings;
  std::vector<std::pair<char, std::vector<std::string>>> groups;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // find_first_not_of returns npos for an empty line too, so empty lines and lines of only
    // spaces are both skipped.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const Object object = ParseObject(line);
    if (groups.empty() || groups.back().first != object.type) groups.push_back({object.type, {}});
    groups.back().second.push_back(Element(strings, object));
  }
  std::string bytes;
  protozero::pbf_writer block{bytes};
  {
    // The inner scope ends this nested writer before the groups are added, because protozero needs
    // a submessage writer closed before its parent is written to again.
    protozero::pbf_writer table{block, 1};
    for (const std::string& text_entry : strings.table) table.add_bytes(1, text_entry);
  }
  for (const auto& [type, elements] : groups) {
    protozero::pbf_writer group{block, 2};
    // Field 1 holds plain nodes, 3 ways and 4 relations. Field 2 (dense nodes) is never written.
    const protozero::pbf_tag_type field = type == 'n' ? 1 : type == 'w' ? 3 : 4;
    for (const std::string& element : elements) group.add_message(field, element);
  }
  return bytes;
}

// The required feature goes in field 4, the sorting claim goes in optional-feature field 5 only
// when claim_sorted is set, and the writing program's name goes in field 16.
std::string HeaderBlock(bool claim_sorted) {
  std::string bytes;
  protozero::pbf_writer header{bytes};
  header.add_string(4, "OsmSchema-V0.6");
  if (claim_sorted) header.add_string(5, "Sort.Type_then_ID");
  header.add_string(16, "test");
  return bytes;
}

// The frame is a 4-byte big-endian length of the BlobHeader, then the BlobHeader (type and the
// blob's size), then the blob. A 20-byte header gives the prefix 00 00 00 14.
void WriteFramedBlob(std::ofstream& out, const std::string& type, const std::string& blob) {
  std::string header;
  {
    // The scope closes the writer before header.size() is read.
    protozero::pbf_writer writer{header};
    writer.add_string(1, type);
    writer.add_int32(3, static_cast<std::int32_t>(blob.size()));
  }
  const auto size = static_cast<std::uint32_t>(header.size());
  const char prefix[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
  out.write(prefix, 4);
  out << header << blob;
}

// The data is stored uncompressed in the raw field (1), with raw_size (2) equal to its length.
void WriteBlob(std::ofstream& out, const std::string& type, const std::string& data) {
  std::string blob;
  {
    protozero::pbf_writer writer{blob};
    writer.add_bytes(1, data);
    writer.add_int32(2, static_cast<std::int32_t>(data.size()));
  }
  WriteFramedBlob(out, type, blob);
}

}  // namespace

// A header blob is written first, then one OSMData blob per text in the given order. An empty text
// still produces its own blob.
void WritePbfFixture(const std::string& path, const std::vector<std::string>& blocks,
                     bool claim_sorted) {
  std::ofstream out(path, std::ios::binary);
  WriteBlob(out, "OSMHeader", HeaderBlock(claim_sorted));
  for (const std::string& block : blocks) WriteBlob(out, "OSMData", PrimitiveBlock(block));
}

std::string PrimitiveBlockBytes(const std::string& text) {
  return PrimitiveBlock(text);
}

// The header always claims sorting here, and each blob is framed exactly as given.
void WritePbfBlobs(const std::string& path, const std::vector<std::string>& blobs) {
  std::ofstream out(path, std::ios::binary);
  WriteBlob(out, "OSMHeader", HeaderBlock(true));
  for (const std::string& blob : blobs) WriteFramedBlob(out, "OSMData", blob);
}

// The line holds the type name, ID, lat and lon, then each tag as " [k=v]", each way node as "
// n<id>" and each member as " <type><id>@<role>". That fixed order lets two reads be compared as
// text.
void DescribeOsmObject(const OsmObject& object, std::string& out) {
  out += std::string(OsmTypeName(object.type)) + ' ' + std::to_string(object.id) + ' ' +
         std::to_string(object.lat) + ' ' + std::to_string(object.lon);
  for (const OsmTag& tag : object.tags) {
    out.append(" [").append(tag.key).append("=").append(tag.value).append("]");
  }
  for (const std::int64_t ref : object.refs) out += " n" + std::to_string(ref);
  for (const OsmMember& member : object.members) {
    out.append(" ").append(OsmTypeName(member.type)).append(std::to_string(member.ref));
    out.append("@").append(member.role);
  }
  out += '\n';
}

// The OSM XML line forms that the import reads line by line: the values it needs stand at
// fixed quoted-field positions (id, lat, lon first and in that order; member type, ref and
// role in that order), and no attribute value ever holds a line end.
#include <array>
#include <charconv>
#include <cstdlib>

#include "platform/osm.h"

namespace {

// Marks the bytes written as character references: 0x01–0x1F, 0x7F and the five XML specials. Tab,
// newline and carriage return are among them, so no attribute value holds a line end. Bytes 0x80
// and above pass unchanged, which keeps UTF-8 sequences as they are.
constexpr std::array<bool, 256> MakeEscapeTable() {
  std::array<bool, 256> table{};
  for (int c = 0x01; c <= 0x1F; ++c) table[c] = true;
  table[0x7F] = true;
  for (unsigned char c : {'&', '<', '>', '"', '\''}) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kNeedsEscape = MakeEscapeTable();

void AppendTags(std::string& out, std::span<const OsmTag> tags) {
  for (const OsmTag& tag : tags) {
    out += "\t\t<tag k=\"";
    AppendXmlEscaped(out, tag.key);
    out += "\" v=\"";
    AppendXmlEscaped(out, tag.value);
    out += "\"/>\n";
  }
}

}  // namespace

// 24 chars hold any int64, whose longest form is 20 characters with the sign.
void AppendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string_view OsmTypeName(OsmType type) {
  switch (type) {
    case OsmType::Node:
      return "node";
    case OsmType::Way:
      return "way";
    case OsmType::Relation:
      return "relation";
  }
  // Reached only for a value outside the three enumerators.
  return "node";
}

// Runs of plain bytes are copied in one append each, and each marked byte becomes a decimal
// reference: '&' (38) gives "&#38;" and a newline gives "&#10;".
void AppendXmlEscaped(std::string& out, std::string_view text) {
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kNeedsEscape[c]) continue;
    out.append(text.substr(plain_from, i - plain_from));
    out += "&#";
    AppendInteger(out, c);
    out += ';';
    plain_from = i + 1;
  }
  out.append(text.substr(plain_from));
}

void AppendCoordinate(std::string& out, std::int32_t value) {
  // Widened to int64 so that negating the int32 minimum cannot overflow.
  std::int64_t magnitude = value;
  if (magnitude < 0) {
    out += '-';
    magnitude = -magnitude;
  }
  AppendInteger(out, magnitude / 10'000'000);
  char decimals[8] = {'.', '0', '0', '0', '0', '0', '0', '0'};
  std::int64_t fraction = magnitude % 10'000'000;
  // Fills the seven decimal places from the last one backwards.
  for (int i = 7; i >= 1; --i, fraction /= 10) decimals[i] = static_cast<char>('0' + fraction % 10);
  int length = 8;
  while (length > 2 && decimals[length - 1] == '0') --length;
  out.append(decimals, static_cast<std::size_t>(length));
}

void AppendOsmXmlHeader(std::string& out, const std::optional<OsmBounds>& bounds) {
  out += "<?xml version='1.0' encoding='UTF-8'?>\n";
  out += "<osm version=\"0.6\" generator=\"osm2glidewarden\">\n";
  // The bounds line is written only when bounds are given.
  if (!bounds) return;
  out += "\t<bounds minlat=\"";
  AppendCoordinate(out, bounds->min_lat);
  out += "\" minlon=\"";
  AppendCoordinate(out, bounds->min_lon);
  out += "\" maxlat=\"";
  AppendCoordinate(out, bounds->max_lat);
  out += "\" maxlon=\"";
  AppendCoordinate(out, bounds->max_lon);
  out += "\"/>\n";
}

void AppendOsmXmlFooter(std::string& out) {
  out += "</osm>\n";
}

void AppendNodeXml(std::string& out, std::int64_t id, std::int32_t lat, std::int32_t lon,
                   std::span<const OsmTag> tags) {
  out += "\t<node id=\"";
  AppendInteger(out, id);
  out += "\" lat=\"";
  AppendCoordinate(out, lat);
  out += "\" lon=\"";
  AppendCoordinate(out, lon);
  // A node without tags is written as one self-closing line; otherwise it gets an opening line,
  // the tag lines and a closing line.
  if (tags.empty()) {
    out += "\"/>\n";
    return;
  }
  out += "\">\n";
  AppendTags(out, tags);
  out += "\t</node>\n";
}

// Ways and relations always get their closing line, also when empty: the import collects an
// element's lines up to it.
void AppendWayXml(std::string& out, std::int64_t id, std::span<const std::int64_t> refs,
                  std::span<const OsmTag> tags) {
  out += "\t<way id=\"";
  AppendInteger(out, id);
  out += "\">\n";
  // The nd lines come before the tags.
  for (const std::int64_t ref : refs) {
    out += "\t\t<nd ref=\"";
    AppendInteger(out, ref);
    out += "\"/>\n";
  }
  AppendTags(out, tags);
  out += "\t</way>\n";
}

void AppendRelationXml(std::string& out, std::int64_t id, std::span<const OsmMember> members,
                       std::span<const OsmTag> tags) {
  out += "\t<relation id=\"";
  AppendInteger(out, id);
  out += "\">\n";
  for (const OsmMember& member : members) {
    out += "\t\t<member type=\"";
    // Type names come from OsmTypeName's fixed words and need no escaping; the role is free text
    // and is escaped.
    out += OsmTypeName(member.type);
    out += "\" ref=\"";
    AppendInteger(out, member.ref);
    out += "\" role=\"";
    AppendXmlEscaped(out, member.role);
    out += "\"/>\n";
  }
  AppendTags(out, tags);
  out += "\t</relation>\n";
}

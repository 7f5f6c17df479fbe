// OsmChange files: gzip through zlib, the XML through expat, and the writer of the same form.
// A change file is small beside an extract and read whole, so the document is parsed from
// memory. No exception may unwind through expat's C frames: the callbacks note the first
// problem, stop the parser, and the parse reports it once XML_Parse has returned.
#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "platform/osm.h"

namespace {

// ---- gzip ----

struct Inflater {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its own allocators, as
  // inflateInit2 expects.
  z_stream stream{};
  // Set only after inflateInit2 succeeds, so the destructor calls inflateEnd only on a stream that
  // was initialised.
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&stream);
  }
};

// ---- the XML ----

enum class Block { None, Create, Modify, Delete };

// The state the expat callbacks share through the parser's user data. depth counts the elements
// open so far: the root is at 1, the blocks at 2 and the objects at 3. object_depth is the depth
// of the object whose direct children are being read. error holds the first cause found.
struct ChangeParse {
  XML_Parser parser = nullptr;
  std::vector<OsmChangedObject>* objects = nullptr;
  int depth = 0;
  bool root_seen = false;
  Block block = Block::None;
  bool in_object = false;
  int object_depth = 0;
  std::string error;
};

// expat passes the attributes as a null-terminated array of name and value pairs. The value of the
// first matching name is returned, or nullptr when the name is absent.
const char* Attribute(const XML_Char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  }
  return nullptr;
}

// A whole number; nothing for an absent attribute or one that is not a number.
std::optional<std::int64_t> NumberAttribute(const XML_Char** attributes, const char* name) {
  const char* text = Attribute(attributes, name);
  if (text == nullptr) return std::nullopt;
  const std::size_t length = std::strlen(text);
  std::int64_t value = 0;
  // from_chars accepts no leading '+' or space, and the end check rejects trailing text. So "12a"
  // gives nothing, and a value past int64 fails as out of range.
  const auto [end, error] = std::from_chars(text, text + length, value);
  if (error != std::errc() || end != text + length) return std::nullopt;
  return value;
}

void Fail(ChangeParse& parse, const std::string& cause) {
  // Only the first cause is kept. A later Fail, from the same callback or one still delivered,
  // changes nothing.
  if (!parse.error.empty()) return;
  parse.error = "line " + std::to_string(XML_GetCurrentLineNumber(parse.parser)) + ": " + cause;
  // XML_FALSE makes the stop final, so XML_Parse returns an error once the current callback is
  // done.
  XML_StopParser(parse.parser, XML_FALSE);
}

std::optional<OsmType> TypeNamed(const char* name) {
  if (std::strcmp(name, "node") == 0) return OsmType::Node;
  if (std::strcmp(name, "way") == 0) return OsmType::Way;
  if (std::strcmp(name, "relation") == 0) return OsmType::Relation;
  return std::nullopt;
}

void StartObject(ChangeParse& parse, OsmType type, const XML_Char** attributes) {
  if (parse.block == Block::None)
    return Fail(parse, "an object outside <create>, <modify> or <delete>");
  OsmChangedObject object;
  object.type = type;
  const std::optional<std::int64_t> id = NumberAttribute(attributes, "id");
  const std::optional<std::int64_t> version = NumberAttribute(attributes, "version");
  // A missing, zero or negative id fails before the version is looked at. That is why *id can be
  // used in the version message below.
  if (!id || *id <= 0) return Fail(parse, std::string(OsmTypeName(type)) + " without a valid id");
  if (!version || *version <= 0) {
    return Fail(parse, std::string(OsmTypeName(type)) + " " + std::to_string(*id) +
                           " without a valid version");
  }
  object.id = *id;
  object.version = *version;
  // An object under <delete> needs only an id and a version. Only a node under <create> or
  // <modify> must carry a location.
  object.deleted = parse.block == Block::Delete;
  if (type == OsmType::Node && !object.deleted) {
    const char* lat = Attribute(attributes, "lat");
    const char* lon = Attribute(attributes, "lon");
    const std::optional<std::int32_t> y = lat == nullptr ? std::nullopt : ParseCoordinate(lat);
    const std::optional<std::int32_t> x = lon == nullptr ? std::nullopt : ParseCoordinate(lon);
    // lat gives y and lon gives x. Both must parse and lie within these bounds, or the whole parse
    // fails.
    if (!y || !x || *y < -900000000 || *y > 900000000 || *x < -1800000000 || *x > 1800000000) {
      return Fail(parse, "node " + std::to_string(*id) + " without a valid location");
    }
    object.lat = *y;
    object.lon = *x;
  }
  // The object goes in before its children are seen, so ReadChild appends to objects->back(). It
  // is also kept if a later child fails.
  parse.objects->push_back(std::move(object));
  parse.in_object = true;
  // This is always 3, as StartObject is only called at depth 3.
  parse.object_depth = parse.depth;
}

// A tag, a way's node or a relation's member of the object being read; other children are
// passed over.
void ReadChild(ChangeParse& parse, const XML_Char* name, const XML_Char** attributes) {
  // back() exists here, because in_object is set only after a push_back.
  OsmChangedObject& object = parse.objects->back();
  if (std::strcmp(name, "tag") == 0) {
    const char* key = Attribute(attributes, "k");
    const char* value = Attribute(attributes, "v");
    if (key == nullptr || value == nullptr) return Fail(parse, "a tag without k or v");
    object.tags.emplace_back(key, value);
  } else if (std::strcmp(name, "nd") == 0 && object.type == OsmType::Way) {
    const std::optional<std::int64_t> ref = NumberAttribute(attributes, "ref");
    if (!ref) return Fail(parse, "an nd without a valid ref");
    object.refs.push_back(*ref);
  } else if (std::strcmp(name, "member") == 0 && object.type == OsmType::Relation) {
    const char* type = Attribute(attributes, "type");
    const std::optional<OsmType> member_type = type == nullptr ? std::nullopt : TypeNamed(type);
    const std::optional<std::int64_t> ref = NumberAttribute(attributes, "ref");
    const char* role = Attribute(attributes, "role");
    if (!member_type || !ref) return Fail(parse, "a member without a valid type or ref");
    // A member without a role gets an empty role rather than failing.
    object.members.push_back({*member_type, *ref, role == nullptr ? "" : role});
  }
}

void StartElement(ChangeParse& parse, const XML_Char* name, const XML_Char** attributes) {
  // Incremented first, so depth counts this element itself: the root is 1.
  ++parse.depth;
  if (parse.depth == 1) {
    if (std::strcmp(name, "osmChange") != 0) return Fail(parse, "not an OsmChange document");
    parse.root_seen = true;
    return;
  }
  if (parse.in_object) {
    // Only direct children of the object are read. Deeper elements, such as something nested in a
    // tag, are passed over.
    if (parse.depth == parse.object_depth + 1) ReadChild(parse, name, attributes);
    return;
  }
  if (parse.depth == 2) {
    // An unknown element at depth 2 leaves the block at None. An object inside it then fails in
    // StartObject.
    parse.block = std::strcmp(name, "create") == 0   ? Block::Create
                  : std::strcmp(name, "modify") == 0 ? Block::Modify
                  : std::strcmp(name, "delete") == 0 ? Block::Delete
                                                     : Block::None;
    return;
  }
  if (const std::optional<OsmType> type = TypeNamed(name)) {
    // A node, way or relation deeper than 3 and outside an object, as in <create><x><node>, fails.
    // Other elements at depth 3 are ignored.
    if (parse.depth == 3) {
      StartObject(parse, *type, attributes);
    } else {
      Fail(parse, "an object outside <create>, <modify> or <delete>");
    }
  }
}

void EndElement(ChangeParse& parse) {
  // Checked before the decrement, while depth still counts the closing element.
  if (parse.in_object && parse.depth == parse.object_depth) parse.in_object = false;
  // Closing a block element ends its block, so block is None between blocks.
  if (parse.depth == 2) parse.block = Block::None;
  --parse.depth;
}

// Only bad_alloc can come out of StartElement's allocations here. It becomes a parse error,
// because an exception leaving a noexcept function calls std::terminate.
void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) noexcept {
  auto& parse = *static_cast<ChangeParse*>(user);
  try {
    StartElement(parse, name, attributes);
  } catch (const std::bad_alloc&) {
    Fail(parse, "not enough memory");
  }
}

// EndElement only changes counters and flags, so no try is needed.
void OnEnd(void* user, const XML_Char* /*name*/) noexcept {
  EndElement(*static_cast<ChangeParse*>(user));
}

// Frees the parser on every return from ParseOsmChange, the early ones included.
struct ParserHandle {
  XML_Parser parser;
  ~ParserHandle() { XML_ParserFree(parser); }
};

// ---- the writer ----

void AppendObjectXml(std::string& out, const OsmChangedObject& object) {
  // Each object is indented two tabs under its block. Children follow in the order nd refs,
  // members, tags.
  out += "\t\t<";
  out += OsmTypeName(object.type);
  out += " id=\"";
  AppendInteger(out, object.id);
  out += "\" version=\"";
  AppendInteger(out, object.version);
  out += '"';
  // The location is written under the same rule the parser applies: only for nodes that are not
  // deleted.
  if (object.type == OsmType::Node && !object.deleted) {
    out += " lat=\"";
    AppendCoordinate(out, object.lat);
    out += "\" lon=\"";
    AppendCoordinate(out, object.lon);
    out += '"';
  }
  // An object with no tags, refs or members is written as a self-closed element.
  if (object.tags.empty() && object.refs.empty() && object.members.empty()) {
    out += "/>\n";
    return;
  }
  out += ">\n";
  for (const std::int64_t ref : object.refs) {
    out += "\t\t\t<nd ref=\"";
    AppendInteger(out, ref);
    out += "\"/>\n";
  }
  for (const OsmChangedMember& member : object.members) {
    out += "\t\t\t<member type=\"";
    out += OsmTypeName(member.type);
    out += "\" ref=\"";
    AppendInteger(out, member.ref);
    out += "\" role=\"";
    AppendXmlEscaped(out, member.role);
    out += "\"/>\n";
  }
  for (const auto& [key, value] : object.tags) {
    out += "\t\t\t<tag k=\"";
    AppendXmlEscaped(out, key);
    out += "\" v=\"";
    AppendXmlEscaped(out, value);
    out += "\"/>\n";
  }
  out += "\t\t</";
  out += OsmTypeName(object.type);
  out += ">\n";
}

}  // namespace

// Adding 16 to windowBits 15 makes zlib decode gzip framing. The text never grows past limit. For
// example, with a limit of 100 and 90 bytes held, a pass that produces 20 more fails before
// appending.
bool GunzipText(std::string_view compressed, std::size_t limit, std::string& text,
                std::string& error) {
  text.clear();
  // Without this check, empty input would be reported as gzip data that ends early.
  if (compressed.empty()) {
    error = "empty, not gzip data";
    return false;
  }
  Inflater inflater;
  if (inflateInit2(&inflater.stream, 15 + 16) != Z_OK) {
    error = "not enough memory";
    return false;
  }
  inflater.open = true;
  z_stream& stream = inflater.stream;
  // zlib counts in uInt: the input goes in pieces that fit.
  std::size_t consumed = 0;
  char buffer[1 << 16];
  for (;;) {
    if (stream.avail_in == 0 && consumed < compressed.size()) {
      // For example, 3 GiB of input goes to zlib as three 1 GiB pieces. The next piece is given
      // only once zlib has used up the last one.
      const std::size_t piece = std::min<std::size_t>(compressed.size() - consumed, 1U << 30);
      stream.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data() + consumed));  // NOLINT
      stream.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    // Each pass gives zlib the whole buffer again. Whatever it produced is appended before the
    // next pass.
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    if (text.size() + produced > limit) {
      error = "larger than " + std::to_string(limit) + " bytes when unpacked";
      return false;
    }
    text.append(buffer, produced);
    if (status == Z_STREAM_END) {
      // Another member may follow, as gzip allows; nothing else may.
      if (stream.avail_in == 0 && consumed == compressed.size()) return true;
      // After the reset, trailing bytes that are not gzip fail in inflate with a data error. That
      // breaks to the "damaged" message below.
      if (inflateReset(&stream) != Z_OK) break;
      continue;
    }
    if (status == Z_OK) continue;
    // Z_BUF_ERROR means inflate could make no progress. With all input consumed, the stream is cut
    // short.
    if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == compressed.size()) {
      error = "the gzip data ends early (is the file complete?)";
      return false;
    }
    // Any other status, such as a data or memory error, is reported with zlib's own message when
    // it gives one.
    break;
  }
  error = std::string("damaged gzip data (") + (stream.msg != nullptr ? stream.msg : "error") + ")";
  return false;
}

// Objects are appended to `objects`, which is not cleared first. After a failure, the objects read
// before the error stay in it.
bool ParseOsmChange(std::string_view xml, std::vector<OsmChangedObject>& objects,
                    std::string& error) {
  // The encoding given here overrides any encoding declared in the document.
  ParserHandle handle{XML_ParserCreate("UTF-8")};
  if (handle.parser == nullptr) {
    error = "not enough memory";
    return false;
  }
  ChangeParse parse;
  parse.parser = handle.parser;
  parse.objects = &objects;
  XML_SetUserData(handle.parser, &parse);
  XML_SetElementHandler(handle.parser, OnStart, OnEnd);
  // expat takes an int length: a larger document goes in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  bool parsed = true;
  for (std::size_t at = 0; parsed;) {
    // Each piece holds at most 1 << 30 bytes, so its length fits an int. Empty XML still makes one
    // call, of length 0, flagged as last.
    const std::size_t piece = std::min(kPiece, xml.size() - at);
    const bool last = at + piece == xml.size();
    parsed = XML_Parse(handle.parser, xml.data() + at, static_cast<int>(piece),
                       last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    at += piece;
    if (last) break;
  }
  // A cause noted by Fail comes first. Stopping the parser also makes XML_Parse fail, and this
  // message carries the real reason.
  if (!parse.error.empty()) {
    error = parse.error;
    return false;
  }
  if (!parsed) {
    error = "line " + std::to_string(XML_GetCurrentLineNumber(handle.parser)) + ": " +
            XML_ErrorString(XML_GetErrorCode(handle.parser));
    return false;
  }
  if (!parse.root_seen) {
    error = "not an OsmChange document";
    return false;
  }
  return true;
}

void AppendOsmChangeXml(std::string& out, std::span<const OsmChangedObject> objects) {
  // Only <modify> and <delete> blocks are written, so a created object is written under <modify>.
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<osmChange version=\"0.6\">\n";
  bool open = false;
  bool open_deleted = false;
  for (const OsmChangedObject& object : objects) {
    // A new block opens each time the deleted flag changes. For example, modified, deleted,
    // modified gives three blocks. An empty span gives just the root element.
    if (!open || open_deleted != object.deleted) {
      if (open) out += open_deleted ? "\t</delete>\n" : "\t</modify>\n";
      out += object.deleted ? "\t<delete>\n" : "\t<modify>\n";
      open = true;
      open_deleted = object.deleted;
    }
    AppendObjectXml(out, object);
  }
  if (open) out += open_deleted ? "\t</delete>\n" : "\t</modify>\n";
  out += "</osmChange>\n";
}

// The caller's tags and members are cleared and refilled on each call, and the result is given
// them. The version and the deleted flag are not carried over.
OsmObject ViewOfChangedObject(const OsmChangedObject& changed, std::vector<OsmTag>& tags,
                              std::vector<OsmMember>& members) {
  tags.clear();
  for (const auto& [key, value] : changed.tags) tags.push_back({key, value});
  members.clear();
  for (const OsmChangedMember& member : changed.members) {
    members.push_back({member.type, member.ref, member.role});
  }
  OsmObject object;
  object.type = changed.type;
  object.id = changed.id;
  object.lat = changed.lat;
  object.lon = changed.lon;
  object.tags = tags;
  object.refs = changed.refs;
  object.members = members;
  return object;
}

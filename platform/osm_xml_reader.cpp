// Reads OSM XML with expat. Our own code takes the coordinate texts, so that decimals beyond
// the seventh are cut (as osmfilter cuts them) instead of rounded. No exception may unwind
// through expat's C frames: the callbacks catch whatever the handler or our own code throws,
// stop the parser, and the read reports it (or rethrows it) once XML_ParseBuffer has returned.
#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "platform/files.h"
#include "platform/osm.h"

namespace {

// Each pass of the read loop asks expat for a buffer of this many bytes (1 MiB) and reads up to
// that much of the file into it.
constexpr int kChunkSize = 1 << 20;

// Offsets into ObjectText::text; views are made only when the object is complete, because
// the text may move while it grows.
struct TextSpan {
  // The offset and length are bytes in XmlReadState::text, narrowed from size_t in Keep.
  std::uint32_t at = 0, length = 0;
};
struct TagSpan {
  TextSpan key, value;
};
// Only the role is text, so only the role goes through a span; the type and ref are stored as they
// are.
struct MemberSpan {
  OsmType type = OsmType::Node;
  std::int64_t ref = 0;
  TextSpan role;
};

// One is made per read and handed to expat as user data, so both callbacks reach it. The
// per-object vectors and text are cleared, not freed, between objects, so their capacity is
// reused.
struct XmlReadState {
  std::string path;
  OsmTypes types;
  const OsmObjectHandler* handle = nullptr;
  XML_Parser parser = nullptr;

  // OnStart raises depth before it dispatches and OnEnd lowers it afterwards. The root is
  // therefore at 1, node/way/relation/bounds at 2, and tag/nd/member children at 3.
  int depth = 0;
  bool in_object = false;  // between the start and end of a wanted node, way or relation
  OsmObject object;
  std::string text;
  std::vector<TagSpan> tag_spans;
  std::vector<MemberSpan> member_spans;
  std::vector<std::int64_t> refs;
  // Rebuilt in DeliverObject as views into text; StartObject clears text for the next wanted
  // object.
  std::vector<OsmTag> tags;
  std::vector<OsmMember> members;

  OsmReadResult result;
  std::exception_ptr exception;  // thrown inside a callback, to be dealt with after the parse
};

// Set through SetOsmXmlObjectHook. It is a single file-scope value, so it applies to every read.
// When set, it sees each delivered object just before the handler does.
std::function<void(const OsmObject&)> object_hook;

// expat passes the attributes as a null-terminated array of alternating names and values. The
// value of the first name that matches is returned, or nullptr if none does.
const char* Attribute(const XML_Char** attributes, const char* name) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
  }
  return nullptr;
}

// The whole text must be a base-10 int64. For example, "12a" stops at 'a' and "" stops at the
// start, and both give nullopt, as do null and out-of-range text. from_chars takes no leading '+'.
std::optional<std::int64_t> ParseInteger(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || ptr == text) return std::nullopt;
  return value;
}

// Only the first error is kept, prefixed with the path and expat's current line. Stopping
// non-resumably makes XML_ParseBuffer return XML_STATUS_ERROR, and the read loop then keeps this
// message rather than expat's.
void Fail(XmlReadState& state, std::string_view what) {
  if (!state.result.error.empty()) return;
  state.result.error = state.path + ": line " +
                       std::to_string(XML_GetCurrentLineNumber(state.parser)) + ": " +
                       std::string(what);
  XML_StopParser(state.parser, XML_FALSE);
}

// Appending can reallocate text, so the caller gets a position rather than a view. For example,
// after "highway" is kept as {0,7}, keeping "primary" gives {7,7}.
TextSpan Keep(XmlReadState& state, const char* value) {
  const std::size_t length = std::strlen(value);
  TextSpan span{static_cast<std::uint32_t>(state.text.size()), static_cast<std::uint32_t>(length)};
  state.text.append(value, length);
  return span;
}

std::string_view View(const XmlReadState& state, TextSpan span) {
  return std::string_view(state.text).substr(span.at, span.length);
}

// Editors keep deleted objects in the file until they are uploaded.
bool IsDeleted(const XML_Char** attributes) {
  const char* action = Attribute(attributes, "action");
  const char* visible = Attribute(attributes, "visible");
  return (action != nullptr && std::strcmp(action, "delete") == 0) ||
         (visible != nullptr && std::strcmp(visible, "false") == 0);
}

// Gives, for example, "way 42" for error messages.
std::string ObjectName(const OsmObject& object) {
  return std::string(OsmTypeName(object.type)) + " " + std::to_string(object.id);
}

// Both axes are in units of 10^-7 degree, so the limits are ±90° and ±180°. For example, lat
// "90.0000001" parses to 900000001, which is above 900000000 and fails. On false the parser is
// already stopped.
bool ReadNodeLocation(XmlReadState& state, const XML_Char** attributes) {
  struct Axis {
    const char* name;
    std::int32_t limit;
    std::int32_t* value;
  };
  for (const Axis axis : {Axis{"lat", 900'000'000, &state.object.lat},
                          Axis{"lon", 1'800'000'000, &state.object.lon}}) {
    const char* text = Attribute(attributes, axis.name);
    if (text == nullptr) {
      Fail(state, ObjectName(state.object) + " has no " + axis.name);
      return false;
    }
    const std::optional<std::int32_t> value = ParseCoordinate(text);
    if (!value || *value < -axis.limit || *value > axis.limit) {
      Fail(state, ObjectName(state.object) + " has an invalid " + axis.name + " \"" + text + "\"");
      return false;
    }
    *axis.value = *value;
  }
  return true;
}

void StartObject(XmlReadState& state, OsmType type, const XML_Char** attributes) {
  // Leaving in_object false makes StartElement ignore this object's children and EndElement ignore
  // its closing tag.
  if (!WantsType(state.types, type) || IsDeleted(attributes)) return;
  const std::optional<std::int64_t> id = ParseInteger(Attribute(attributes, "id"));
  if (!id) return Fail(state, std::string(OsmTypeName(type)) + " without a valid id");
  state.object = OsmObject{};
  state.object.type = type;
  state.object.id = *id;
  // Clearing here rather than after delivery keeps the previous object's views valid until its
  // handler call has returned.
  state.text.clear();
  state.tag_spans.clear();
  state.member_spans.clear();
  state.refs.clear();
  // If the location fails, in_object stays false, so nothing of this node is delivered.
  if (type == OsmType::Node && !ReadNodeLocation(state, attributes)) return;
  state.in_object = true;
}

void ReadBounds(XmlReadState& state, const XML_Char** attributes) {
  // Only the first bounds element counts. The values are not range-checked, unlike node
  // coordinates.
  if (state.result.bounds) return;
  OsmBounds bounds;
  const std::pair<const char*, std::int32_t*> fields[] = {{"minlat", &bounds.min_lat},
                                                          {"minlon", &bounds.min_lon},
                                                          {"maxlat", &bounds.max_lat},
                                                          {"maxlon", &bounds.max_lon}};
  for (const auto& [name, target] : fields) {
    const char* text = Attribute(attributes, name);
    const std::optional<std::int32_t> value = text ? ParseCoordinate(text) : std::nullopt;
    if (!value) return;  // a bounding box is only informative: an unreadable one is left out
    *target = *value;
  }
  state.result.bounds = bounds;
}

// Tags are taken for any object type, nd only inside ways and member only inside relations. Any
// other child is ignored.
void ReadChild(XmlReadState& state, const XML_Char* name, const XML_Char** attributes) {
  const auto fail = [&state](std::string_view problem) {
    Fail(state, std::string(problem) + " of " + ObjectName(state.object));
  };
  if (std::strcmp(name, "tag") == 0) {
    const char* key = Attribute(attributes, "k");
    const char* value = Attribute(attributes, "v");
    if (key == nullptr || value == nullptr) return fail("a tag without k or v");
    const TextSpan key_span = Keep(state, key);
    state.tag_spans.push_back({key_span, Keep(state, value)});
  } else if (std::strcmp(name, "nd") == 0 && state.object.type == OsmType::Way) {
    const std::optional<std::int64_t> ref = ParseInteger(Attribute(attributes, "ref"));
    if (!ref) return fail("an invalid node reference");
    state.refs.push_back(*ref);
  } else if (std::strcmp(name, "member") == 0 && state.object.type == OsmType::Relation) {
    const char* type = Attribute(attributes, "type");
    const std::optional<std::int64_t> ref = ParseInteger(Attribute(attributes, "ref"));
    const char* role = Attribute(attributes, "role");
    MemberSpan member;
    if (type != nullptr && std::strcmp(type, "node") == 0) {
      member.type = OsmType::Node;
    } else if (type != nullptr && std::strcmp(type, "way") == 0) {
      member.type = OsmType::Way;
    } else if (type != nullptr && std::strcmp(type, "relation") == 0) {
      member.type = OsmType::Relation;
    } else {
      // The type is checked before the ref, so a member lacking both is reported for its type.
      return fail("a member without a valid type");
    }
    if (!ref) return fail("a member without a valid ref");
    member.ref = *ref;
    // A member with no role gets an empty role, not an error.
    member.role = Keep(state, role != nullptr ? role : "");
    state.member_spans.push_back(member);
  }
}

// Keeps the exception for the end of the parse and stops the parser at once.
void HoldException(XmlReadState& state) {
  // Once exception is set, OnStart and OnEnd do no more work, so nothing runs after the first
  // throw.
  state.exception = std::current_exception();
  XML_StopParser(state.parser, XML_FALSE);
}

// depth already counts this element. Elements at depth 4 or below, and unknown elements at depth
// 2, fall through every branch and are ignored.
void StartElement(XmlReadState& state, const XML_Char* name, const XML_Char** attributes) {
  if (state.depth == 1) {
    if (std::strcmp(name, "osm") != 0) {
      Fail(state, std::string("not an OSM XML file (its root element is <") + name + ">)");
    }
  } else if (state.depth == 2) {
    if (std::strcmp(name, "node") == 0) {
      StartObject(state, OsmType::Node, attributes);
    } else if (std::strcmp(name, "way") == 0) {
      StartObject(state, OsmType::Way, attributes);
    } else if (std::strcmp(name, "relation") == 0) {
      StartObject(state, OsmType::Relation, attributes);
    } else if (std::strcmp(name, "bounds") == 0) {
      ReadBounds(state, attributes);
    }
  } else if (state.depth == 3 && state.in_object) {
    ReadChild(state, name, attributes);
  }
}

// The views are built only now that text has stopped growing for this object.
void DeliverObject(XmlReadState& state) {
  state.tags.clear();
  for (const TagSpan& span : state.tag_spans) {
    state.tags.push_back({View(state, span.key), View(state, span.value)});
  }
  state.members.clear();
  for (const MemberSpan& span : state.member_spans) {
    state.members.push_back({span.type, span.ref, View(state, span.role)});
  }
  state.object.tags = state.tags;
  state.object.refs = state.refs;
  state.object.members = state.members;
  if (object_hook) object_hook(state.object);
  // If the handler returns false, the read is marked stopped. The resulting XML_STATUS_ERROR is
  // then not turned into an expat error message.
  if (!(*state.handle)(state.object)) {
    state.result.stopped = true;
    XML_StopParser(state.parser, XML_FALSE);
  }
}

void EndElement(XmlReadState& state) {
  if (state.depth == 2 && state.in_object) {
    // in_object is cleared before delivery, so if the hook or the handler throws, the object is
    // not left open.
    state.in_object = false;
    DeliverObject(state);
  }
}

// The two callbacks that expat calls from C.
void OnStart(void* user, const XML_Char* name, const XML_Char** attributes) noexcept {
  auto& state = *static_cast<XmlReadState*>(user);
  // depth rises even when an exception is held, which keeps it paired with the unconditional
  // decrement in OnEnd.
  ++state.depth;
  if (state.exception) return;
  try {
    StartElement(state, name, attributes);
  } catch (...) {
    HoldException(state);
  }
}

void OnEnd(void* user, const XML_Char* /*name*/) noexcept {
  auto& state = *static_cast<XmlReadState*>(user);
  if (!state.exception) {
    try {
      EndElement(state);
    } catch (...) {
      HoldException(state);
    }
  }
  --state.depth;
}

// After the parse: memory that ran out is the read's error, named after the file; any other
// exception goes on to the caller, now that no C frame lies between.
void SettleException(XmlReadState& state) {
  // A bad_alloc becomes the read's error. Any other exception leaves ReadOsmXmlFile here, without
  // reaching the stopped reset at its end.
  try {
    std::rethrow_exception(state.exception);
  } catch (const std::bad_alloc&) {
    state.result.error = state.path + ": not enough memory";
  }
}

// Frees the parser on every return path of the functions that create one.
struct ParserHandle {
  XML_Parser parser;
  ~ParserHandle() { XML_ParserFree(parser); }
};

struct FileHandle {
  int fd;
  // A failed open leaves fd at -1, so nothing is closed then.
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void SetOsmXmlObjectHook(std::function<void(const OsmObject&)> hook) {
  object_hook = std::move(hook);
}

// Returns the value in 10^-7 units, cut toward zero. For example, "12.345678912" gives digits
// "12345678912" (11 digits) and exponent -9, so keep = 11 - 9 + 7 = 9 and the result is 123456789.
std::optional<std::int32_t> ParseCoordinate(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The significant digits and the power of ten of the last one.
  std::string digits;
  std::int64_t exponent = 0;
  bool any_digit = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    any_digit = true;
    // Leading zeros are not stored, but zeros after the first nonzero digit are.
    if (!digits.empty() || text[i] != '0') digits += text[i];
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      any_digit = true;
      if (!digits.empty() || text[i] != '0') digits += text[i];
      // The exponent counts every fraction digit, stored or not: "0.05" gives digits "5" and
      // exponent -2.
      --exponent;
    }
  }
  // A lone sign or a lone "." has no digit and is rejected, while ".5" and "5." are accepted.
  if (!any_digit) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative_exponent = text[i++] == '-';
    std::int64_t written = 0;
    bool exponent_digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      exponent_digit = true;
      // The clamp keeps written from overflowing. Any exponent that large ends in keep <= 0 (zero)
      // or keep > 10 (rejected).
      written = std::min<std::int64_t>(written * 10 + (text[i] - '0'), 100'000);
    }
    if (!exponent_digit) return std::nullopt;
    exponent += negative_exponent ? -written : written;
  }
  if (i != text.size()) return std::nullopt;
  // value × 10^7 = digits × 10^(exponent + 7); whatever falls below 10^0 is cut off.
  const std::int64_t keep = static_cast<std::int64_t>(digits.size()) + exponent + 7;
  // digits is empty for an all-zero text such as "0.000". keep <= 0 means every digit lies below
  // 10^-7: "0.00000005" gives 1 - 8 + 7 = 0.
  if (digits.empty() || keep <= 0) return 0;
  // More than 10 digits cannot fit an int32, whose largest value has 10 digits.
  if (keep > 10) return std::nullopt;
  std::int64_t value = 0;
  for (std::int64_t k = 0; k < keep; ++k) {
    // When keep exceeds the number of digits, zeros are padded on: "1e2" gives digits "1", keep
    // 10, and 1000000000.
    value = value * 10 + (k < static_cast<std::int64_t>(digits.size()) ? digits[k] - '0' : 0);
  }
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -value : value);
}

// Parses the file in chunks. The final call has length 0 and the final flag set, so expat can
// report unclosed elements. After each earlier chunk, progress gets the bytes read so far and the
// size from fstat, and returning false stops the read.
OsmReadResult ReadOsmXmlFile(const std::string& path, OsmTypes types,
                             const OsmObjectHandler& handle, const OsmReadProgress& progress) {
  XmlReadState state;
  state.path = path;
  state.types = types;
  state.handle = &handle;

  FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  // errno here comes from whichever of open or fstat failed.
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
    state.result.error = FileErrorText(path, errno);
    return state.result;
  }
  // Opening a directory read-only can succeed, so directories are refused here with EISDIR before
  // any parsing.
  if (S_ISDIR(info.st_mode)) {
    state.result.error = FileErrorText(path, EISDIR);
    return state.result;
  }

  ParserHandle parser{XML_ParserCreate(nullptr)};
  state.parser = parser.parser;
  XML_SetUserData(parser.parser, &state);
  XML_SetElementHandler(parser.parser, OnStart, OnEnd);

  std::int64_t done = 0;
  for (;;) {
    // The buffer belongs to the parser. read fills it directly, and XML_ParseBuffer parses the
    // first got bytes of it.
    void* buffer = XML_GetBuffer(parser.parser, kChunkSize);
    if (buffer == nullptr) {
      state.result.error = path + ": not enough memory";
      break;
    }
    const ssize_t got = ::read(file.fd, buffer, kChunkSize);
    if (got < 0) {
      // An interrupted read is retried and asks for a fresh buffer.
      if (errno == EINTR) continue;
      state.result.error = FileErrorText(path, errno);
      break;
    }
    done += got;
    const bool last = got == 0;
    const XML_Status status =
        XML_ParseBuffer(parser.parser, static_cast<int>(got), static_cast<int>(last));
    // This is checked before status because a held exception also leaves status at
    // XML_STATUS_ERROR.
    if (state.exception) {
      SettleException(state);
      break;
    }
    if (status == XML_STATUS_ERROR) {
      // An error status caused by Fail or by the handler stopping keeps that outcome. Only genuine
      // XML errors get expat's message and line.
      if (state.result.error.empty() && !state.result.stopped) {
        state.result.error = path + ": line " +
                             std::to_string(XML_GetCurrentLineNumber(parser.parser)) + ": " +
                             XML_ErrorString(XML_GetErrorCode(parser.parser));
      }
      break;
    }
    if (last) break;
    // progress is never called after the final chunk.
    if (!progress(done, info.st_size)) {
      state.result.stopped = true;
      break;
    }
  }
  // A read that has an error never also reports stopped.
  if (!state.result.error.empty()) state.result.stopped = false;
  return state.result;
}

namespace {

// The root element's timestamp attribute; the parse stops at the root.
void OnRootStart(void* user, const XML_Char* /*name*/, const XML_Char** attributes) {
  // The first start element is the root, so stopping here leaves the rest of the head unparsed.
  // found.second stays empty when the root has no timestamp.
  auto& found = *static_cast<std::pair<XML_Parser, std::string>*>(user);
  if (const char* timestamp = Attribute(attributes, "timestamp")) found.second = timestamp;
  XML_StopParser(found.first, XML_FALSE);
}

}  // namespace

std::string OsmXmlDataTimestamp(const std::string& path) {
  // The root comes within the first lines.
  constexpr std::size_t kHeadBytes = std::size_t{64} * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string head(kHeadBytes, '\0');
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (got <= 0) return {};
  ParserHandle parser{XML_ParserCreate(nullptr)};
  std::pair<XML_Parser, std::string> found{parser.parser, {}};
  XML_SetUserData(parser.parser, &found);
  XML_SetElementHandler(parser.parser, OnRootStart, nullptr);
  // The final flag is false, so a head cut inside the document is not treated as an error.
  XML_Parse(parser.parser, head.data(), static_cast<int>(got), XML_FALSE);
  return found.second;
}

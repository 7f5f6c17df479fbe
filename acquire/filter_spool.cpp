// The block path's spools of ways and relations.
#include "acquire/filter_spool.h"

#include <cstring>

namespace {

constexpr std::size_t kSpoolBlockSize = kFlushSize / 2;  // a block is ended once it reaches this
constexpr std::size_t kBlockHeaderSize = 8;  // byte count and object count, 4 bytes each

// Interns a text: returns its number, appending it to `texts` on first sight, so numbers follow
// first appearance starting at 0.
std::uint32_t TextNumber(TextDictionary& dictionary, std::string_view text) {
  const auto found = dictionary.numbers.find(text);
  if (found != dictionary.numbers.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(dictionary.texts.size());
  dictionary.numbers.emplace(dictionary.texts.emplace_back(text), number);
  return number;
}

// A member's type and role in one number.
std::uint64_t MemberCode(std::uint32_t role, OsmType type) {
  // Decoding recovers the two as code / 3 and code % 3; role 5 with type value 2 gives 17, and 17
  // / 3 = 5, 17 % 3 = 2. This needs the type's value to be below 3.
  return std::uint64_t{role} * 3 + static_cast<std::uint64_t>(type);
}

// Worst-case encoded size: one varint per ref, two per member (code and ref) and two per tag, plus
// 4 for the mark byte, ID delta and two counts. A way with 10 refs and 3 tags reserves 20 varints.
std::size_t RoomFor(const OsmObject& object) {
  return kMaxVarintSize *
         (4 + object.refs.size() + 2 * object.members.size() + 2 * object.tags.size());
}

// Stores the payload byte count and object count in the block's first 8 bytes and appends the
// block to the store. It then restarts the block with both delta bases at zero so that each block
// decodes on its own. An empty block writes nothing.
bool EndBlock(ObjectSpool& spool) {
  if (spool.block_objects == 0) return true;
  const auto size = static_cast<std::uint32_t>(spool.block.size - kBlockHeaderSize);
  std::memcpy(spool.block.data.get(), &size, 4);
  std::memcpy(spool.block.data.get() + 4, &spool.block_objects, 4);
  spool.store.pending.append(spool.block.data.get(), spool.block.size);
  spool.block.size = kBlockHeaderSize;
  spool.block_objects = 0;
  spool.last_id = spool.last_ref = 0;
  return spool.store.pending.size() < kFlushSize || FlushElementStore(spool.store);
}

// Reused across objects; last_id and last_ref carry the deltas through one block, mirroring the
// spool's bases.
struct Decoded {
  std::uint8_t mark = 0;
  OsmObject object;
  std::vector<std::int64_t> refs;
  std::vector<OsmMember> members;
  std::vector<OsmTag> tags;
  std::int64_t last_id = 0, last_ref = 0;
};

bool GetText(const char*& at, const char* end, const TextDictionary& texts,
             std::string_view& text) {
  std::uint64_t number = 0;
  // A text number not in the dictionary counts as damage.
  if (!GetVarint(at, end, number) || number >= texts.texts.size()) return false;
  text = texts.texts[number];
  return true;
}

bool GetRef(const char*& at, const char* end, Decoded& decoded, std::int64_t& ref) {
  std::uint64_t delta = 0;
  if (!GetVarint(at, end, delta)) return false;
  ref = decoded.last_ref = AddIdDelta(decoded.last_ref, Unzigzag(delta));
  return true;
}

// Reads the fields in SpoolObject's order: mark, ID delta, count, then ref deltas for a way or
// code and ref delta for each member, then the tag count and text numbers. A read past `end` or an
// unknown text number returns false.
bool DecodeObject(const char*& at, const char* end, const ObjectSpool& spool, Decoded& decoded) {
  if (at == end) return false;
  decoded.mark = static_cast<std::uint8_t>(*at++);
  std::uint64_t delta = 0;
  std::uint64_t count = 0;
  if (!GetVarint(at, end, delta) || !GetVarint(at, end, count)) return false;
  OsmObject& object = decoded.object;
  object.type = spool.type;
  object.id = decoded.last_id = AddIdDelta(decoded.last_id, Unzigzag(delta));
  decoded.refs.clear();
  decoded.members.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    std::int64_t ref = 0;
    if (spool.type == OsmType::Way) {
      if (!GetRef(at, end, decoded, ref)) return false;
      decoded.refs.push_back(ref);
      continue;
    }
    std::uint64_t code = 0;
    if (!GetVarint(at, end, code) || code / 3 >= spool.texts.texts.size() ||
        !GetRef(at, end, decoded, ref)) {
      return false;
    }
    decoded.members.push_back({static_cast<OsmType>(code % 3), ref, spool.texts.texts[code / 3]});
  }
  if (!GetVarint(at, end, count)) return false;
  decoded.tags.clear();
  for (std::uint64_t i = 0; i < count; ++i) {
    OsmTag tag;
    if (!GetText(at, end, spool.texts, tag.key) || !GetText(at, end, spool.texts, tag.value)) {
      return false;
    }
    decoded.tags.push_back(tag);
  }
  object.refs = decoded.refs;
  object.members = decoded.members;
  object.tags = decoded.tags;
  return true;
}

}  // namespace

// The block reserves room for a full payload plus header. Its size starts past the header, which
// EndBlock fills in.
void PrepareObjectSpool(ObjectSpool& spool, OsmType type, const std::string& folder) {
  ClearObjectSpool(spool);
  spool.type = type;
  PrepareElementStore(spool.store, folder);
  MakeRoom(spool.block, kSpoolBlockSize + kBlockHeaderSize);
  spool.block.size = kBlockHeaderSize;
}

bool SpoolObject(ObjectSpool& spool, std::uint8_t mark, const OsmObject& object) {
  // Room for the worst case is reserved before any varint is written; the bytes actually used, at
  // - start, are added to the size.
  char* at = MakeRoom(spool.block, RoomFor(object));
  char* const start = at;
  *at++ = static_cast<char>(mark);
  at = PutVarint(at, Zigzag(IdDelta(object.id, spool.last_id)));
  const auto put_ref = [&spool, &at](std::int64_t ref) {
    at = PutVarint(at, Zigzag(IdDelta(ref, spool.last_ref)));
    spool.last_ref = ref;
  };
  if (spool.type == OsmType::Way) {
    at = PutVarint(at, object.refs.size());
    for (const std::int64_t ref : object.refs) put_ref(ref);
  } else {
    at = PutVarint(at, object.members.size());
    for (const OsmMember& member : object.members) {
      at = PutVarint(at, MemberCode(TextNumber(spool.texts, member.role), member.type));
      put_ref(member.ref);
    }
  }
  at = PutVarint(at, object.tags.size());
  for (const OsmTag& tag : object.tags) {
    at = PutVarint(at, TextNumber(spool.texts, tag.key));
    at = PutVarint(at, TextNumber(spool.texts, tag.value));
  }
  spool.block.size += static_cast<std::size_t>(at - start);
  spool.last_id = object.id;
  ++spool.block_objects;
  // The block ends once its payload reaches kSpoolBlockSize, so one large object can carry it past
  // that.
  return spool.block.size < kSpoolBlockSize + kBlockHeaderSize || EndBlock(spool);
}

bool FinishObjectSpool(ObjectSpool& spool) {
  if (!EndBlock(spool)) return false;
  // A spool that never opened a file stays in memory, where ReadStoredBytes reads `pending`.
  return spool.store.file.fd < 0 || FlushElementStore(spool.store);
}

std::int64_t SpoolBytes(const ObjectSpool& spool) {
  return StoreSize(spool.store);
}

// Reads the header to learn the payload length, then the payload, leaving header and payload in
// `block` and moving `offset` past both. A 500-byte payload at offset 0 gives a 508-byte block and
// next offset 508. It returns false at the end with `failed` clear, or on a read failure with it
// set.
bool NextSpoolBlock(ObjectSpool& spool, std::int64_t& offset, std::string& block, bool& failed) {
  failed = false;
  if (offset >= SpoolBytes(spool)) return false;
  char header[kBlockHeaderSize];
  std::uint32_t length = 0;
  failed = !ReadStoredBytes(spool.store, offset, header, kBlockHeaderSize);
  if (failed) return false;
  std::memcpy(&length, header, 4);
  block.resize(kBlockHeaderSize + length);
  std::memcpy(block.data(), header, kBlockHeaderSize);
  failed = !ReadStoredBytes(spool.store, offset + static_cast<std::int64_t>(kBlockHeaderSize),
                            block.data() + kBlockHeaderSize, length);
  offset += static_cast<std::int64_t>(block.size());
  return !failed;
}

bool DecodeSpoolBlock(const ObjectSpool& spool, std::string_view block,
                      const std::function<bool(std::uint8_t, const OsmObject&)>& handle) {
  if (block.size() < kBlockHeaderSize) return false;
  std::uint32_t count = 0;
  std::memcpy(&count, block.data() + 4, 4);
  const char* at = block.data() + kBlockHeaderSize;
  const char* const end = block.data() + block.size();
  // Thread-local, so its vectors keep their capacity between blocks; the delta bases restart at
  // zero for each block.
  thread_local Decoded decoded;
  decoded.last_id = decoded.last_ref = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!DecodeObject(at, end, spool, decoded) || !handle(decoded.mark, decoded.object)) {
      return false;
    }
  }
  return true;
}

SpoolRead ReadObjectSpool(ObjectSpool& spool,
                          const std::function<bool(std::uint8_t, const OsmObject&)>& handle,
                          const std::function<bool(std::int64_t)>& advance) {
  std::string block;
  bool failed = false;
  bool handled = true;
  // Records the handler's answer, so that a stop asked for by the handler is told apart from a
  // damaged block.
  const auto note = [&handle, &handled](std::uint8_t mark, const OsmObject& object) {
    handled = handle(mark, object);
    return handled;
  };
  for (std::int64_t offset = 0; NextSpoolBlock(spool, offset, block, failed);) {
    if (!DecodeSpoolBlock(spool, block, note))
      return handled ? SpoolRead::Failed : SpoolRead::Stopped;
    if (!advance(static_cast<std::int64_t>(block.size()))) return SpoolRead::Stopped;
  }
  return failed ? SpoolRead::Failed : SpoolRead::Ok;
}

// The ID is zigzag-coded whole and refs are deltas from zero within the way, so each record
// decodes without any earlier state. The string is sized for the worst case, then cut back to the
// bytes written.
void AppendHandedWay(std::string& out, std::uint8_t mark, const OsmObject& way) {
  const std::size_t start = out.size();
  out.resize(start + 1 + kMaxVarintSize * (2 + way.refs.size()) + TagsRoom(way.tags));
  char* at = out.data() + start;
  *at++ = static_cast<char>(mark);
  at = PutVarint(at, Zigzag(way.id));
  at = PutVarint(at, way.refs.size());
  std::int64_t last_ref = 0;
  for (const std::int64_t ref : way.refs) {
    at = PutVarint(at, Zigzag(IdDelta(ref, last_ref)));
    last_ref = ref;
  }
  at = PutTags(at, way.tags);
  out.resize(static_cast<std::size_t>(at - out.data()));
}

bool NextHandedWay(const char*& at, const char* end, HandedWay& handed) {
  if (at == end) return false;
  handed.mark = static_cast<std::uint8_t>(*at++);
  std::uint64_t id = 0;
  std::uint64_t count = 0;
  if (!GetVarint(at, end, id) || !GetVarint(at, end, count)) return false;
  handed.refs.clear();
  std::int64_t last_ref = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t delta = 0;
    if (!GetVarint(at, end, delta)) return false;
    last_ref = AddIdDelta(last_ref, Unzigzag(delta));
    handed.refs.push_back(last_ref);
  }
  if (!GetTags(at, end, handed.tags)) return false;
  handed.way = {OsmType::Way, Unzigzag(id), 0, 0, handed.tags, handed.refs, {}};
  return true;
}

// Fresh objects are assigned rather than cleared so that the memory is released. Resetting the
// dictionary makes the text numbers of earlier blocks meaningless.
void ClearObjectSpool(ObjectSpool& spool) {
  PrepareElementStore(spool.store, {});
  spool.store.pending = std::string();
  spool.store.index = std::vector<StoredElement>();
  spool.block = ByteBlock{};
  spool.block_objects = 0;
  spool.last_id = spool.last_ref = 0;
  spool.texts = TextDictionary{};
}

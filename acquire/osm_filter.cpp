// The filter behind "temp.osm" and "blitz.osm", in as few passes over the input as its order
// allows. The first pass decodes everything once: each node goes, compactly, into a scratch
// file (which nodes are kept is known only once the ways and relations have been read), and
// the lines of every way an output keeps are written at once into a scratch file of that
// output. Relations name members that a sorted file has already passed; when a kept relation
// needs relations or ways that went by unkept, one more pass over the relations and one over
// the ways fetch them. The writing step then reads the stored nodes back, writes those each
// output keeps, and appends the output's ways and relations.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/osm.h"
#include "platform/scratch_file.h"

namespace {

constexpr std::size_t kFlushSize = 1 << 20;

// ---- element stores: the lines of kept elements, in a scratch file ----

struct StoredElement {
  std::int64_t id = 0;
  std::int64_t start = 0;  // offset in the store's file
};

struct ElementStore {
  ScratchFile file;
  std::string pending;               // written to the file when it reaches kFlushSize
  std::vector<StoredElement> index;  // in the order stored
  bool sorted = true;                // IDs ascending in the order stored
};

bool OpenElementStore(ElementStore& store, const std::string& folder) {
  store.pending.clear();
  store.index.clear();
  store.sorted = true;
  return OpenScratchFile(store.file, folder);
}

bool FlushElementStore(ElementStore& store) {
  const bool ok = AppendScratch(store.file, store.pending);
  store.pending.clear();
  return ok;
}

// Begins an element: its lines are appended to `pending` by the caller.
void BeginElement(ElementStore& store, std::int64_t id) {
  if (!store.index.empty() && id < store.index.back().id) store.sorted = false;
  store.index.push_back({id, store.file.size + static_cast<std::int64_t>(store.pending.size())});
}

bool EndElement(ElementStore& store) {
  return store.pending.size() < kFlushSize || FlushElementStore(store);
}

std::int64_t StoreSize(const ElementStore& store) {
  return store.file.size + static_cast<std::int64_t>(store.pending.size());
}

// ---- the node store: every node of the input, delta-coded in blocks ----

// Raw bytes, grown by doubling and never zero-filled: the hot path of the first pass.
struct ByteBlock {
  std::unique_ptr<char[]> data;
  std::size_t size = 0, capacity = 0;
};

// Room for `length` more bytes; returns where they go.
char* MakeRoom(ByteBlock& block, std::size_t length) {
  if (block.size + length > block.capacity) {
    const std::size_t capacity = std::max(block.capacity * 2, block.size + length);
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (block.size > 0) std::memcpy(data.get(), block.data.get(), block.size);
    block.data = std::move(data);
    block.capacity = capacity;
  }
  return block.data.get() + block.size;
}

struct NodeStore {
  ScratchFile file;
  ByteBlock block;
  std::uint32_t block_nodes = 0;
  std::int64_t last_id = 0;
  std::int32_t last_lat = 0, last_lon = 0;
  std::int64_t previous_id = 0;  // across blocks, for the order check
  std::int64_t count = 0;
  bool sorted = true;
};

constexpr std::size_t kBlockHeaderSize = 8;  // byte count and node count, 4 bytes each

constexpr std::size_t kMaxVarintSize = 10;

char* PutVarint(char* at, std::uint64_t value) {
  while (value >= 0x80) {
    *at++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *at++ = static_cast<char>(value);
  return at;
}

std::uint64_t Zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t Unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// IDs may lie anywhere in the 64-bit range: their differences wrap around instead of
// overflowing.
std::int64_t IdDelta(std::int64_t id, std::int64_t previous) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(id) -
                                   static_cast<std::uint64_t>(previous));
}

std::int64_t AddIdDelta(std::int64_t previous, std::int64_t delta) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(previous) +
                                   static_cast<std::uint64_t>(delta));
}

// Reads a varint; the store wrote it, so a short block means the scratch file was damaged.
bool GetVarint(const char*& at, const char* end, std::uint64_t& value) {
  value = 0;
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    value |= std::uint64_t{byte & 0x7Fu} << shift;
    if (byte < 0x80) return true;
  }
  return false;
}

bool FlushNodeBlock(NodeStore& store) {
  if (store.block_nodes == 0) return true;
  const auto size = static_cast<std::uint32_t>(store.block.size - kBlockHeaderSize);
  std::memcpy(store.block.data.get(), &size, 4);
  std::memcpy(store.block.data.get() + 4, &store.block_nodes, 4);
  const bool ok =
      AppendScratch(store.file, std::string_view(store.block.data.get(), store.block.size));
  store.block.size = kBlockHeaderSize;
  store.block_nodes = 0;
  store.last_id = 0;
  store.last_lat = store.last_lon = 0;
  return ok;
}

bool StoreNode(NodeStore& store, const OsmObject& node) {
  if (store.count > 0 && node.id < store.previous_id) store.sorted = false;
  store.previous_id = node.id;
  ++store.count;
  std::size_t room = 4 * kMaxVarintSize;
  for (const OsmTag& tag : node.tags)
    room += 2 * kMaxVarintSize + tag.key.size() + tag.value.size();
  char* at = MakeRoom(store.block, room);
  char* const start = at;
  at = PutVarint(at, Zigzag(IdDelta(node.id, store.last_id)));
  at = PutVarint(at, Zigzag(std::int64_t{node.lat} - store.last_lat));
  at = PutVarint(at, Zigzag(std::int64_t{node.lon} - store.last_lon));
  at = PutVarint(at, node.tags.size());
  for (const OsmTag& tag : node.tags) {
    for (const std::string_view text : {tag.key, tag.value}) {
      at = PutVarint(at, text.size());
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
  }
  store.block.size += static_cast<std::size_t>(at - start);
  store.last_id = node.id;
  store.last_lat = node.lat;
  store.last_lon = node.lon;
  ++store.block_nodes;
  return store.block.size < kFlushSize || FlushNodeBlock(store);
}

// ---- what each output selects ----

struct Selection {
  bool cameras = false;  // the speed-camera rules; else the road rules, which drop relations
  IdSet nodes;           // nodes that kept ways and relations use
  ElementStore ways, relations;
  std::unordered_set<std::int64_t> taken_relations;   // relations whose members are taken
  std::unordered_set<std::int64_t> wanted_relations;  // members of those, not yet taken
  std::unordered_set<std::int64_t> member_ways;       // ways they name, not yet kept
};

struct OsmScan {
  bool active = false;
  std::string input_path;
  OsmInputFormat format = OsmInputFormat::Pbf;
  std::string folder;
  NodeStore nodes;
  Selection roads, cameras;
  std::vector<std::pair<std::int64_t, std::int64_t>> relation_edges;  // parent, member
  std::optional<OsmBounds> bounds;
  std::string error;  // a scratch file that failed
};

OsmScan scan;

std::int64_t road_nodes_written = 0;  // by the filter that finished since the last scan began

bool HasTag(std::span<const OsmTag> tags, std::string_view key, std::string_view value) {
  return std::any_of(tags.begin(), tags.end(),
                     [&](const OsmTag& tag) { return tag.key == key && tag.value == value; });
}

bool IsRoad(std::span<const OsmTag> tags) {
  return std::any_of(tags.begin(), tags.end(), [](const OsmTag& tag) {
    return tag.key == "highway" && IsRoadClass(tag.value);
  });
}

bool IsSpeedCamera(std::span<const OsmTag> tags) {
  return HasTag(tags, "highway", "speed_camera");
}

// The keep rule of an output for an object by its own tags.
bool SelectsByTags(const Selection& selection, OsmType type, std::span<const OsmTag> tags) {
  if (!selection.cameras) return IsRoad(tags);
  return IsSpeedCamera(tags) || (type == OsmType::Relation && HasTag(tags, "type", "enforcement"));
}

void NoteFailure(const ScratchFile& file) {
  if (scan.error.empty()) scan.error = ScratchErrorText(file);
}

void KeepWay(Selection& selection, const OsmObject& way) {
  for (const std::int64_t ref : way.refs) AddId(selection.nodes, ref);
  BeginElement(selection.ways, way.id);
  AppendWayXml(selection.ways.pending, way.id, way.refs, way.tags);
  if (!EndElement(selection.ways)) NoteFailure(selection.ways.file);
}

// Takes a relation into an output: its members are selected, and the camera output keeps
// the relation itself.
void TakeRelation(Selection& selection, const OsmObject& relation) {
  if (!selection.taken_relations.insert(relation.id).second) return;
  selection.wanted_relations.erase(relation.id);
  for (const OsmMember& member : relation.members) {
    switch (member.type) {
      case OsmType::Node:
        AddId(selection.nodes, member.ref);
        break;
      case OsmType::Way:
        selection.member_ways.insert(member.ref);
        break;
      case OsmType::Relation:
        if (!selection.taken_relations.contains(member.ref)) {
          selection.wanted_relations.insert(member.ref);
        }
        break;
    }
  }
  if (!selection.cameras) return;
  BeginElement(selection.relations, relation.id);
  AppendRelationXml(selection.relations.pending, relation.id, relation.members, relation.tags);
  if (!EndElement(selection.relations)) NoteFailure(selection.relations.file);
}

// A way goes into an output by its tags (first pass only: later passes see it again) or as
// the member of a relation taken before.
void OfferWay(Selection& selection, const OsmObject& way, bool first_pass) {
  const bool by_tags = SelectsByTags(selection, OsmType::Way, way.tags);
  const bool as_member = !selection.member_ways.empty() && selection.member_ways.erase(way.id) > 0;
  if ((by_tags && first_pass) || (as_member && !by_tags)) KeepWay(selection, way);
}

void OfferRelation(Selection& selection, const OsmObject& relation, bool first_pass) {
  if ((first_pass && SelectsByTags(selection, OsmType::Relation, relation.tags)) ||
      selection.wanted_relations.contains(relation.id)) {
    TakeRelation(selection, relation);
  }
}

bool ScanObject(const OsmObject& object) {
  switch (object.type) {
    case OsmType::Node:
      if (!StoreNode(scan.nodes, object)) NoteFailure(scan.nodes.file);
      break;
    case OsmType::Way:
      OfferWay(scan.roads, object, true);
      OfferWay(scan.cameras, object, true);
      break;
    case OsmType::Relation:
      for (const OsmMember& member : object.members) {
        if (member.type == OsmType::Relation)
          scan.relation_edges.emplace_back(object.id, member.ref);
      }
      OfferRelation(scan.roads, object, true);
      OfferRelation(scan.cameras, object, true);
      break;
  }
  return scan.error.empty();
}

OsmReadResult ReadInput(OsmTypes types, const OsmObjectHandler& handle,
                        const StepProgress& progress) {
  if (scan.format == OsmInputFormat::Pbf)
    return ReadPbfFile(scan.input_path, types, handle, progress);
  return ReadOsmXmlFile(scan.input_path, types, handle, progress);
}

// A failed or stopped read as the step's result; nothing when the read went through.
std::optional<StepResult> ReadOutcome(const OsmReadResult& read) {
  if (!scan.error.empty()) return StepResult{StepOutcome::Failed, scan.error};
  if (!read.error.empty()) return StepResult{StepOutcome::Failed, read.error};
  if (read.stopped) return StepResult{StepOutcome::Cancelled, {}};
  return std::nullopt;
}

// Every relation below a taken one, through relations taken or not, joins wanted_relations.
void WantDescendants(Selection& selection) {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> members;
  for (const auto& [parent, member] : scan.relation_edges) members[parent].push_back(member);
  std::vector<std::int64_t> open(selection.taken_relations.begin(),
                                 selection.taken_relations.end());
  std::unordered_set<std::int64_t> seen(open.begin(), open.end());
  while (!open.empty()) {
    const std::int64_t parent = open.back();
    open.pop_back();
    const auto found = members.find(parent);
    if (found == members.end()) continue;
    for (const std::int64_t member : found->second) {
      if (!seen.insert(member).second) continue;
      open.push_back(member);
      if (!selection.taken_relations.contains(member)) selection.wanted_relations.insert(member);
    }
  }
}

// Member ways that the output keeps already by their tags need no further pass.
void DropWaysKeptByTags(Selection& selection) {
  if (selection.member_ways.empty()) return;
  for (const StoredElement& element : selection.ways.index) selection.member_ways.erase(element.id);
}

std::vector<Selection*> Selections(bool with_speed_cameras) {
  if (with_speed_cameras) return {&scan.roads, &scan.cameras};
  return {&scan.roads};
}

// One more pass over the ways or the relations of the input, offering each to the outputs.
std::optional<StepResult> PassAgain(OsmTypes types, const std::vector<Selection*>& selections,
                                    void (*offer)(Selection&, const OsmObject&, bool),
                                    const StepProgress& progress) {
  const OsmReadResult read = ReadInput(
      types,
      [&selections, offer](const OsmObject& object) {
        for (Selection* selection : selections) offer(*selection, object, false);
        return scan.error.empty();
      },
      progress);
  return ReadOutcome(read);
}

// The passes that fetch relations and ways a sorted file had passed before they were wanted.
std::optional<StepResult> FetchLateMembers(const std::vector<Selection*>& selections,
                                           const StepProgress& progress) {
  const auto wants = [&selections](auto member) {
    return std::any_of(selections.begin(), selections.end(),
                       [&](const Selection* selection) { return !(selection->*member).empty(); });
  };
  for (Selection* selection : selections) WantDescendants(*selection);
  if (wants(&Selection::wanted_relations)) {
    auto outcome = PassAgain({.nodes = false, .ways = false, .relations = true}, selections,
                             OfferRelation, progress);
    if (outcome) return outcome;
  }
  for (Selection* selection : selections) DropWaysKeptByTags(*selection);
  if (wants(&Selection::member_ways)) {
    return PassAgain({.nodes = false, .ways = true, .relations = false}, selections, OfferWay,
                     progress);
  }
  return std::nullopt;
}

// ---- writing the outputs ----

// Writes an output's filled buffers on a thread of its own, in order, so that the kernel's
// copying of one buffer overlaps the formatting of the next.
struct OutputThread {
  TextWriter* writer = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> full;    // handed over, not yet written
  std::vector<std::string> spare;  // written, to be filled again
  bool closing = false;
  std::atomic<bool> failed = false;
  std::thread thread;

  OutputThread() = default;
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;
  ~OutputThread();
};

constexpr std::size_t kBuffersQueued = 4;

void WriteHandedBuffers(OutputThread& output) {
  std::unique_lock lock(output.mutex);
  for (;;) {
    output.changed.wait(lock, [&output] { return output.closing || !output.full.empty(); });
    if (output.full.empty()) return;
    std::string buffer = std::move(output.full.front());
    output.full.pop_front();
    lock.unlock();
    if (!WriteRaw(*output.writer, buffer)) output.failed = true;
    buffer.clear();
    lock.lock();
    output.spare.push_back(std::move(buffer));
    output.changed.notify_all();
  }
}

void StartOutputThread(OutputThread& output, TextWriter& writer) {
  output.writer = &writer;
  output.thread = std::thread(WriteHandedBuffers, std::ref(output));
}

// Hands the buffer over, waiting while enough are queued, and gives back an empty one.
void HandOver(OutputThread& output, std::string& buffer) {
  std::unique_lock lock(output.mutex);
  output.changed.wait(lock, [&output] { return output.full.size() < kBuffersQueued; });
  output.full.push_back(std::move(buffer));
  buffer.clear();
  if (!output.spare.empty()) {
    buffer = std::move(output.spare.back());
    output.spare.pop_back();
  }
  output.changed.notify_all();
}

// Returns once everything handed over is written.
void FinishOutputThread(OutputThread& output) {
  if (!output.thread.joinable()) return;
  {
    const std::lock_guard lock(output.mutex);
    output.closing = true;
  }
  output.changed.notify_all();
  output.thread.join();
}

OutputThread::~OutputThread() {
  FinishOutputThread(*this);
}

struct XmlOutput {
  std::string path;
  TextWriter writer;
  std::string buffer;
  ElementStore unsorted_nodes;  // kept nodes of an unsorted input, sorted before writing
  OutputThread thread;          // last, so that it ends before the writer goes
};

// How a part of the writing went; a failure's cause is in the file or writer that failed.
enum class Written { Ok, Stopped, Failed };

// The progress of the writing step over all its parts.
struct WriteProgress {
  const StepProgress& report;
  std::int64_t done = 0, total = 0;
  bool Advance(std::int64_t bytes) {
    done += bytes;
    return report(done, total);
  }
};

bool FlushOutput(XmlOutput& output) {
  if (!output.buffer.empty()) HandOver(output.thread, output.buffer);
  return !output.thread.failed;
}

bool FlushOutputWhenFull(XmlOutput& output) {
  return output.buffer.size() < kFlushSize || FlushOutput(output);
}

Written CopySortedElements(ElementStore& store, XmlOutput& output, WriteProgress& progress) {
  for (std::int64_t at = 0; at < store.file.size;) {
    const auto length =
        static_cast<std::size_t>(std::min<std::int64_t>(kFlushSize, store.file.size - at));
    output.buffer.resize(length);
    if (!ReadScratch(store.file, at, output.buffer.data(), length)) return Written::Failed;
    if (!FlushOutput(output)) return Written::Failed;
    at += static_cast<std::int64_t>(length);
    if (!progress.Advance(static_cast<std::int64_t>(length))) return Written::Stopped;
  }
  return Written::Ok;
}

// Sorted stably, so that an ID given twice keeps its order.
Written CopyUnsortedElements(ElementStore& store, XmlOutput& output, WriteProgress& progress) {
  struct Piece {
    std::int64_t id, start, length;
  };
  std::vector<Piece> pieces;
  pieces.reserve(store.index.size());
  for (std::size_t i = 0; i < store.index.size(); ++i) {
    const std::int64_t end =
        i + 1 < store.index.size() ? store.index[i + 1].start : store.file.size;
    pieces.push_back({store.index[i].id, store.index[i].start, end - store.index[i].start});
  }
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.id < b.id; });
  for (const Piece& piece : pieces) {
    const std::size_t at = output.buffer.size();
    output.buffer.resize(at + static_cast<std::size_t>(piece.length));
    if (!ReadScratch(store.file, piece.start, output.buffer.data() + at,
                     static_cast<std::size_t>(piece.length)) ||
        !FlushOutputWhenFull(output)) {
      return Written::Failed;
    }
    if (!progress.Advance(piece.length)) return Written::Stopped;
  }
  return FlushOutput(output) ? Written::Ok : Written::Failed;
}

// Copies a store's elements to the output in ID order.
Written CopyElements(ElementStore& store, XmlOutput& output, WriteProgress& progress) {
  if (!FlushElementStore(store) || !FlushOutput(output)) return Written::Failed;
  return store.sorted ? CopySortedElements(store, output, progress)
                      : CopyUnsortedElements(store, output, progress);
}

struct NodeView {
  std::int64_t id = 0;
  std::int32_t lat = 0, lon = 0;
  std::vector<OsmTag> tags;
};

bool DecodeNode(const char*& at, const char* end, NodeView& node) {
  std::uint64_t id = 0, lat = 0, lon = 0, tag_count = 0;
  if (!GetVarint(at, end, id) || !GetVarint(at, end, lat) || !GetVarint(at, end, lon) ||
      !GetVarint(at, end, tag_count)) {
    return false;
  }
  node.id = AddIdDelta(node.id, Unzigzag(id));
  node.lat = static_cast<std::int32_t>(node.lat + Unzigzag(lat));
  node.lon = static_cast<std::int32_t>(node.lon + Unzigzag(lon));
  node.tags.clear();
  for (std::uint64_t t = 0; t < tag_count; ++t) {
    std::string_view text[2];
    for (std::string_view& part : text) {
      std::uint64_t size = 0;
      if (!GetVarint(at, end, size) || size > static_cast<std::uint64_t>(end - at)) return false;
      part = std::string_view(at, size);
      at += size;
    }
    node.tags.push_back({text[0], text[1]});
  }
  return true;
}

void WriteNode(Selection& selection, XmlOutput& output, const NodeView& node) {
  if (!ContainsId(selection.nodes, node.id) &&
      !SelectsByTags(selection, OsmType::Node, node.tags)) {
    return;
  }
  if (!selection.cameras) ++road_nodes_written;
  if (scan.nodes.sorted) {
    AppendNodeXml(output.buffer, node.id, node.lat, node.lon, node.tags);
    return;
  }
  BeginElement(output.unsorted_nodes, node.id);
  AppendNodeXml(output.unsorted_nodes.pending, node.id, node.lat, node.lon, node.tags);
  if (!EndElement(output.unsorted_nodes)) NoteFailure(output.unsorted_nodes.file);
}

// Reads the node store back block by block and writes the nodes each output keeps.
Written WriteNodes(const std::vector<Selection*>& selections, std::vector<XmlOutput>& outputs,
                   WriteProgress& progress) {
  NodeStore& store = scan.nodes;
  std::string block;
  NodeView node;
  for (std::int64_t at = 0; at < store.file.size;) {
    char header[kBlockHeaderSize];
    std::uint32_t size = 0, count = 0;
    bool ok = ReadScratch(store.file, at, header, kBlockHeaderSize);
    if (ok) {
      std::memcpy(&size, header, 4);
      std::memcpy(&count, header + 4, 4);
      block.resize(size);
      ok = ReadScratch(store.file, at + static_cast<std::int64_t>(kBlockHeaderSize), block.data(),
                       size);
    }
    const char* next = block.data();
    const char* end = next + size;
    node.id = 0;
    node.lat = node.lon = 0;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
      ok = DecodeNode(next, end, node);
      for (std::size_t k = 0; ok && k < selections.size(); ++k) {
        WriteNode(*selections[k], outputs[k], node);
      }
    }
    if (!ok) {
      if (store.file.error == 0) store.file.error = EIO;
      NoteFailure(store.file);
      return Written::Failed;
    }
    for (XmlOutput& output : outputs) {
      if (!FlushOutputWhenFull(output)) return Written::Failed;
    }
    if (!scan.error.empty()) return Written::Failed;
    const auto block_bytes = static_cast<std::int64_t>(kBlockHeaderSize + size);
    at += block_bytes;
    if (!progress.Advance(block_bytes)) return Written::Stopped;
  }
  return Written::Ok;
}

// The rest of one output after the nodes: its unsorted nodes, ways, relations and footer.
Written FinishOutput(Selection& selection, XmlOutput& output, WriteProgress& progress) {
  std::vector<ElementStore*> stores;
  if (!scan.nodes.sorted) stores.push_back(&output.unsorted_nodes);
  stores.push_back(&selection.ways);
  stores.push_back(&selection.relations);
  for (ElementStore* store : stores) {
    const Written written = CopyElements(*store, output, progress);
    if (written == Written::Failed && store->file.error != 0) NoteFailure(store->file);
    if (written != Written::Ok) return written;
  }
  AppendOsmXmlFooter(output.buffer);
  const bool flushed = FlushOutput(output);
  FinishOutputThread(output.thread);
  return flushed && !output.thread.failed && CloseTextWriter(output.writer) ? Written::Ok
                                                                            : Written::Failed;
}

void RemoveOutputs(std::vector<XmlOutput>& outputs) {
  for (XmlOutput& output : outputs) {
    FinishOutputThread(output.thread);
    CloseTextWriter(output.writer);
    DeleteFile(output.path);
  }
}

// Why the writing failed: a scratch file, else the first output that could not be written.
std::string WriteFailure(const std::vector<XmlOutput>& outputs) {
  if (!scan.error.empty()) return scan.error;
  for (const XmlOutput& output : outputs) {
    if (output.writer.error != 0) return FileErrorText(output.path, output.writer.error);
  }
  return "The filtered data could not be written.";
}

bool OpenOutput(Selection& selection, XmlOutput& output) {
  output.path = scan.folder + (selection.cameras ? "blitz.osm" : "temp.osm");
  if (!CreateTextFile(output.writer, output.path)) return false;
  StartOutputThread(output.thread, output.writer);
  if (!scan.nodes.sorted && !OpenElementStore(output.unsorted_nodes, scan.folder)) {
    NoteFailure(output.unsorted_nodes.file);
    return false;
  }
  AppendOsmXmlHeader(output.buffer, scan.bounds);
  return true;
}

// Writes every output: header, nodes, ways, relations (camera output only), footer.
StepResult WriteOutputs(const std::vector<Selection*>& selections, const StepProgress& report) {
  std::vector<XmlOutput> outputs(selections.size());
  road_nodes_written = 0;
  Written written = FlushNodeBlock(scan.nodes) ? Written::Ok : Written::Failed;
  if (written == Written::Failed) NoteFailure(scan.nodes.file);
  WriteProgress progress{report, 0, scan.nodes.file.size};
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    SealIdSet(selections[k]->nodes);
    progress.total += StoreSize(selections[k]->ways) + StoreSize(selections[k]->relations);
    if (!OpenOutput(*selections[k], outputs[k])) written = Written::Failed;
  }
  if (written == Written::Ok) written = WriteNodes(selections, outputs, progress);
  for (std::size_t k = 0; written == Written::Ok && k < selections.size(); ++k) {
    written = FinishOutput(*selections[k], outputs[k], progress);
  }
  if (written == Written::Ok) return {};
  road_nodes_written = 0;
  StepResult result{StepOutcome::Cancelled, {}};
  for (XmlOutput& output : outputs) FinishOutputThread(output.thread);
  if (written == Written::Failed) result = {StepOutcome::Failed, WriteFailure(outputs)};
  RemoveOutputs(outputs);
  return result;
}

void ResetSelection(Selection& selection, bool cameras) {
  selection.cameras = cameras;
  ClearIdSet(selection.nodes);
  for (ElementStore* store : {&selection.ways, &selection.relations}) {
    CloseScratchFile(store->file);
    store->pending = std::string();
    store->index = std::vector<StoredElement>();
    store->sorted = true;
  }
  selection.taken_relations.clear();
  selection.wanted_relations.clear();
  selection.member_ways.clear();
}

bool OpenScratchFiles(const std::string& folder) {
  MakeRoom(scan.nodes.block, kFlushSize + kBlockHeaderSize);
  scan.nodes.block.size = kBlockHeaderSize;
  if (!OpenScratchFile(scan.nodes.file, folder)) {
    NoteFailure(scan.nodes.file);
    return false;
  }
  for (Selection* selection : {&scan.roads, &scan.cameras}) {
    for (ElementStore* store : {&selection->ways, &selection->relations}) {
      if (!OpenElementStore(*store, folder)) {
        NoteFailure(store->file);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool IsRoadClass(std::string_view highway_value) {
  static constexpr std::string_view kRoadClasses[] = {
      "motorway",         "motorway_link", "primary",   "primary_link",   "residential",
      "residential_link", "road",          "secondary", "secondary_link", "service",
      "tertiary",         "tertiary_link", "trunk",     "trunk_link",     "unclassified"};
  return std::find(std::begin(kRoadClasses), std::end(kRoadClasses), highway_value) !=
         std::end(kRoadClasses);
}

std::int64_t FilteredRoadNodeCount() {
  return road_nodes_written;
}

void DiscardOsmScan() {
  scan.active = false;
  NodeStore& nodes = scan.nodes;
  CloseScratchFile(nodes.file);
  nodes.block = ByteBlock{};
  nodes.block_nodes = 0;
  nodes.last_id = nodes.previous_id = nodes.count = 0;
  nodes.last_lat = nodes.last_lon = 0;
  nodes.sorted = true;
  ResetSelection(scan.roads, false);
  ResetSelection(scan.cameras, true);
  scan.relation_edges = {};
  scan.bounds.reset();
  scan.error.clear();
}

StepResult ScanOsmInput(const std::string& input_path, OsmInputFormat format,
                        const std::string& folder, const StepProgress& progress) {
  DiscardOsmScan();
  road_nodes_written = 0;
  scan.input_path = input_path;
  scan.format = format;
  scan.folder = folder;
  if (!OpenScratchFiles(folder)) {
    StepResult failed{StepOutcome::Failed, scan.error};
    DiscardOsmScan();
    return failed;
  }
  const OsmReadResult read = ReadInput({}, ScanObject, progress);
  if (auto outcome = ReadOutcome(read)) {
    DiscardOsmScan();
    return *outcome;
  }
  scan.bounds = read.bounds;
  scan.active = true;
  return {};
}

StepResult WriteFilteredOutputs(bool with_speed_cameras, const StepProgress& progress) {
  if (!scan.active) return {StepOutcome::Failed, "The input has not been read yet."};
  const std::vector<Selection*> selections = Selections(with_speed_cameras);
  StepResult result;
  if (auto outcome = FetchLateMembers(selections, progress)) {
    result = *outcome;
  } else {
    result = WriteOutputs(selections, progress);
  }
  DiscardOsmScan();
  return result;
}

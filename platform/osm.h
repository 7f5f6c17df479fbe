// OpenStreetMap data in and out: reading `.pbf` extracts (libosmium's decoder on a thread
// pool) and `.osm` XML files (expat) as a stream of plain objects, and writing the XML line
// forms that the import reads. Coordinates are fixed-point numbers in units of 1e-7 degrees,
// the precision of both formats.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class OsmType : std::uint8_t { Node, Way, Relation };

struct OsmTag {
  std::string_view key, value;
};

struct OsmMember {
  OsmType type = OsmType::Node;
  std::int64_t ref = 0;
  std::string_view role;
};

// One object as the reader delivers it; every view is valid only during the handler call.
struct OsmObject {
  OsmType type = OsmType::Node;
  std::int64_t id = 0;
  std::int32_t lat = 0, lon = 0;  // nodes only
  std::span<const OsmTag> tags;
  std::span<const std::int64_t> refs;  // ways only: the node IDs in order
  std::span<const OsmMember> members;  // relations only
};

struct OsmBounds {
  std::int32_t min_lat = 0, min_lon = 0, max_lat = 0, max_lon = 0;
};

// Which kinds of object a read delivers; the others are skipped as early as the format allows.
struct OsmTypes {
  bool nodes = true, ways = true, relations = true;
};

// Whether a read of `types` delivers objects of `type`.
inline bool WantsType(const OsmTypes& types, OsmType type) {
  switch (type) {
    case OsmType::Node:
      return types.nodes;
    case OsmType::Way:
      return types.ways;
    case OsmType::Relation:
      return types.relations;
  }
  return false;
}

// Called for each object in file order; returns false to stop the read.
using OsmObjectHandler = std::function<bool(const OsmObject&)>;
// Called every few milliseconds of work with the bytes of input consumed and the file's size;
// returns false to stop the read.
using OsmReadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

struct OsmReadResult {
  bool stopped = false;             // a handler or the progress callback asked to stop
  std::string error;                // empty, or "<path>: <cause>"
  std::optional<OsmBounds> bounds;  // the file's bounding box, when it states one
};

// ---- osm_pbf_reader.cpp ----

// Reads a PBF file whatever its name. Truncated or damaged data and files that are not PBF
// end the read with an error; a file cut exactly between two blocks cannot be told apart
// from a complete one (the format has no end marker).
OsmReadResult ReadPbfFile(const std::string& path, OsmTypes types, const OsmObjectHandler& handle,
                          const OsmReadProgress& progress);

// A data block's place in a PBF file: from its length prefix to the end of its data.
struct PbfBlock {
  std::int64_t offset = 0, size = 0;
};

struct PbfIndex {
  std::vector<PbfBlock> blocks;  // the data blocks in file order
  std::optional<OsmBounds> bounds;
  std::string error;  // empty, or "<path>: <cause>" (then no blocks)
};

// The data blocks of a PBF file, found by reading the block headers only.
PbfIndex IndexPbfFile(const std::string& path);

// Which kinds of object one data block holds (none for an empty block).
struct PbfBlockTypes {
  bool nodes = false, ways = false, relations = false;
  std::string error;  // empty, or "<path>: <cause>"
};
PbfBlockTypes ProbePbfBlock(const std::string& path, const PbfBlock& block);

// Reads the given data blocks in the order listed, every kind of object, with ReadPbfFile's
// contract; `begin_block` (when set) is called with a block's position in the list before its
// objects. Progress counts the bytes of the listed blocks handled so far of all of them.
OsmReadResult ReadPbfBlocks(const std::string& path, std::span<const PbfBlock> blocks,
                            const std::function<void(std::size_t)>& begin_block,
                            const OsmObjectHandler& handle, const OsmReadProgress& progress);

// ProbePbfBlock keeps the blocks it decodes (up to a few dozen, the probes of a very large
// file) for the next ReadPbfBlocks of the same file, unchanged, that lists them: it takes them
// instead of decoding them again. This gives the kept blocks back, when the file is done with.
void ForgetProbedPbfBlocks();
// Counting for the tests and benchmarks: from now on (true) every data block that a read or a
// probe decodes is counted by its offset in its file, from zero; false stops counting.
void CountPbfDecodes(bool on);
// How often each data block was decoded since counting began, by the block's offset.
std::map<std::int64_t, int> PbfDecodeCounts();
// What a decoder thread made of one block for ReadPbfBlocksPrepared: the caller's texts and
// counts, and what the reader saw of the block's objects.
struct PbfBlockWork {
  std::size_t position = 0;             // the block's position in the list
  std::vector<std::string> texts;       // filled by `prepare`
  std::vector<std::int64_t> counts;     // likewise
  OsmTypes types{false, false, false};  // the kinds of object the block holds
  bool ascending = true;                // type, then ID, ascend strictly within the block
  std::int64_t objects = 0;
  OsmType first_type = OsmType::Node, last_type = OsmType::Node;
  std::int64_t first_id = 0, last_id = 0;
};
// Reads the listed blocks as ReadPbfBlocks does, every kind of object, but hands each block's
// objects in order to `prepare` on the decoder thread that decoded the block, and then each
// block's work to `take` on the calling thread, in list order; `take` returns false to stop.
// Several blocks are prepared at once, so `prepare` may only read what the threads share. Each
// work starts with `outputs` empty texts and zero counts.
OsmReadResult ReadPbfBlocksPrepared(
    const std::string& path, std::span<const PbfBlock> blocks, std::size_t outputs,
    const std::function<void(const OsmObject&, PbfBlockWork&)>& prepare,
    const std::function<bool(PbfBlockWork&)>& take, const OsmReadProgress& progress);
// The time an extract's data was taken, as its header states it (ISO 8601, as written):
// the header block's osmosis_replication_timestamp, else an optional feature "timestamp=...".
// Empty when it states none or the file cannot be read.
std::string PbfDataTimestamp(const std::string& path);
// What an extract's header says of the server's replication: the sequence number of the state
// the file holds (osmosis_replication_sequence_number; -1 when it states none, the number is not a
// whole number of 0 or more, or the file cannot be read as PBF), that state's timestamp and the
// update folder (osmosis_replication_base_url, both as written, empty when absent), and whether
// the file declares itself sorted by type and then ID (the optional feature Sort.Type_then_ID).
struct PbfReplication {
  std::int64_t sequence = -1;
  std::string timestamp;
  std::string base_url;
  bool sorted = false;
};
PbfReplication ReadPbfReplication(const std::string& path);

// ---- osm_xml_reader.cpp ----

// Reads an OSM XML file. Coordinates are taken from their text and cut after the seventh
// decimal; attributes may come in any order. Objects marked action="delete" or
// visible="false" (as editors save them) are skipped.
// A handler that runs out of memory (std::bad_alloc) ends the read with the error
// "<path>: not enough memory"; any other exception it throws reaches the caller.
OsmReadResult ReadOsmXmlFile(const std::string& path, OsmTypes types,
                             const OsmObjectHandler& handle, const OsmReadProgress& progress);
// A seam for the tests: called with each object of an .osm file just before its handler, so
// that a test can make the reading of one exact object fail (for example with std::bad_alloc
// deep inside a job). The program never sets it; an empty function (the default) is not called.
void SetOsmXmlObjectHook(std::function<void(const OsmObject&)> hook);

// The root element's timestamp attribute (as written); empty when there is none.
std::string OsmXmlDataTimestamp(const std::string& path);

// Parses a coordinate text into 1e-7 degrees, cutting further decimals ("1.99999999" gives
// 19999999); accepts a sign, an exponent and a missing integer part (".5"). Nothing for a text
// that is not a number or does not fit.
std::optional<std::int32_t> ParseCoordinate(std::string_view text);

// ---- osm_changes.cpp: OsmChange files, as the extract servers publish a day's changes ----

struct OsmChangedMember {
  OsmType type = OsmType::Node;
  std::int64_t ref = 0;
  std::string role;
};

// One object of an OsmChange file, owning its data. A deletion may carry only its ID and
// version.
struct OsmChangedObject {
  OsmType type = OsmType::Node;
  std::int64_t id = 0;
  std::int64_t version = 0;
  bool deleted = false;
  std::int32_t lat = 0, lon = 0;  // nodes only
  std::vector<std::pair<std::string, std::string>> tags;
  std::vector<std::int64_t> refs;
  std::vector<OsmChangedMember> members;
};

// The text of a gzip file (one or more members, each complete with its trailer). False with
// `error` when it is damaged, cut short or would exceed `limit` bytes.
bool GunzipText(std::string_view compressed, std::size_t limit, std::string& text,
                std::string& error);
// Appends the objects of an OsmChange document (<create>, <modify> and <delete> blocks under
// <osmChange>) in document order. False with `error` ("line N: <cause>") for malformed XML,
// another root, an object outside a block, an object without a positive ID or version, or a
// node to create or modify without a valid location.
bool ParseOsmChange(std::string_view xml, std::vector<OsmChangedObject>& objects,
                    std::string& error);
// An OsmChange document of the objects in their order: each in a <modify> block, a deletion in
// a <delete> block. ParseOsmChange reads it back unchanged.
void AppendOsmChangeXml(std::string& out, std::span<const OsmChangedObject> objects);
// The object as the readers deliver objects; the views point into `changed`, `tags` and
// `members`, which must outlive the result.
OsmObject ViewOfChangedObject(const OsmChangedObject& changed, std::vector<OsmTag>& tags,
                              std::vector<OsmMember>& members);

// ---- osm_xml_writer.cpp ----

// The line forms of the import's input: LF line ends, one element per line, elements indented
// by one tab and their tag, nd and member lines by two, every attribute value escaped so that
// no element spans two lines.

// The XML declaration, the <osm> line and, when given, the <bounds> line.
void AppendOsmXmlHeader(std::string& out, const std::optional<OsmBounds>& bounds);
void AppendOsmXmlFooter(std::string& out);
void AppendNodeXml(std::string& out, std::int64_t id, std::int32_t lat, std::int32_t lon,
                   std::span<const OsmTag> tags);
void AppendWayXml(std::string& out, std::int64_t id, std::span<const std::int64_t> refs,
                  std::span<const OsmTag> tags);
void AppendRelationXml(std::string& out, std::int64_t id, std::span<const OsmMember> members,
                       std::span<const OsmTag> tags);
// A whole number in decimal digits, as the XML forms write IDs, versions and references.
void AppendInteger(std::string& out, std::int64_t value);
// Seven decimals with trailing zeros removed, but at least one: 480000000 gives "48.0",
// 134050000 "13.405", -500000 "-0.05".
void AppendCoordinate(std::string& out, std::int32_t value);
// "node", "way" or "relation", as the XML forms name a type.
std::string_view OsmTypeName(OsmType type);
// & < > " ' and the control characters 0x01-0x1F and 0x7F as numeric references ("&#38;").
void AppendXmlEscaped(std::string& out, std::string_view text);

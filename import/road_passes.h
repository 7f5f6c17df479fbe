// The road import's tables and passes, shared by the files of import/ and private to it: the
// scans of the hot loops, the tables that grow in place, the node table's layout, the tag rules,
// the way passes and the info points.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/import.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "platform/tile_files.h"
#include "shell/job.h"

// ---- line_scan.cpp: the scans of the hot loops ----
// The lines of the import are short, and a library call per place costs more than the search:
// these look at sixteen bytes at a time or compare fixed markers as whole words.

// Fields 1 to fields.size() of the line cut at every double quote, found in one scan: the same
// texts as QuotedField(line, 1), QuotedField(line, 2), ...
void QuotedFields(std::string_view line, std::span<std::string_view> fields);

// The markers by which the passes tell the lines of "temp.osm" apart.
enum ElementMarker : unsigned {
  kNodeOpen = 1u << 0,  // <node id=
  kWayOpen = 1u << 1,   // <way id=
  kWayClose = 1u << 2,  // </way>
  kNodeRef = 1u << 3,   // <nd ref=
  kOsmClose = 1u << 4,  // </osm>
};
// The element markers in the line, found in one scan: bit m is set exactly when
// FindText(line, marker m) is not 0.
unsigned FindElementMarkers(std::string_view line);

// ---- tables that grow in place (header only) ----

// A table of plain values in reserved address space: it grows without being copied (so it never
// holds an old and a new copy at once) and its memory follows what was written.
template <typename T>
struct GrowingTable {
  ReservedRegion region;
  std::string file_folder;  // not empty: the table lives in a nameless file in this folder
  T* entries() const { return reinterpret_cast<T*>(region.base); }
};
// Makes entries 0 to count - 1 usable. At first use it reserves room for `reserve` entries
// (fewer when the system refuses, but never fewer than `floor`). False when that is not enough or
// the memory cannot be had.
template <typename T>
bool GrowTable(GrowingTable<T>& table, std::int64_t count, std::int64_t floor,
               std::int64_t reserve) {
  if (count >= 0 && static_cast<std::size_t>(count) * sizeof(T) <= table.region.committed) {
    return true;
  }
  if (table.region.base == nullptr) {
    const std::size_t bytes = static_cast<std::size_t>(reserve) * sizeof(T);
    const std::size_t minimum = static_cast<std::size_t>(floor) * sizeof(T);
    if (!(table.file_folder.empty()
              ? ReserveRegion(table.region, bytes, minimum)
              : ReserveFileRegion(table.region, table.file_folder, bytes, minimum))) {
      return false;
    }
  }
  return count >= 0 && CommitRegion(table.region, static_cast<std::size_t>(count) * sizeof(T));
}

// ---- node_table.cpp: NodeTable, the ID and coordinate texts of every node line ----
// Entry k holds the (k+1)-th node line of "temp.osm", in file order; nothing is sorted. The
// entries are kept compact, about 11 to 12 bytes each for real inputs:
// - IDs in blocks of kNodeBlockEntries: the block's first ID in full, the others as their
//   distance from it in 0, 1, 2, 4 or 8 bytes, the fewest that hold the block's largest
//   distance (an unsorted block takes 8);
// - each coordinate in 36 bits: sign, integer value and number of decimals of its text, for a
//   text of the plain form "-?D+.D+" (no leading zero before another digit, not "-0.0...", a
//   value below 2^31). Any other text (a missing field, "3", ".5", "5.", "+1.5", "-0.0",
//   bytes that are not digits, ...) is kept as written in a side store and the 36 bits say
//   where. The number of decimals is stored, not derived, so "47.10" stays "47.10".

// 400 million nodes, always available; larger inputs grow the table up to the reservation.
inline constexpr std::int64_t kNodeTableFloor = 400'000'001;
inline constexpr std::int64_t kNodeTableReserve = 0xFFFF'FFFE;
inline constexpr std::int64_t kNodeBlockEntries = 32;

// A coordinate text as NodeLats and NodeLons hand it out: a value holding its own bytes, so it
// stays valid and unchanged however the table changes afterwards. Views of it are taken from a
// named value only (a temporary's view would dangle): `const CoordinateText lat = NodeLats(k);`
// then pass `lat` where a string_view is wanted.
struct CoordinateText {
  char bytes[3 * kCoordinateUnits];  // UTF-16 units take at most 33 bytes of UTF-8
  std::uint8_t size = 0;

  std::string_view text() const& { return {bytes, size}; }
  std::string_view text() const&& = delete;
  operator std::string_view() const& { return text(); }  // passed on where text is wanted
  operator std::string_view() const&& = delete;
  friend bool operator==(const CoordinateText& a, std::string_view b) { return a.text() == b; }
};

// An entry's latitude (bits 0 to 35) and longitude (bits 36 to 71).
struct PackedCoordinates {
  unsigned char bytes[9];
};

// A lookup aid over a sorted table of IDs: bands of equal width over the ID range, about two
// entries to a band, each knowing where its entries start. A search then reads one band start
// and a few neighbouring entries instead of the whole path of a binary search.
struct IdBands {
  std::vector<std::uint32_t> starts;  // band b's entries start at starts[b]
  std::int64_t first = 0, last = 0;   // the table's smallest and largest ID
  int shift = 0;                      // band b holds the IDs first + b * 2^shift and up
  bool ready = false;
};
// Builds the bands over entries 0 to count - 1 of an ascending table; leaves them not ready
// for an empty table or one of 2^32 entries or more.
void BuildIdBands(IdBands& bands, const std::int64_t* table, std::int64_t count);
// An index of `key` in the table the bands were built over, or -1. In a strictly ascending table
// an ID occurs at most once, so that is the index any exact search returns; among equal entries
// it is one of them.
std::int64_t SearchIdBands(const IdBands& bands, const std::int64_t* table, std::int64_t key);
void ClearIdBands(IdBands& bands);

// Block b of the IDs: entries b * kNodeBlockEntries to b * kNodeBlockEntries + 31.
struct NodeIdBlock {
  std::int64_t first;   // its first ID
  std::uint64_t place;  // where its distances start in NodeTable::distances, times 8, plus the
                        // code of their width (0, 1, 2, 4 or 8 bytes as 0 to 4)
};

// The last block, still open, is kept as plain IDs until it is full.
struct NodeTable {
  GrowingTable<NodeIdBlock> blocks;       // the open block's `first` too, not yet its `place`
  GrowingTable<unsigned char> distances;  // for entries 1 to 31 of each full block
  std::int64_t distance_bytes = 0;        // bytes of `distances` in use
  std::int64_t open_ids[kNodeBlockEntries] = {};
  GrowingTable<PackedCoordinates> coordinates;
  std::string side_texts;                  // texts outside the plain form, one after another
  std::vector<std::uint64_t> side_places;  // side text i: its offset times 64 plus its size
  bool ascending = true;                   // every ID is at least the one before it
  bool repeats = false;                    // some ID equals the one before it
  IdBands bands;  // over the blocks' first IDs, built by FinishNodeTable when ascending
};
extern NodeTable Nodes;
// Index of the last entry stored: the number of nodes minus one; -1 for none.
extern std::int64_t LastNodeIndex;

// Empties the table (LastNodeIndex -1). Its memory stays for the next import.
void ClearNodeTable();
// Stores a node as entry LastNodeIndex + 1, each coordinate cut by CutCoordinate. False when the
// table cannot grow (not enough memory, or more than kNodeTableReserve nodes).
bool AppendNode(std::int64_t id, std::string_view lat, std::string_view lon);
// Once all nodes are stored: prepares FindNodeIndex's fast lookup and gives back the memory
// that an earlier, larger import used beyond this one's nodes.
void FinishNodeTable();
// The memory the table holds: the committed bytes of its regions (which keep what a larger
// earlier import committed), the side store, the open block and the lookup aid.
std::size_t NodeTableBytes();

// The errno of the table's last growth that failed (ENOMEM, or for a file-backed table also
// ENOSPC, EFBIG, ...); 0 when none failed.
int NodeTableError();

// The ID of entry `index`.
std::int64_t NodeIds(std::int64_t index);
// Entry `index`'s latitude and longitude texts (CutCoordinate of the field as written).
CoordinateText NodeLats(std::int64_t index);
CoordinateText NodeLons(std::int64_t index);

// ReadCoordinateNumber of entry `index`'s latitude and longitude texts, the same values; a text
// of the plain form is not read again but divided out of its number.
void NodePosition(std::int64_t index, double& lat, double& lon);

// The index of `id` in NodeIds over entries 0 to LastNodeIndex, or -1: always the index that
// the binary search of SearchIds over the plain IDs returns, also for an unsorted table or an
// ID stored twice (an ascending table is searched faster through its blocks).
std::int64_t FindNodeIndex(std::int64_t id);
// The binary search the lookups are defined by, over the IDs id_at(lo) to id_at(hi), lo and hi
// inclusive: the index it meets the key at, or -1 when the key is absent.
template <typename IdAt>
std::int64_t BinarySearchIds(IdAt id_at, std::int64_t lo, std::int64_t hi, std::int64_t key) {
  while (lo <= hi) {
    const std::int64_t mid = (lo + hi) / 2;
    const std::int64_t id = id_at(mid);
    if (key < id) {
      hi = mid - 1;
    } else if (key > id) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}
// The same search over a plain table.
inline std::int64_t SearchIds(const std::int64_t* table, std::int64_t lo, std::int64_t hi,
                              std::int64_t key) {
  return BinarySearchIds([table](std::int64_t k) { return table[k]; }, lo, hi, key);
}

// ---- way_tags.cpp: the tag rules that yield a way's speed codes ----

// The two passes differ in the service rule, and only the junction pass uses HasSpeed.
enum class WayPass { Junction, End };

// Speed codes: "0" no limit, "-1" no usable speed tag, "-2" variable, else the tagged number
// (10 or more, at most three characters); empty means not set.
struct WayTagResult {
  std::string WaySpeed;       // both directions
  std::string ForwardSpeed;   // in the order of the way's nodes
  std::string BackwardSpeed;  // against that order
  bool IsOneway = false;
  bool IsService = false;
  bool HasSpeed = false;  // a speed tag gave a usable value (used by the junction pass)
  char LinkMarker = 'N';  // 'L' when a tag line holds "_link"
};

struct WayLines;
// The way's tag lines are slots n+1 to m (after its node lines).
WayTagResult EvaluateWayTags(const WayLines& way, WayPass pass);
// `line` with every DE:urban replaced by 50 and then every DE:rural by 100 (in any letter case,
// each only when it occurs as written). Returns `line` itself when neither occurs, else a view of
// `buffer`.
std::string_view MapSpeedKeywords(std::string_view line, std::string& buffer);

// ---- id_sort.cpp: the sort of the way tables ----

// Sorts IDs 0 to count - 1 ascending, as std::sort does, in time linear in the count (a radix
// sort in place: no second table).
void SortIds(std::int64_t* ids, std::int64_t count);

// ---- way_passes.cpp: the endpoint, junction and end passes over the ways ----

// The lines of the way being read: slot k (from 1) holds its k-th line after the opening line;
// n of them contain "<nd ref=". The passes leave the lines in the input's buffer (kept there
// until the way is handled) and note where each one lies; lines added with AddWayLine are
// copied into `text`. Storage grows to the longest way and is then reused.
struct WaySlotPlace {
  std::size_t offset, size;  // from `bytes`
};
struct WayLines {
  const char* bytes = nullptr;       // the start of slot 1's line
  std::vector<WaySlotPlace> places;  // slot k is places[k - 1]
  std::string text;                  // the lines added with AddWayLine, one after another
  std::int64_t n = 0;                // lines that contain "<nd ref="
  std::int64_t first_nd = 0;         // slot of the first and the last of them
  std::int64_t last_nd = 0;
  bool mentions_maxspeed = false;  // another line contains "maxspeed" (endpoint pass)
};
void ClearWayLines(WayLines& way);
void AddWayLine(WayLines& way, std::string_view line);
inline std::int64_t SlotCount(const WayLines& way) {  // m
  return static_cast<std::int64_t>(way.places.size());
}
std::string_view WaySlot(const WayLines& way, std::int64_t k);
// ToInteger of the quoted field 2 of slot k: the node a "<nd ref=" line names.
std::int64_t SlotNodeId(const WayLines& way, std::int64_t k);

// Entries 1 to EndpointCount: the first and last node of every way. Entry 0 holds 0.
extern GrowingTable<std::int64_t> EndpointTable;
// Entries 1 to SpeedNodeCount: nodes at which a speed can begin. Entry 0 holds 0.
extern GrowingTable<std::int64_t> SpeedNodeTable;
extern std::int64_t EndpointCount;
extern std::int64_t SpeedNodeCount;
inline constexpr std::int64_t kWayTableFloor = 50'000'001;

// Each pass seeks `input` to way_start, the position just after the first way's opening line,
// and reads the ways from there. Each returns Ended when the user cancelled at a progress point
// or a failure ended it (FailImport).
Flow RunEndpointPass(LineReader& input, std::int64_t way_start);
Flow RunJunctionPass(LineReader& input, std::int64_t way_start);
Flow RunEndPass(LineReader& input, std::int64_t way_start);

// ---- info_points.cpp: one info point per call, its heading and its line ----

// Road points written in this import; shown in control 14. Camera points do not count.
extern std::int64_t InfoPointCount;

// A coordinate text as a number: blanks skipped, an optional sign, then decimal digits with at
// most one "." (no exponent, no "inf", "nan" or hexadecimal); the number ends at the first
// other character, and a text that does not start with one reads as 0. NaN for digits beyond
// the range of a double. "." is the point whatever the locale.
double ReadCoordinateNumber(std::string_view text);
// Whole-degree compass heading from the first position toward the second ("0" to "360"), the
// coordinates read by ReadCoordinateNumber.
std::string SegmentBearing(std::string_view from_lat, std::string_view from_lon,
                           std::string_view to_lat, std::string_view to_lon);
// The same from the coordinates as numbers.
std::string SegmentBearing(double lat_b, double lon_b, double lat_n, double lon_n);
// heading;speed;latitude;longitude;link marker, into `out`.
void InfoPointLine(std::string_view heading, std::string_view speed, std::string_view lat,
                   std::string_view lon, char link_marker, std::string& out);
// Appends the point at node `at`, heading toward node `toward`, to its tile file and counts it.
// A node that is not in NodeTable skips the point (not counted). False when the tile writer has
// failed.
bool WriteInfoPoint(std::int64_t at, std::int64_t toward, std::string_view speed, char link_marker);

// ---- run_import.cpp: how a failure inside a pass reaches the step's result ----

// The passes end with a failure: the message is kept for ImportRoads's result. Always Ended.
Flow FailImport(std::string message);
// The tile writer's failure (TileWriterFailure).
Flow FailWithTileWriter();
// The input's read error, when it met one; Goes when it read to its end.
Flow FailOnReadError(const LineReader& input);

// NodeTable: node IDs and coordinate texts in tables that grow in place, and FindNodeIndex.
#include <cstring>

#include "import/import.h"

NodeTable Nodes;
std::int64_t LastNodeIndex = -1;

namespace {

// A field whose first byte is this holds the place of its text in the side store instead of
// the text itself: byte 1 to 8 the offset, byte 9 the length. ASCII text never starts with it.
constexpr char kSideStoreMark = '\xFF';

bool IsPlainAscii(std::string_view text) {
  for (char c : text) {
    if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void StoreCoordinate(CoordinateField& field, std::string_view text) {
  text = CutCoordinate(text);
  std::memset(field.bytes, 0, sizeof field.bytes);
  if (IsPlainAscii(text)) {
    std::memcpy(field.bytes, text.data(), text.size());
    return;
  }
  const std::uint64_t offset = Nodes.side_texts.size();
  Nodes.side_texts += text;
  field.bytes[0] = kSideStoreMark;
  std::memcpy(field.bytes + 1, &offset, sizeof offset);
  field.bytes[9] = static_cast<char>(text.size());  // at most 33 bytes: 11 units of 3 bytes
}

std::string_view ReadCoordinate(const CoordinateField& field) {
  if (field.bytes[0] == kSideStoreMark) {
    std::uint64_t offset;
    std::memcpy(&offset, field.bytes + 1, sizeof offset);
    return std::string_view(Nodes.side_texts)
        .substr(offset, static_cast<unsigned char>(field.bytes[9]));
  }
  return std::string_view(field.bytes, ::strnlen(field.bytes, sizeof field.bytes));
}

// Bands of equal width over the ID range, about two entries to a band, so that a lookup reads
// one band start and searches a few neighbouring entries.
void BuildBandLookup() {
  const std::int64_t count = LastNodeIndex + 1;
  const std::int64_t* ids = Nodes.ids.entries();
  Nodes.first_id = ids[0];
  const std::uint64_t range =
      static_cast<std::uint64_t>(ids[count - 1]) - static_cast<std::uint64_t>(ids[0]);
  const std::uint64_t wanted_bands = static_cast<std::uint64_t>(count / 2) + 1;
  int shift = 0;
  while ((range >> shift) + 1 > wanted_bands) ++shift;
  Nodes.band_shift = shift;
  const std::size_t bands = static_cast<std::size_t>(range >> shift) + 1;
  Nodes.band_starts.assign(bands + 1, 0);
  std::size_t band = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const std::size_t own =
        static_cast<std::size_t>((static_cast<std::uint64_t>(ids[k]) - static_cast<std::uint64_t>(Nodes.first_id)) >> shift);
    while (band <= own) Nodes.band_starts[band++] = static_cast<std::uint32_t>(k);
  }
  while (band <= bands) Nodes.band_starts[band++] = static_cast<std::uint32_t>(count);
  Nodes.lookup_ready = true;
}

}  // namespace

void ClearNodeTable() {
  DiscardRegion(Nodes.ids.region);
  DiscardRegion(Nodes.coordinates.region);
  Nodes.side_texts.clear();
  Nodes.ascending = true;
  Nodes.lookup_ready = false;
  Nodes.band_starts.clear();
  Nodes.band_starts.shrink_to_fit();
  LastNodeIndex = -1;
}

bool AppendNode(std::int64_t id, std::string_view lat, std::string_view lon) {
  const std::int64_t index = LastNodeIndex + 1;
  if (index >= kNodeTableReserve ||
      !GrowTable(Nodes.ids, index + 1, kNodeTableFloor, kNodeTableReserve) ||
      !GrowTable(Nodes.coordinates, index + 1, kNodeTableFloor, kNodeTableReserve)) {
    return false;
  }
  if (index > 0 && id <= Nodes.ids.entries()[index - 1]) Nodes.ascending = false;
  Nodes.ids.entries()[index] = id;
  NodeCoordinates& entry = Nodes.coordinates.entries()[index];
  StoreCoordinate(entry.lat, lat);
  StoreCoordinate(entry.lon, lon);
  Nodes.lookup_ready = false;
  LastNodeIndex = index;
  return true;
}

void FinishNodeTable() {
  Nodes.lookup_ready = false;
  if (LastNodeIndex >= 0 && Nodes.ascending) BuildBandLookup();
}

std::string_view NodeLats(std::int64_t index) {
  return ReadCoordinate(Nodes.coordinates.entries()[index].lat);
}

std::string_view NodeLons(std::int64_t index) {
  return ReadCoordinate(Nodes.coordinates.entries()[index].lon);
}

std::int64_t SearchIds(const std::int64_t* table, std::int64_t lo, std::int64_t hi,
                       std::int64_t key) {
  while (lo <= hi) {
    const std::int64_t mid = (lo + hi) / 2;
    if (key < table[mid]) {
      hi = mid - 1;
    } else if (key > table[mid]) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

std::int64_t FindNodeIndex(std::int64_t id) {
  if (LastNodeIndex < 0) return -1;
  const std::int64_t* ids = Nodes.ids.entries();
  if (!Nodes.lookup_ready) return SearchIds(ids, 0, LastNodeIndex, id);
  // In a strictly ascending table an ID occurs at most once, so any exact search finds the
  // same index as the binary search over the whole table.
  if (id < Nodes.first_id || id > ids[LastNodeIndex]) return -1;
  const std::size_t band = static_cast<std::size_t>(
      (static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(Nodes.first_id)) >>
      Nodes.band_shift);
  return SearchIds(ids, Nodes.band_starts[band], std::int64_t{Nodes.band_starts[band + 1]} - 1,
                   id);
}

// NodeTable: node IDs and coordinate texts in tables that grow in place, and FindNodeIndex.
#include <cstring>

#include "import/import.h"

NodeTable Nodes;
std::int64_t LastNodeIndex = -1;

namespace {

// A field whose first byte is this holds the place of its text in the side store instead of
// the text itself: byte 1 to 8 the offset, byte 9 the length. ASCII text never starts with it.
constexpr char kSideStoreMark = '\xFF';

constexpr std::uint64_t kEveryByte = 0x0101'0101'0101'0101;
constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080;

std::uint64_t LoadWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether the eight bytes are all plain ASCII and none of them is a zero byte (which would end
// the text early when it is read back).
bool IsPlainWord(std::uint64_t word) {
  const bool has_zero = ((word - kEveryByte) & ~word & kHighBits) != 0;
  return !has_zero && (word & kHighBits) == 0;
}

// Stores the 8 to 11 bytes of a plain ASCII cut as two overlapping words (the first eight and
// the last eight bytes), the rest of the field zero. False, storing nothing, when a byte is not
// plain ASCII.
bool StorePlainWords(CoordinateField& field, std::string_view cut) {
  const std::uint64_t head = LoadWord(cut.data());
  const std::uint64_t tail = LoadWord(cut.data() + cut.size() - 8);
  if (!IsPlainWord(head) || !IsPlainWord(tail)) return false;
  constexpr std::uint64_t kZero = 0;
  std::memcpy(field.bytes + sizeof field.bytes - 8, &kZero, 8);
  std::memcpy(field.bytes, &head, 8);
  std::memcpy(field.bytes + cut.size() - 8, &tail, 8);
  return true;
}

void StoreCoordinate(CoordinateField& field, std::string_view text) {
  // Mostly plain ASCII: then the cut is the first 11 bytes. Node coordinates have 8 or more of
  // them, which are copied as whole words.
  const std::size_t plain_size = std::min(text.size(), kCoordinateUnits);
  if (plain_size >= 8 && StorePlainWords(field, text.substr(0, plain_size))) return;
  char bytes[kCoordinateUnits] = {};
  bool plain = true;
  for (std::size_t i = 0; i < plain_size; ++i) {
    bytes[i] = text[i];
    plain &= static_cast<signed char>(text[i]) > 0;  // neither a zero byte nor one above 127
  }
  if (plain) {
    std::memcpy(field.bytes, bytes, sizeof field.bytes);
    return;
  }
  text = CutCoordinate(text);
  const std::uint64_t offset = Nodes.side_texts.size();
  Nodes.side_texts += text;
  std::memset(field.bytes, 0, sizeof field.bytes);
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

}  // namespace

void BuildIdBands(IdBands& bands, const std::int64_t* table, std::int64_t count) {
  bands.ready = false;
  if (count <= 0 || count >= 0xFFFF'FFFF) return;
  bands.first = table[0];
  bands.last = table[count - 1];
  const std::uint64_t range =
      static_cast<std::uint64_t>(bands.last) - static_cast<std::uint64_t>(bands.first);
  const std::uint64_t wanted_bands = static_cast<std::uint64_t>(count / 2) + 1;
  int shift = 0;
  while ((range >> shift) >= wanted_bands) ++shift;
  bands.shift = shift;
  const std::size_t band_count = static_cast<std::size_t>(range >> shift) + 1;
  bands.starts.assign(band_count + 1, 0);
  std::size_t band = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const auto own = static_cast<std::size_t>(
        (static_cast<std::uint64_t>(table[k]) - static_cast<std::uint64_t>(bands.first)) >> shift);
    while (band <= own) bands.starts[band++] = static_cast<std::uint32_t>(k);
  }
  while (band <= band_count) bands.starts[band++] = static_cast<std::uint32_t>(count);
  bands.ready = true;
}

std::int64_t SearchIdBands(const IdBands& bands, const std::int64_t* table, std::int64_t key) {
  if (key < bands.first || key > bands.last) return -1;
  const auto band = static_cast<std::size_t>(
      (static_cast<std::uint64_t>(key) - static_cast<std::uint64_t>(bands.first)) >> bands.shift);
  return SearchIds(table, bands.starts[band], std::int64_t{bands.starts[band + 1]} - 1, key);
}

void ClearIdBands(IdBands& bands) {
  bands.ready = false;
  bands.starts.clear();
  bands.starts.shrink_to_fit();
}

void ClearNodeTable() {
  // The memory stays with the table for the next import, as the table itself does.
  Nodes.side_texts.clear();
  Nodes.ascending = true;
  ClearIdBands(Nodes.bands);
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
  Nodes.bands.ready = false;
  LastNodeIndex = index;
  return true;
}

void FinishNodeTable() {
  // Memory that an earlier, larger import used and this one did not goes back to the system.
  const auto count = static_cast<std::size_t>(LastNodeIndex + 1);
  DiscardRegion(Nodes.ids.region, count * sizeof(std::int64_t));
  DiscardRegion(Nodes.coordinates.region, count * sizeof(NodeCoordinates));
  Nodes.bands.ready = false;
  if (Nodes.ascending) BuildIdBands(Nodes.bands, Nodes.ids.entries(), LastNodeIndex + 1);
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
  if (Nodes.bands.ready) return SearchIdBands(Nodes.bands, Nodes.ids.entries(), id);
  return SearchIds(Nodes.ids.entries(), 0, LastNodeIndex, id);
}

// NodeTable: node IDs in delta-coded blocks, coordinate texts as packed numbers (or in a side
// store), and FindNodeIndex.
#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "import/road_passes.h"

NodeTable Nodes;
std::int64_t LastNodeIndex = -1;

namespace {

constexpr std::int64_t kBlock = kNodeBlockEntries;
constexpr std::int64_t kBlockFloor = kNodeTableFloor / kBlock + 1;
constexpr std::int64_t kBlockReserve = kNodeTableReserve / kBlock + 1;
// Every distance of an unsorted table may take eight bytes.
constexpr std::int64_t kDistanceFloor = 8 * kNodeTableFloor;
constexpr std::int64_t kDistanceReserve = 8 * kNodeTableReserve;

// The errno of the last growth that failed.
int growth_error = 0;

// GrowTable for one of the table's regions, its failure's cause kept.
template <typename T>
bool GrowRegion(GrowingTable<T>& table, std::int64_t count, std::int64_t floor,
                std::int64_t reserve) {
  if (GrowTable(table, count, floor, reserve)) return true;
  growth_error = table.region.error != 0 ? table.region.error : ENOMEM;
  return false;
}

// ---- IDs ----

// The byte width of each width code of a block's distances.
constexpr std::int64_t kWidths[] = {0, 1, 2, 4, 8};

unsigned WidthCode(std::uint64_t largest) {
  if (largest == 0) return 0;
  if (largest <= 0xFF) return 1;
  if (largest <= 0xFFFF) return 2;
  if (largest <= 0xFFFF'FFFF) return 3;
  return 4;
}

// An ID's distance from the block's first, modulo 2^64: an ID below the first (an unsorted
// block) gives a distance of eight bytes, and adding it back gives the ID again.
std::uint64_t Distance(std::int64_t id, std::int64_t first) {
  return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(first);
}

std::int64_t AddDistance(std::int64_t first, std::uint64_t distance) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + distance);
}

template <typename Word>
std::uint64_t LoadAs(const unsigned char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

template <typename Word>
void StoreAs(unsigned char* at, std::uint64_t value) {
  const auto word = static_cast<Word>(value);
  std::memcpy(at, &word, sizeof word);
}

std::uint64_t ReadDistance(const unsigned char* at, unsigned code) {
  switch (code) {
    case 1:
      return at[0];
    case 2:
      return LoadAs<std::uint16_t>(at);
    case 3:
      return LoadAs<std::uint32_t>(at);
    case 4:
      return LoadAs<std::uint64_t>(at);
    default:
      return 0;
  }
}

void WriteDistance(unsigned char* at, unsigned code, std::uint64_t distance) {
  switch (code) {
    case 1:
      at[0] = static_cast<unsigned char>(distance);
      break;
    case 2:
      StoreAs<std::uint16_t>(at, distance);
      break;
    case 3:
      StoreAs<std::uint32_t>(at, distance);
      break;
    case 4:
      StoreAs<std::uint64_t>(at, distance);
      break;
    default:
      break;
  }
}

std::int64_t FullBlocks() {
  return (LastNodeIndex + 1) / kBlock;
}

// Encodes the open block, now holding its kBlock IDs, as full block `block`.
bool CloseOpenBlock(std::int64_t block) {
  const std::int64_t first = Nodes.open_ids[0];
  std::uint64_t largest = 0;
  for (std::int64_t slot = 1; slot < kBlock; ++slot) {
    largest = std::max(largest, Distance(Nodes.open_ids[slot], first));
  }
  const unsigned code = WidthCode(largest);
  const std::int64_t width = kWidths[code];
  if (!GrowRegion(Nodes.distances, Nodes.distance_bytes + (kBlock - 1) * width, kDistanceFloor,
                  kDistanceReserve)) {
    return false;
  }
  unsigned char* at = Nodes.distances.entries() + Nodes.distance_bytes;
  for (std::int64_t slot = 1; slot < kBlock; ++slot, at += width) {
    WriteDistance(at, code, Distance(Nodes.open_ids[slot], first));
  }
  Nodes.blocks.entries()[block].place =
      static_cast<std::uint64_t>(Nodes.distance_bytes) << 3 | code;
  Nodes.distance_bytes += (kBlock - 1) * width;
  return true;
}

// The ID at `slot` of a full block, from its first ID and its distances.
template <unsigned Code>
std::int64_t IdInFullBlock(std::int64_t first, const unsigned char* distances, std::int64_t slot) {
  if (slot == 0) return first;
  return AddDistance(first, ReadDistance(distances + (slot - 1) * kWidths[Code], Code));
}

// SearchIds over the entries of one block: the index of the key, or -1.
template <unsigned Code>
std::int64_t SearchFullBlock(std::int64_t block, std::int64_t first, const unsigned char* at,
                             std::int64_t key) {
  const std::int64_t slot = BinarySearchIds(
      [&](std::int64_t k) { return IdInFullBlock<Code>(first, at, k); }, 0, kBlock - 1, key);
  return slot < 0 ? -1 : block * kBlock + slot;
}

std::int64_t SearchBlock(std::int64_t block, std::int64_t key) {
  if (block == FullBlocks()) {  // the open block
    const std::int64_t slot = SearchIds(Nodes.open_ids, 0, LastNodeIndex - block * kBlock, key);
    return slot < 0 ? -1 : block * kBlock + slot;
  }
  const NodeIdBlock& entry = Nodes.blocks.entries()[block];
  const std::int64_t first = entry.first;
  const std::uint64_t place = entry.place;
  const unsigned char* at = Nodes.distances.entries() + (place >> 3);
  switch (place & 7) {
    case 0:
      return SearchFullBlock<0>(block, first, at, key);
    case 1:
      return SearchFullBlock<1>(block, first, at, key);
    case 2:
      return SearchFullBlock<2>(block, first, at, key);
    case 3:
      return SearchFullBlock<3>(block, first, at, key);
    default:
      return SearchFullBlock<4>(block, first, at, key);
  }
}

// An index of the key in an ascending table, or -1. The key can only be in the last block whose
// first ID is not above it: one of the blocks that start in the key's band, or else the block
// before them.
std::int64_t SearchAscending(std::int64_t key) {
  const IdBands& bands = Nodes.bands;
  if (key < bands.first) return -1;
  const NodeIdBlock* blocks = Nodes.blocks.entries();
  std::int64_t block = (LastNodeIndex + kBlock) / kBlock - 1;
  if (key < bands.last) {
    const auto band = static_cast<std::size_t>(Distance(key, bands.first) >> bands.shift);
    const NodeIdBlock* after =
        std::upper_bound(blocks + bands.starts[band], blocks + bands.starts[band + 1], key,
                         [](std::int64_t id, const NodeIdBlock& b) { return id < b.first; });
    block = (after - blocks) - 1;
  }
  return SearchBlock(block, key);
}

// ---- coordinates ----

// A coordinate's 36 bits: the number of decimals in bits 0 to 3, the sign in bit 4 and the
// integer value in bits 5 to 35. Zero decimals mark a text of the side store, whose number
// stands in bits 4 to 35.
constexpr unsigned kCodeBits = 36;
constexpr std::uint64_t kCodeMask = (std::uint64_t{1} << kCodeBits) - 1;
constexpr std::uint64_t kLargestValue = (std::uint64_t{1} << 31) - 1;
constexpr std::uint64_t kSideTexts = std::uint64_t{1} << 32;

// The code of a cut text of the plain form, or 0 for any other text: "-47.10" gives 2 decimals,
// the sign and 4710; "047.1", "+47.1", "47", "47.", ".5" and "-0.0" give 0. Digit by digit.
[[gnu::noinline]] std::uint64_t PlainCodeByDigits(std::string_view cut) {
  std::size_t at = 0;
  const bool negative = !cut.empty() && cut[0] == '-';
  if (negative) ++at;
  std::uint64_t value = 0;
  const std::size_t integer_from = at;
  for (; at < cut.size() && IsDigit(cut[at]); ++at) value = value * 10 + (cut[at] - '0');
  const std::size_t integer_digits = at - integer_from;
  if (integer_digits == 0 || (integer_digits > 1 && cut[integer_from] == '0')) return 0;
  if (at == cut.size() || cut[at] != '.') return 0;
  const std::size_t decimals_from = ++at;
  for (; at < cut.size() && IsDigit(cut[at]); ++at) value = value * 10 + (cut[at] - '0');
  const std::size_t decimals = at - decimals_from;
  if (at != cut.size() || decimals == 0) return 0;
  if (value > kLargestValue || (negative && value == 0)) return 0;
  return decimals | (negative ? std::uint64_t{1} << 4 : 0) | value << 5;
}

constexpr std::uint64_t kZeroDigits = 0x3030'3030'3030'3030;  // "00000000"
constexpr std::uint64_t kPowersOfTen[] = {
    1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000, 100'000'000, 1'000'000'000};

// The value of eight ASCII digits in a word, the first digit in its lowest byte; false when a
// byte is not a digit.
bool EightDigits(std::uint64_t word, std::uint64_t& value) {
  constexpr std::uint64_t kHighNibbles = 0xF0F0'F0F0'F0F0'F0F0;
  if ((word & kHighNibbles) != kZeroDigits ||
      ((word + 0x0606'0606'0606'0606) & kHighNibbles) != kZeroDigits) {
    return false;
  }
  word = (word & 0x0F0F'0F0F'0F0F'0F0F) * 2561 >> 8;
  word = (word & 0x00FF'00FF'00FF'00FF) * 6553601 >> 16;
  value = (word & 0x0000'FFFF'0000'FFFF) * 42949672960001 >> 32;
  return true;
}

// A word of eight digits: the last `digits` bytes of `word` (its highest bytes) after the
// others are turned into leading zeros.
std::uint64_t LastDigits(std::uint64_t word, std::size_t digits) {
  const std::uint64_t kept = ~std::uint64_t{0} << (8 * (8 - digits));
  return (word & kept) | (kZeroDigits & ~kept);
}

// PlainCodeByDigits, faster for the usual texts of 8 to 11 bytes with a point among the first
// eight and 1 to 8 decimals: the integer part and the decimals are each read as one word.
std::uint64_t PlainCode(std::string_view cut) {
  const std::size_t size = cut.size();
  if (std::endian::native != std::endian::little || size < 8) return PlainCodeByDigits(cut);
  const auto* text = reinterpret_cast<const unsigned char*>(cut.data());
  const std::uint64_t head = LoadAs<std::uint64_t>(text);
  // The lowest byte that is ".": the lowest zero byte of head ^ "........", found exactly.
  const std::uint64_t points = head ^ 0x2E2E'2E2E'2E2E'2E2E;
  const std::uint64_t zero_bytes =
      (points - 0x0101'0101'0101'0101) & ~points & 0x8080'8080'8080'8080;
  const auto point = static_cast<std::size_t>(std::countr_zero(zero_bytes) / 8);
  const std::size_t sign = text[0] == '-' ? 1 : 0;
  const std::size_t decimals = size - point - 1;
  if (zero_bytes == 0 || point == sign || decimals == 0 || decimals > 8) {
    return PlainCodeByDigits(cut);
  }
  const std::size_t integer_digits = point - sign;
  std::uint64_t integer = 0;
  std::uint64_t fraction = 0;
  if (!EightDigits(LastDigits(head << (8 * (8 - point)), integer_digits), integer) ||
      !EightDigits(LastDigits(LoadAs<std::uint64_t>(text + size - 8), decimals), fraction) ||
      (integer_digits > 1 && integer < kPowersOfTen[integer_digits - 1])) {
    return 0;  // a byte that is not a digit, or a leading zero
  }
  const std::uint64_t value = integer * kPowersOfTen[decimals] + fraction;
  if (value > kLargestValue || (sign == 1 && value == 0)) return 0;
  return decimals | std::uint64_t{sign} << 4 | value << 5;
}

// Keeps the cut of a text outside the plain form in the side store; its code into `code`.
// False when the side store is full.
[[gnu::noinline]] bool StoreSideText(std::string_view text, std::uint64_t& code) {
  if (Nodes.side_places.size() >= kSideTexts) return false;
  const std::string_view cut = CutCoordinate(text);
  code = static_cast<std::uint64_t>(Nodes.side_places.size()) << 4;
  Nodes.side_places.push_back(static_cast<std::uint64_t>(Nodes.side_texts.size()) << 6 |
                              cut.size());
  Nodes.side_texts += cut;
  return true;
}

// The code of a field's text: its plain code, else the number of its cut in the side store.
// False when the side store is full.
bool CoordinateCode(std::string_view text, std::uint64_t& code) {
  code = PlainCode(text.substr(0, std::min(text.size(), kCoordinateUnits)));
  return code != 0 || StoreSideText(text, code);
}

// "00" to "99".
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t k = 0; k < 100; ++k) {
    pairs[2 * k] = static_cast<char>('0' + k / 10);
    pairs[2 * k + 1] = static_cast<char>('0' + k % 10);
  }
  return pairs;
}();

CoordinateText CoordinateFromCode(std::uint64_t code) {
  CoordinateText text;
  const auto decimals = static_cast<std::size_t>(code & 15);
  if (decimals == 0) {
    const std::uint64_t place = Nodes.side_places[code >> 4];
    text.size = static_cast<std::uint8_t>(place & 63);
    std::memcpy(text.bytes, Nodes.side_texts.data() + (place >> 6), text.size);
    return text;
  }
  // The value's digits, two at a time from the last, then zeros up to one before the point.
  char digits[12];
  char* const end = digits + sizeof digits;
  char* first = end;
  std::uint64_t value = code >> 5;
  for (; value >= 100; value /= 100) {
    first -= 2;
    std::memcpy(first, &kDigitPairs[2 * (value % 100)], 2);
  }
  if (value >= 10) {
    first -= 2;
    std::memcpy(first, &kDigitPairs[2 * value], 2);
  } else {
    *--first = static_cast<char>('0' + value);
  }
  while (end - first <= static_cast<std::ptrdiff_t>(decimals)) *--first = '0';
  char* out = text.bytes;
  if (code & 16) *out++ = '-';
  const std::size_t integer_digits = static_cast<std::size_t>(end - first) - decimals;
  std::memcpy(out, first, integer_digits);
  out += integer_digits;
  *out++ = '.';
  std::memcpy(out, end - decimals, decimals);
  text.size = static_cast<std::uint8_t>(out + decimals - text.bytes);
  return text;
}

// ReadCoordinateNumber of the code's text. Both the integer value and the power of ten are exact
// doubles, so their quotient is the double nearest to the decimal number, as the text's reading
// gives it.
double CoordinateNumber(std::uint64_t code) {
  const auto decimals = static_cast<std::size_t>(code & 15);
  if (decimals == 0) {
    const CoordinateText text = CoordinateFromCode(code);
    return ReadCoordinateNumber(text);
  }
  const double number =
      static_cast<double>(code >> 5) / static_cast<double>(kPowersOfTen[decimals]);
  return (code & 16) ? -number : number;
}

void PackCoordinates(PackedCoordinates& to, std::uint64_t lat, std::uint64_t lon) {
  StoreAs<std::uint64_t>(to.bytes, lat | lon << kCodeBits);
  to.bytes[8] = static_cast<unsigned char>(lon >> (64 - kCodeBits));
}

std::uint64_t LatCode(const PackedCoordinates& from) {
  return LoadAs<std::uint64_t>(from.bytes) & kCodeMask;
}

std::uint64_t LonCode(const PackedCoordinates& from) {
  return LoadAs<std::uint64_t>(from.bytes) >> kCodeBits | std::uint64_t{from.bytes[8]}
                                                              << (64 - kCodeBits);
}

// BuildIdBands over the IDs id_at(0) to id_at(count - 1).
template <typename IdAt>
void BuildIdBandsOver(IdBands& bands, IdAt id_at, std::int64_t count) {
  bands.ready = false;
  if (count <= 0 || count >= 0xFFFF'FFFF) return;
  bands.first = id_at(0);
  bands.last = id_at(count - 1);
  const std::uint64_t range = Distance(bands.last, bands.first);
  const std::uint64_t wanted_bands = static_cast<std::uint64_t>(count / 2) + 1;
  int shift = 0;
  while ((range >> shift) >= wanted_bands) ++shift;
  bands.shift = shift;
  const std::size_t band_count = static_cast<std::size_t>(range >> shift) + 1;
  bands.starts.assign(band_count + 1, 0);
  std::size_t band = 0;
  for (std::int64_t k = 0; k < count; ++k) {
    const auto own = static_cast<std::size_t>(Distance(id_at(k), bands.first) >> shift);
    while (band <= own) bands.starts[band++] = static_cast<std::uint32_t>(k);
  }
  while (band <= band_count) bands.starts[band++] = static_cast<std::uint32_t>(count);
  bands.ready = true;
}

}  // namespace

void BuildIdBands(IdBands& bands, const std::int64_t* table, std::int64_t count) {
  BuildIdBandsOver(
      bands, [table](std::int64_t k) { return table[k]; }, count);
}

std::int64_t SearchIdBands(const IdBands& bands, const std::int64_t* table, std::int64_t key) {
  if (key < bands.first || key > bands.last) return -1;
  const auto band = static_cast<std::size_t>(Distance(key, bands.first) >> bands.shift);
  return SearchIds(table, bands.starts[band], std::int64_t{bands.starts[band + 1]} - 1, key);
}

void ClearIdBands(IdBands& bands) {
  bands.ready = false;
  bands.starts.clear();
  bands.starts.shrink_to_fit();
}

void ClearNodeTable() {
  // The memory stays with the table for the next import, as the table itself does.
  Nodes.distance_bytes = 0;
  Nodes.side_texts.clear();
  Nodes.side_places.clear();
  Nodes.ascending = true;
  Nodes.repeats = false;
  ClearIdBands(Nodes.bands);
  LastNodeIndex = -1;
  growth_error = 0;
}

bool AppendNode(std::int64_t id, std::string_view lat, std::string_view lon) {
  const std::int64_t index = LastNodeIndex + 1;
  const std::int64_t block = index / kBlock;
  const std::int64_t slot = index % kBlock;
  std::uint64_t lat_code = 0;
  std::uint64_t lon_code = 0;
  if (index >= kNodeTableReserve) {
    growth_error = ENOMEM;
    return false;
  }
  if (!GrowRegion(Nodes.coordinates, index + 1, kNodeTableFloor, kNodeTableReserve) ||
      (slot == 0 && !GrowRegion(Nodes.blocks, block + 1, kBlockFloor, kBlockReserve)) ||
      !CoordinateCode(lat, lat_code) || !CoordinateCode(lon, lon_code)) {
    return false;
  }
  // The entry before is still in open_ids, also when it closed the block before.
  const std::int64_t before = Nodes.open_ids[(index + kBlock - 1) % kBlock];
  Nodes.open_ids[slot] = id;
  if (slot == 0) Nodes.blocks.entries()[block].first = id;
  if (slot == kBlock - 1 && !CloseOpenBlock(block)) return false;
  PackCoordinates(Nodes.coordinates.entries()[index], lat_code, lon_code);
  if (index > 0) {
    Nodes.ascending = Nodes.ascending && id >= before;
    Nodes.repeats = Nodes.repeats || id == before;
  }
  Nodes.bands.ready = false;
  LastNodeIndex = index;
  return true;
}

void FinishNodeTable() {
  // Memory that an earlier, larger import used and this one did not goes back to the system.
  const std::int64_t count = LastNodeIndex + 1;
  const std::int64_t blocks = (count + kBlock - 1) / kBlock;
  DiscardRegion(Nodes.coordinates.region,
                static_cast<std::size_t>(count) * sizeof(PackedCoordinates));
  DiscardRegion(Nodes.distances.region, static_cast<std::size_t>(Nodes.distance_bytes));
  DiscardRegion(Nodes.blocks.region, static_cast<std::size_t>(blocks) * sizeof(NodeIdBlock));
  Nodes.bands.ready = false;
  if (Nodes.ascending) {
    const NodeIdBlock* firsts = Nodes.blocks.entries();
    BuildIdBandsOver(
        Nodes.bands, [firsts](std::int64_t k) { return firsts[k].first; }, blocks);
  }
}

std::size_t NodeTableBytes() {
  return Nodes.blocks.region.committed + Nodes.distances.region.committed +
         Nodes.coordinates.region.committed + sizeof Nodes.open_ids + Nodes.side_texts.capacity() +
         Nodes.side_places.capacity() * sizeof(std::uint64_t) +
         Nodes.bands.starts.capacity() * sizeof(std::uint32_t);
}

std::int64_t NodeTableBytesAtMost(std::int64_t count) {
  const auto bytes = [](std::int64_t entries, std::size_t each) {
    return entries * static_cast<std::int64_t>(each);
  };
  // A region commits beyond what it is asked for by less than one step: a thirty-second of what
  // it holds plus a large page, at most 64 MiB.
  const auto with_step = [](std::int64_t held) {
    return held +
           std::min<std::int64_t>(std::int64_t{64} << 20, held / 32 + (std::int64_t{2} << 20));
  };
  const std::int64_t blocks = (count + kBlock - 1) / kBlock;
  const std::int64_t full_blocks = count / kBlock;
  // Band b of the lookup aid over the blocks: at most blocks / 2 + 1 bands, and one end more.
  const std::int64_t bands = bytes(blocks / 2 + 2, sizeof(std::uint32_t));
  return with_step(bytes(count, sizeof(PackedCoordinates))) +
         with_step(bytes(blocks, sizeof(NodeIdBlock))) +
         with_step(bytes(full_blocks, (kBlock - 1) * sizeof(std::uint64_t))) +
         static_cast<std::int64_t>(sizeof Nodes.open_ids) + bands;
}

std::int64_t NodeTableBytesAtLeast(std::int64_t count) {
  const std::int64_t blocks = (count + kBlock - 1) / kBlock;
  return count * std::int64_t{sizeof(PackedCoordinates)} +
         blocks * std::int64_t{sizeof(NodeIdBlock)};
}

void PlaceNodeTable(const std::string& folder) {
  if (folder == NodeTableFolder()) return;
  ReleaseNodeTable();
  Nodes.blocks.file_folder = Nodes.distances.file_folder = Nodes.coordinates.file_folder = folder;
}

const std::string& NodeTableFolder() {
  return Nodes.coordinates.file_folder;
}

void ReleaseNodeTable() {
  ClearNodeTable();
  ReleaseRegion(Nodes.blocks.region);
  ReleaseRegion(Nodes.distances.region);
  ReleaseRegion(Nodes.coordinates.region);
  Nodes.side_texts.shrink_to_fit();
  Nodes.side_places.shrink_to_fit();
}

int NodeTableError() {
  return growth_error;
}

std::int64_t NodeIds(std::int64_t index) {
  const std::int64_t block = index / kBlock;
  const std::int64_t slot = index % kBlock;
  if (block == FullBlocks()) return Nodes.open_ids[slot];
  const NodeIdBlock& entry = Nodes.blocks.entries()[block];
  if (slot == 0) return entry.first;
  const std::uint64_t place = entry.place;
  const auto code = static_cast<unsigned>(place & 7);
  const unsigned char* at = Nodes.distances.entries() + (place >> 3) + (slot - 1) * kWidths[code];
  return AddDistance(entry.first, ReadDistance(at, code));
}

CoordinateText NodeLats(std::int64_t index) {
  return CoordinateFromCode(LatCode(Nodes.coordinates.entries()[index]));
}

CoordinateText NodeLons(std::int64_t index) {
  return CoordinateFromCode(LonCode(Nodes.coordinates.entries()[index]));
}

void NodePosition(std::int64_t index, double& lat, double& lon) {
  lat = CoordinateNumber(LatCode(Nodes.coordinates.entries()[index]));
  lon = CoordinateNumber(LonCode(Nodes.coordinates.entries()[index]));
}

std::int64_t FindNodeIndex(std::int64_t id) {
  if (LastNodeIndex < 0) return -1;
  if (!Nodes.bands.ready) return BinarySearchIds(NodeIds, 0, LastNodeIndex, id);
  // An ascending table holds the key at most once, and then the search finds it there; only
  // in a run of equal IDs does the search's path decide which of them it meets.
  const std::int64_t found = SearchAscending(id);
  if (found < 0 || !Nodes.repeats) return found;
  const bool in_run = (found > 0 && NodeIds(found - 1) == id) ||
                      (found < LastNodeIndex && NodeIds(found + 1) == id);
  return in_run ? BinarySearchIds(NodeIds, 0, LastNodeIndex, id) : found;
}

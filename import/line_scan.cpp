// The scans of the import's hot loops: the quoted fields of a line and its element markers,
// sixteen bytes at a time.
#include <algorithm>
#include <bit>

#include "import/line_scan.h"
#include "import/road_passes.h"

void QuotedFields(std::string_view line, std::span<std::string_view> fields) {
  const char* data = line.data();
  const std::size_t size = line.size();
  std::size_t field = 0;
  std::size_t start = 0;
  auto cut_at = [&](std::size_t at) {
    fields[field++] = std::string_view(data + start, at - start);
    start = at + 1;
  };
  // The quotes of the first 64 bytes as one bit mask: that covers the first three attributes of
  // a node line. Sixteen bytes at a time, the last block moved back to end with the text.
  constexpr std::array<char, 1> kQuote = {'"'};
  const std::size_t head = std::min<std::size_t>(size, 64);
  std::uint64_t quotes = 0;
  std::size_t at = 0;
  if (head >= 16) {
    for (; at + 16 <= head; at += 16) quotes |= std::uint64_t{MatchBlock(data + at, kQuote)} << at;
    if (at < head) quotes |= std::uint64_t{MatchBlock(data + head - 16, kQuote)} << (head - 16);
  } else {
    for (; at < head; ++at) quotes |= static_cast<std::uint64_t>(data[at] == '"') << at;
  }
  at = head;
  for (; quotes != 0 && field < fields.size(); quotes &= quotes - 1) {
    cut_at(static_cast<std::size_t>(std::countr_zero(quotes)));
  }
  for (; at < size && field < fields.size(); ++at) {
    if (data[at] == '"') cut_at(at);
  }
  if (field < fields.size()) fields[field++] = std::string_view(data + start, size - start);
  while (field < fields.size()) fields[field++] = {};
}

namespace {

// The element marker that stands at `at`, a "<" in the line. The markers differ in their second
// byte, so at most one of them stands at one place.
unsigned ElementMarkerAt(std::string_view line, std::size_t at) {
  switch (at + 1 < line.size() ? line[at + 1] : '\0') {
    case 'n':
      if (HasAt(line, at, "<node id=")) return kNodeOpen;
      return HasAt(line, at, "<nd ref=") ? kNodeRef : 0u;
    case 'w':
      return HasAt(line, at, "<way id=") ? kWayOpen : 0u;
    case '/':
      if (HasAt(line, at, "</way>")) return kWayClose;
      return HasAt(line, at, "</osm>") ? kOsmClose : 0u;
    default:
      return 0;
  }
}

}  // namespace

unsigned FindElementMarkers(std::string_view line) {
  unsigned found = 0;
  ForEachByteOf(line, std::array<char, 1>{'<'},
                [&](std::size_t at) { found |= ElementMarkerAt(line, at); });
  return found;
}

// The catalogue of regions ("index-v1-nogeom.json") on arbitrary bytes, as the batch walks it:
// parsed, kept as the working folder's copy and read from there, searched by a word (the
// input's first line, so also a word that is not UTF-8) and listed one region a line with four
// tab-separated fields. Every region offered has an id and a ".pbf" address, all its fields are
// UTF-8 without control characters (so each stays one line of four fields), the copy reads as
// the answer did, and a search finds exactly the regions whose id or name holds the word,
// sorted by id.
#include <algorithm>
#include <cstdint>

#include "acquire/acquire.h"
#include "fuzz_support.h"
#include "platform/catalogue.h"
#include "platform/utf8.h"

namespace {

bool SameRegions(const std::vector<Region>& a, const std::vector<Region>& b) {
  return std::ranges::equal(a, b, [](const Region& x, const Region& y) {
    return x.id == y.id && x.name == y.name && x.parent == y.parent && x.pbf_url == y.pbf_url;
  });
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF) without
// control characters.
bool IsPlainText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7f) return false;
      ++at;
      continue;
    }
    const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || at + length > text.size()) return false;
    std::uint32_t code = lead & (0x7f >> length);
    for (int i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    if (code >= 0x80 && code < 0xa0) return false;  // the C1 controls
    at += static_cast<std::size_t>(length);
  }
  return true;
}

bool Holds(const std::string& text, const std::string& upper_word) {
  return Utf8ToUpperSimple(text).find(upper_word) != std::string::npos;
}

void CheckSearch(const std::vector<Region>& regions, std::string_view word) {
  const std::vector<Region> found = MatchingRegions(regions, word);
  FuzzCheck(std::ranges::is_sorted(found, {}, &Region::id), "the regions found are not sorted");
  const std::string upper = Utf8ToUpperSimple(word);
  std::size_t matching = 0;
  for (const Region& region : regions) {
    matching += Holds(region.id, upper) || Holds(region.name, upper) ? 1 : 0;
  }
  FuzzCheck(found.size() == matching, "the search found another number of regions");
  for (const Region& region : found) {
    FuzzCheck(Holds(region.id, upper) || Holds(region.name, upper), "a region found without it");
  }
  if (word.empty()) FuzzCheck(found.size() == regions.size(), "the empty word misses regions");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  const std::string_view bytes = FuzzBytes(data, size);
  std::vector<Region> regions;
  if (!ParseRegionCatalogue(bytes, regions)) {
    FuzzCheck(regions.empty(), "regions from a text that is no catalogue");
    return 0;
  }
  for (const Region& region : regions) {
    FuzzCheck(!region.id.empty() && !region.pbf_url.empty(), "a region without an extract");
    for (const std::string* field : {&region.id, &region.name, &region.parent, &region.pbf_url}) {
      FuzzCheck(IsPlainText(*field), "a field that is not one line of text: " + *field);
    }
  }

  // A fresh copy in the working folder serves without a request to the server.
  WriteFuzzFile(std::string("osm_data/") + kCatalogueName, bytes);
  std::vector<Region> kept;
  std::string note;
  std::string error;
  FuzzCheck(LoadRegionCatalogue(kept, note, error) && note.empty() && SameRegions(kept, regions),
            "the copy reads otherwise than the answer");

  CheckSearch(regions, "");
  CheckSearch(regions, bytes.substr(0, std::min(bytes.find('\n'), std::size_t{16})));
  if (!regions.empty()) CheckSearch(regions, Utf8Prefix(regions.back().name, 3));
  return 0;
}

// The sixteen-bytes-at-a-time scans of the import's hot loops, private to import/: only the
// files of the import compile the intrinsics.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Bit i set when byte i of the 16 bytes at `at` equals one of `bytes`.
template <std::size_t N>
unsigned MatchBlock(const char* at, const std::array<char, N>& bytes) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i hits = _mm_setzero_si128();
  for (char byte : bytes) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(byte)));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
#else
  unsigned hits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    for (char byte : bytes) hits |= at[i] == byte ? 1u << i : 0;
  }
  return hits;
#endif
}

// Calls visit(offset) for every byte of `text` that equals one of `bytes`, in order.
template <std::size_t N, typename Visit>
void ForEachByteOf(std::string_view text, const std::array<char, N>& bytes, Visit visit) {
  const std::size_t size = text.size();
  if (size < 16) {
    for (std::size_t at = 0; at < size; ++at) {
      for (char byte : bytes) {
        if (text[at] == byte) visit(at);
      }
    }
    return;
  }
  std::size_t block = 0;
  auto visit_hits = [&](unsigned hits) {
    for (; hits != 0; hits &= hits - 1) {
      visit(block + static_cast<std::size_t>(std::countr_zero(hits)));
    }
  };
  for (; block + 16 <= size; block += 16) visit_hits(MatchBlock(text.data() + block, bytes));
  // The rest is read as the sixteen bytes that end the text, those already seen shifted out:
  // no byte-by-byte tail, and nothing read beyond the text.
  if (block < size) {
    const std::size_t last = size - 16;
    visit_hits(MatchBlock(text.data() + last, bytes) >> (block - last));
  }
}

// Whether the literal `marker` stands in `text` at byte offset `at` (at most text.size()); the
// fixed length lets the compiler compare whole words.
template <std::size_t N>
bool HasAt(std::string_view text, std::size_t at, const char (&marker)[N]) {
  return text.size() - at >= N - 1 && std::memcmp(text.data() + at, marker, N - 1) == 0;
}

// SortIds: the way tables' sort, a radix sort in place, most significant digit first. Its time
// grows with the number of IDs times the bytes their range spans, not with n log n, and it needs
// no second buffer as large as the table: the endpoint table of a large region is sorted while
// the node table is at its full size.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "import/road_passes.h"

namespace {

constexpr int kDigitBits = 8;
constexpr std::size_t kDigitValues = std::size_t{1} << kDigitBits;
// A part this small is sorted by comparison: its per-digit tables would cost more than the part.
constexpr std::size_t kComparisonSortPart = 256;

// The digit of an ID at `shift`, counted over the ID's distance from the table's smallest ID,
// so that signed IDs order as their distances do and the range's unused high bits are skipped.
struct DigitOf {
  std::uint64_t smallest;
  int shift;
  std::size_t operator()(std::int64_t id) const {
    return static_cast<std::size_t>(((static_cast<std::uint64_t>(id) - smallest) >> shift) &
                                    (kDigitValues - 1));
  }
};

// Moves every ID into its digit's bucket (American flag sort: each ID is swapped straight to
// the next free place of its bucket). `ends` receives where each bucket ends.
void DistributeByDigit(std::int64_t* ids, std::size_t count, DigitOf digit,
                       std::array<std::size_t, kDigitValues>& ends) {
  std::array<std::size_t, kDigitValues> next{};
  for (std::size_t i = 0; i < count; ++i) ++ends[digit(ids[i])];
  std::size_t sum = 0;
  for (std::size_t d = 0; d < kDigitValues; ++d) {
    next[d] = sum;
    sum += ends[d];
    ends[d] = sum;
  }
  for (std::size_t d = 0; d < kDigitValues; ++d) {
    while (next[d] < ends[d]) {
      std::int64_t id = ids[next[d]];
      std::size_t its = digit(id);
      while (its != d) {  // a cycle of swaps that ends with an ID of bucket d in hand
        std::swap(id, ids[next[its]++]);
        its = digit(id);
      }
      ids[next[d]++] = id;
    }
  }
}

// Sorts the IDs by their distance bits from `shift` + 7 down to 0; the bits above are equal.
void SortByDigitsFrom(std::int64_t* ids, std::size_t count, std::uint64_t smallest, int shift) {
  if (count <= kComparisonSortPart) {
    std::sort(ids, ids + count);
    return;
  }
  std::array<std::size_t, kDigitValues> ends{};
  DistributeByDigit(ids, count, {smallest, shift}, ends);
  if (shift == 0) return;
  // The next digit may overlap this one's low bits, which are equal within a bucket.
  const int next_shift = std::max(shift - kDigitBits, 0);
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    if (end - begin > 1) SortByDigitsFrom(ids + begin, end - begin, smallest, next_shift);
    begin = end;
  }
}

}  // namespace

void SortIds(std::int64_t* ids, std::int64_t count) {
  if (count < 2) return;
  const auto size = static_cast<std::size_t>(count);
  const auto [low, high] = std::minmax_element(ids, ids + size);
  const std::uint64_t smallest = static_cast<std::uint64_t>(*low);
  const std::uint64_t range = static_cast<std::uint64_t>(*high) - smallest;
  if (range == 0) return;
  const int bits = static_cast<int>(std::bit_width(range));
  SortByDigitsFrom(ids, size, smallest, std::max(bits - kDigitBits, 0));
}

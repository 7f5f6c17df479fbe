// The text primitives: marker search, separated fields, integers, counts, coordinate cuts.
#include "platform/text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/utf8.h"

namespace {

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

int DigitValue(char c, int base) {
  if (base == 10) return (c >= '0' && c <= '9') ? c - '0' : -1;
  int value = 99;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (LowerAscii(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

std::string_view TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

std::string_view TrimWhitespace(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::size_t FindText(std::string_view text, std::string_view pattern) {
  if (text.empty() || pattern.empty() || pattern.size() > text.size()) return 0;
  const char* begin = text.data();
  const char* last = begin + (text.size() - pattern.size());  // the last place it can start
  for (const char* at = begin; at <= last; ++at) {
    at = static_cast<const char*>(
        std::memchr(at, pattern[0], static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return 0;
    const auto offset = static_cast<std::size_t>(at - begin);
    if (MarkerAt(text, offset, pattern)) return offset + 1;
  }
  return 0;
}

std::size_t FindTextNoCase(std::string_view text, std::string_view pattern) {
  if (text.empty() || pattern.empty() || pattern.size() > text.size()) return 0;
  for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < pattern.size() && FoldAscii(text[at + i]) == FoldAscii(pattern[i])) ++i;
    if (i == pattern.size()) return at + 1;
  }
  return 0;
}

std::string_view SeparatedField(std::string_view line, char separator, int n) {
  if (n < 1) return {};
  const char* at = line.data();
  const char* end = line.data() + line.size();
  for (int field = 1; field < n; ++field) {
    const void* next = std::memchr(at, separator, static_cast<std::size_t>(end - at));
    if (next == nullptr) return {};
    at = static_cast<const char*>(next) + 1;
  }
  const void* stop = std::memchr(at, separator, static_cast<std::size_t>(end - at));
  const char* field_end = stop ? static_cast<const char*>(stop) : end;
  return std::string_view(at, static_cast<std::size_t>(field_end - at));
}

std::int64_t ToInteger(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  } else if (at < text.size() && text[at] == '%') {
    base = 2;
    ++at;
  }
  // The magnitude may reach 2^63 only for a negative value.
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t magnitude = 0;
  if (base == 10) {
    // Up to 18 decimal digits cannot reach the limit: only longer numbers need the check.
    const std::size_t unchecked_end = std::min(text.size(), at + 18);
    for (; at < unchecked_end && static_cast<unsigned char>(text[at] - '0') < 10; ++at) {
      magnitude = magnitude * 10 + static_cast<unsigned char>(text[at] - '0');
    }
  }
  const auto radix = static_cast<std::uint64_t>(base);
  for (int digit; at < text.size() && (digit = DigitValue(text[at], base)) >= 0; ++at) {
    const auto d = static_cast<std::uint64_t>(digit);
    magnitude = magnitude <= (limit - d) / radix ? magnitude * radix + d : limit;
  }
  if (!negative) return static_cast<std::int64_t>(magnitude);
  return magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                            : -static_cast<std::int64_t>(magnitude);
}

std::string FormatCount(std::int64_t value) {
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char reversed[32];
  int length = 0;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) reversed[length++] = ',';
    reversed[length++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude > 0);
  if (value < 0) reversed[length++] = '-';
  std::string text;
  text.reserve(static_cast<std::size_t>(length));
  while (length > 0) text += reversed[--length];
  return text;
}

std::string_view CutCoordinate(std::string_view text) {
  const std::size_t plain = std::min(text.size(), kCoordinateUnits);
  std::size_t at = 0;
  while (at < plain && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  if (at == plain) return text.substr(0, plain);
  // UTF-16 counts one unit for a character of the Basic Multilingual Plane (and for a malformed
  // byte, which becomes U+FFFD), two for a character beyond it (four UTF-8 bytes).
  std::size_t units = at;
  while (at < text.size()) {
    std::size_t next = Utf8NextOffset(text, at);
    std::size_t width = next - at == 4 ? 2 : 1;
    if (units + width > kCoordinateUnits) break;
    units += width;
    at = next;
  }
  return text.substr(0, at);
}

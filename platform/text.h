// The text primitives that every part of the tool examines its lines with: marker search,
// separated fields, integers, counts and the cut of a coordinate text, plus the small ASCII
// helpers. Positions count the bytes of the UTF-8 text from 1; 0 means absent. Nothing here
// allocates except FormatCount.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
// The C0 controls (below a blank) and DEL.
inline bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}
// Whether the text holds one: a line end or another control in a text that becomes a line of
// the log or a request header.
inline bool HasControlCharacter(std::string_view text) {
  return std::ranges::any_of(text, IsControlCharacter);
}
// 'A' to 'Z' as 'a' to 'z'; every other byte as it is.
inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Whether `text` starts with `lower_prefix` (given in lower case), the letters A to Z of `text`
// taken in either case.
bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix);
// The next line of `rest` (without its LF; a CR before it stays), taken off `rest`. The last line
// need not end with a LF.
std::string_view TakeLine(std::string_view& rest);
// The text without the spaces, tabs, CRs and LFs around it.
std::string_view TrimWhitespace(std::string_view text);

// Position of the first occurrence of `pattern`; 0 when there is none or either text is empty.
std::size_t FindText(std::string_view text, std::string_view pattern);
// The same with the letters A to Z matched in either case. Other characters match exactly (the
// patterns are all ASCII).
std::size_t FindTextNoCase(std::string_view text, std::string_view pattern);
// Field n (from 1) of `line` cut at every `separator`: field 1 is the text before the first
// one. Empty beyond the last field and for n below 1.
std::string_view SeparatedField(std::string_view line, char separator, int n);
// Field n of the line cut at every double quote: in a node line field 2 is the ID, field 4 the
// latitude and field 6 the longitude.
inline std::string_view QuotedField(std::string_view line, int n) {
  return SeparatedField(line, '"', n);
}
// Whether `marker` stands in `text` at byte offset `at`.
inline bool MarkerAt(std::string_view text, std::size_t at, std::string_view marker) {
  if (at > text.size() || marker.size() > text.size() - at) return false;
  for (std::size_t i = 0; i < marker.size(); ++i) {
    if (text[at + i] != marker[i]) return false;
  }
  return true;
}
// Blanks and tabs skipped, an optional sign, then decimal digits up to the first other
// character ("$" before them reads hexadecimal digits, "%" binary ones). No digits give 0; a
// value beyond the 64-bit range gives the nearest limit.
std::int64_t ToInteger(std::string_view text);
// Decimal text with a comma between groups of three digits: 1200000 gives "1,200,000".
std::string FormatCount(std::int64_t value);

// Coordinates are kept as at most 11 UTF-16 code units of their text (11 bytes of ASCII).
inline constexpr std::size_t kCoordinateUnits = 11;
// The first 11 UTF-16 units of the text; a character that the cut would split is dropped.
std::string_view CutCoordinate(std::string_view text);

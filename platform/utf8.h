// Counting and stepping through UTF-8 text by Unicode code points, and simple (one to one)
// upper-casing. Malformed bytes count as one character each, so no byte is ever skipped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Offset of the character after the one that starts at byte offset `at`.
std::size_t Utf8NextOffset(std::string_view text, std::size_t at);
// Number of characters.
std::size_t Utf8Length(std::string_view text);
// Byte offset of character number `index` (0-based); text.size() when beyond the end.
std::size_t Utf8ByteOffset(std::string_view text, std::size_t index);
// The first `count` characters.
std::string_view Utf8Prefix(std::string_view text, std::size_t count);

// Upper-cases each character to its own simple upper-case mapping, independent of the locale:
// "ß" stays "ß" and the number of characters never changes.
std::string Utf8ToUpperSimple(std::string_view text);
// The text without the blanks (spaces) around it; tabs stay.
std::string_view TrimBlanks(std::string_view text);

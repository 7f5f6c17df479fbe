// UTF-8 stepping by code points; upper-casing through QChar's simple case mapping.
#include "platform/utf8.h"

#include <QChar>
#include <QList>
#include <QString>

namespace {

// Length of the sequence that a lead byte announces; 1 for a byte that cannot lead one.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

std::size_t Utf8NextOffset(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  std::size_t length = SequenceLength(static_cast<unsigned char>(text[at]));
  if (at + length > text.size()) return at + 1;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(static_cast<unsigned char>(text[at + i]))) return at + 1;
  }
  return at + length;
}

std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); at = Utf8NextOffset(text, at)) ++count;
  return count;
}

std::size_t Utf8ByteOffset(std::string_view text, std::size_t index) {
  std::size_t at = 0;
  while (index > 0 && at < text.size()) {
    at = Utf8NextOffset(text, at);
    --index;
  }
  return at;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t count) {
  return text.substr(0, Utf8ByteOffset(text, count));
}

std::string Utf8ToUpperSimple(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = Utf8NextOffset(text, at);
    std::string_view character = text.substr(at, next - at);
    QString decoded = QString::fromUtf8(character.data(), static_cast<qsizetype>(character.size()));
    // A malformed byte decodes to U+FFFD: keep the original byte instead.
    if (next - at == 1 && static_cast<unsigned char>(character[0]) >= 0x80) {
      upper += character;
    } else {
      char32_t code = decoded.toUcs4().value(0);
      char32_t mapped = QChar::toUpper(code);
      upper += QString::fromUcs4(&mapped, 1).toStdString();
    }
    at = next;
  }
  return upper;
}

std::string_view TrimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// What the download reads of the server's answers, on arbitrary bytes: the header text of a
// header query or a body request (the last response, the header lookup, the sizes, the
// validator kept for a resume, which never holds a control character) and the published ".md5"
// text. Each header value is the trimmed value of the first line of its name, compared with a
// plain reading of the lines; the checksum is 32 lower-case hex digits from the start of the
// text, or none, and the bytes after the 33rd never change it (the download reads no more of
// the answer).
#include <cstdint>

#include "acquire/acquire.h"
#include "acquire/download.h"
#include "fuzz_support.h"
#include "platform/text.h"

namespace {

constexpr std::string_view kNames[] = {"etag", "last-modified", "date", "content-range",
                                       "content-length"};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// The value of the first line that begins with the name and a colon, read the plain way.
std::string PlainHeaderValue(std::string_view text, std::string_view lower_name) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::string head;
    for (const char c : line.substr(0, lower_name.size() + 1)) head += Lower(c);
    if (head != std::string(lower_name) + ":") continue;
    line.remove_prefix(lower_name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    return std::string(line);
  }
  return {};
}

void CheckHeaders(std::string_view text) {
  for (const std::string_view name : kNames) {
    FuzzCheck(HeaderValue(text, name) == PlainHeaderValue(text, name),
              "the header lookup differs for " + std::string(name));
  }
  const std::string_view last = FinalResponse(text);
  FuzzCheck(text.ends_with(last), "the last response is not the end of the text");
  if (last.size() != text.size()) {
    const std::size_t at = text.size() - last.size();
    FuzzCheck(last.starts_with("HTTP/") && text[at - 1] == '\n',
              "the last response does not begin at a status line");
  }
  FuzzCheck(last.find("\nHTTP/") == std::string_view::npos,
            "a status line after the last response");
  FuzzCheck(ExpectedSizeFromHeaders(text) >= 0 && ExpectedSizeFromHeaders(last) >= 0,
            "a negative size");
  const std::string validator = ValidatorOf(last);
  const std::string etag = HeaderValue(last, "etag");
  const std::string modified = HeaderValue(last, "last-modified");
  FuzzCheck(validator.empty() || validator == etag || validator == modified,
            "a validator that is neither the ETag nor the Last-Modified");
  // A Last-Modified may hold the same text as a weak ETag; that text is then kept as the date.
  FuzzCheck(!IsWeakEtag(etag) || validator != etag || validator == modified,
            "a weak ETag kept as the validator");
  FuzzCheck(!HasControlCharacter(validator), "a validator with a control character");
}

void CheckChecksum(std::string_view text) {
  const std::string digest = LeadingMd5(text);
  FuzzCheck(digest == LeadingMd5(text.substr(0, 33)), "bytes after the 33rd change the checksum");
  if (digest.empty()) return;
  FuzzCheck(digest.size() == 32, "a checksum of another length");
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const char c = digest[i];
    FuzzCheck(((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) && Lower(text[i]) == c,
              "a checksum that is not the text's leading hex digits");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = FuzzBytes(data, size);
  CheckHeaders(bytes);
  CheckChecksum(bytes);
  return 0;
}

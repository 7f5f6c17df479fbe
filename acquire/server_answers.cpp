// What the extract server's answers say: header lines, sizes, validators, refusals, the checksum
// it publishes beside an extract, and the file name an address names.
#include <algorithm>
#include <charconv>

#include "acquire/download.h"
#include "platform/http.h"
#include "platform/text.h"

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f');
}

// A size as a header gives it: blanks and tabs, an optional sign, decimal digits up to the
// first other character. 0 for anything that is not a size above 0.
std::int64_t SizeValue(std::string_view value) {
  const std::size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  value.remove_prefix(first);
  if (value.front() == '+') value.remove_prefix(1);
  std::int64_t size = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
  return error == std::errc() && size > 0 ? size : 0;
}

}  // namespace

std::string DecimalText(std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

// The lines of the last response in a header text (from its last status line on).
std::string_view FinalResponse(std::string_view header_text) {
  std::size_t last_response = 0;
  for (std::size_t at = header_text.find("HTTP/"); at != std::string_view::npos;
       at = header_text.find("HTTP/", at + 1)) {
    if (at == 0 || header_text[at - 1] == '\n') last_response = at;
  }
  return header_text.substr(last_response);
}

// The value of the first header line of that name (given in lower case, without its colon),
// without the blanks around it; empty when there is none.
std::string HeaderValue(std::string_view header_text, std::string_view lower_name) {
  while (!header_text.empty()) {
    std::string_view line = TakeLine(header_text);
    if (line.size() <= lower_name.size() || line[lower_name.size()] != ':' ||
        !StartsWithNoCase(line, lower_name)) {
      continue;
    }
    line.remove_prefix(lower_name.size() + 1);
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (last == std::string_view::npos || last < first) return {};  // blanks and a CR only
    return std::string(line.substr(first, last - first + 1));
  }
  return {};
}

bool IsWeakEtag(std::string_view etag) {
  return etag.starts_with("W/");
}

// The bytes that a later request may ask to continue with If-Range: a strong ETag (RFC 9110
// forbids a weak one there), else a Last-Modified that lies at least a second before the
// response's Date (a file changed within that second may have changed again); else none.
// A value with a control character inside is none: sent back in a request header, it would
// break the request.
std::string ValidatorOf(std::string_view header_text) {
  std::string etag = HeaderValue(header_text, "etag");
  if (!etag.empty() && !IsWeakEtag(etag) && !HasControlCharacter(etag)) return etag;
  std::string modified = HeaderValue(header_text, "last-modified");
  if (HasControlCharacter(modified)) return {};
  const std::int64_t modified_at = HttpDateSeconds(modified);
  const std::int64_t date = HttpDateSeconds(HeaderValue(header_text, "date"));
  if (modified_at >= 0 && date >= 0 && modified_at + 1 <= date) return modified;
  return {};
}

// Statuses that say "not now" rather than "not this": the bytes kept are still good.
bool IsPassingRefusal(long status) {
  return status == 403 || status == 429 || status == 503;
}

// The server's refusals, told before anything else is asked of it. No retry follows.
StepResult RefusalOf(const std::string& url, const ServerView& view) {
  if (!view.answered) return {};
  const std::string status = "(HTTP " + DecimalText(view.status) + ")";
  if (view.status == 404 || view.status == 410) {
    return Failure(url + ": not found on the server " + status +
                   ": the region may have been renamed");
  }
  if (view.status == 403 || view.status == 429 || view.status == 503) {
    std::string message = url + ": the server refuses downloads for now " + status;
    if (view.retry_after >= 0) {
      message += ", it asks to wait " + DecimalText(view.retry_after) + " s";
    }
    return Failure(message);
  }
  return {};
}

// The address of the checksum the server publishes beside an extract: ".md5" after its path.
std::string ChecksumUrl(std::string_view url) {
  const std::size_t path_end = std::min(url.find_first_of("?#"), url.size());
  return std::string(url.substr(0, path_end)) + ".md5" + std::string(url.substr(path_end));
}

// The digest at the start of an md5sum line, in lower case; empty when the text has none.
std::string LeadingMd5(std::string_view text) {
  if (text.size() < kMd5Digits) return {};
  for (std::size_t i = 0; i < kMd5Digits; ++i) {
    if (!IsHexDigit(text[i])) return {};
  }
  if (text.size() > kMd5Digits && IsHexDigit(text[kMd5Digits])) return {};  // a longer hash
  std::string digest(text.substr(0, kMd5Digits));
  for (char& c : digest) c = LowerAscii(c);
  return digest;
}

bool IsUsableFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::ranges::none_of(
      name, [](char c) { return c == '/' || c == '\\' || IsControlCharacter(c); });
}

std::string ExtractFileName(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find('?'));
  const std::size_t path_start = rest.find('/');
  if (path_start == std::string_view::npos) return {};
  const std::string_view path = rest.substr(path_start + 1);
  const std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  return IsUsableFileName(name) ? std::string(name) : std::string();
}

std::int64_t ExpectedSizeFromHeaders(std::string_view header_text) {
  constexpr std::string_view kHeaderName = "content-length:";
  while (!header_text.empty()) {
    const std::string_view line = TakeLine(header_text);
    if (StartsWithNoCase(line, kHeaderName)) return SizeValue(line.substr(kHeaderName.size()));
  }
  return 0;
}

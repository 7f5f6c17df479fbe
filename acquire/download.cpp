// The download of an extract: a header query for its size, the body into a temporary file
// beside the target with the size, the megabytes received, the bar and a working Cancel, the
// checksum the server publishes, and the rename that makes the file the job's input.
#include <algorithm>
#include <charconv>
#include <system_error>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/md5.h"
#include "platform/window.h"

namespace {

constexpr std::int64_t kMebibyte = 1048576;
constexpr std::int64_t kBarUnit = 1000;  // bytes per step of the progress bar
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::size_t kMd5Digits = 32;

std::string DecimalText(std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (LowerAscii(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

bool IsControlCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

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

StepResult Failure(std::string message) {
  return {StepOutcome::Failed, std::move(message)};
}

StepResult Cancelled() {
  return {StepOutcome::Cancelled, {}};
}

bool Succeeded(const StepResult& result) {
  return result.outcome == StepOutcome::Done;
}

// Lets the window breathe; false once Cancel has ended the download.
bool KeepGoing() {
  PumpEvents();
  return download_active == 1;
}

// The body on its way: the temporary file, its checksum and what the controls show.
struct BodyTransfer {
  TextWriter file;
  std::string published_md5;  // empty: the server publishes none, nothing to hash
  Md5 md5;
  std::int64_t expected = 0;   // shown: the first Content-Length, also one of a redirect
  std::int64_t announced = 0;  // by the final answer to the header query; 0 when unknown
  std::int64_t received = 0;
  std::int64_t shown_megabytes = 0;
  std::int64_t bar_position = -1;
};

// The size the last response of a header text announces (its lines after the last status
// line), which the body must reach; a redirect's own length says nothing about it.
std::int64_t FinalResponseSize(std::string_view header_text) {
  std::size_t last_response = 0;
  for (std::size_t at = header_text.find("HTTP/"); at != std::string_view::npos;
       at = header_text.find("HTTP/", at + 1)) {
    if (at == 0 || header_text[at - 1] == '\n') last_response = at;
  }
  return ExpectedSizeFromHeaders(header_text.substr(last_response));
}

// Steps 1 to 3: the header query and the sizes it announces. `answered` tells whether the
// server could be reached at all.
StepResult QueryExpectedSize(const std::string& url, BodyTransfer& transfer, bool& answered) {
  std::string header_text;
  const HttpResult head = HttpHead(url, header_text, KeepGoing);
  if (download_active != 1) return Cancelled();
  answered = head.end == HttpEnd::Complete;
  // Without an answer there is no size; the body request will tell what is wrong.
  if (!answered) header_text.clear();
  transfer.expected = ExpectedSizeFromHeaders(header_text);
  if (head.status >= 200 && head.status <= 299) transfer.announced = FinalResponseSize(header_text);
  return {};
}

// Step 6.
void ShowSize(std::int64_t expected) {
  SetText(kSizeCaption, "Filesize (MB) :");
  SetText(kLoadedCaption, "Data loaded (MB) :");
  SetText(kSizeValue, DecimalText(expected / kMebibyte));
  SetProgressRange(0, expected / kBarUnit);
}

// Step 7.3: the whole-megabyte count when it changes, the bar while the size is not passed.
void ShowReceived(BodyTransfer& transfer) {
  const std::int64_t megabytes = transfer.received / kMebibyte;
  if (megabytes != transfer.shown_megabytes) {
    SetText(kLoadedValue, DecimalText(megabytes));
    transfer.shown_megabytes = megabytes;
  }
  if (transfer.received > transfer.expected) return;
  const std::int64_t position = transfer.received / kBarUnit;
  if (position != transfer.bar_position) {
    SetProgressPosition(kProgressBar, position);
    transfer.bar_position = position;
  }
}

// Steps 7.3 to 7.5 for one block. False stops the transfer: the file could not take the
// block, or Cancel was pressed.
bool TakeBlock(BodyTransfer& transfer, std::string_view block) {
  transfer.received += static_cast<std::int64_t>(block.size());
  ShowReceived(transfer);
  if (!WriteDirect(transfer.file, block)) return false;
  if (!transfer.published_md5.empty()) Md5Add(transfer.md5, block);
  return KeepGoing();
}

// Steps 7 and 8: the body into the open temporary file, then the bar to 0 and the file closed.
StepResult ReceiveBody(const std::string& url, BodyTransfer& transfer) {
  const HttpResult body = HttpGet(
      url, HttpStatusRule::SuccessOnly,
      [&](std::string_view block) { return TakeBlock(transfer, block); }, KeepGoing);
  SetProgressPosition(kProgressBar, 0);
  const bool closed = CloseTextWriter(transfer.file);
  if (download_active != 1) return Cancelled();
  if (body.end == HttpEnd::Stopped || !closed) {
    return Failure(FileErrorText(transfer.file.path, transfer.file.error));
  }
  if (body.end == HttpEnd::Failed) return Failure(url + ": " + body.error);
  // A server that sends no length and closes early ends the body without a transport error.
  if (transfer.received < transfer.announced) {
    return Failure(url + ": the transfer ended after " + DecimalText(transfer.received) + " of " +
                   DecimalText(transfer.announced) + " bytes");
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

// The published checksum, when the server answers 200 with an md5sum line; empty otherwise
// (no checksum, an error page, a timeout): the download then stands unchecked.
StepResult FetchPublishedMd5(const std::string& url, std::string& published) {
  std::string text;
  const HttpResult answer = HttpGet(
      ChecksumUrl(url), HttpStatusRule::AnyStatus,
      [&](std::string_view block) {
        text.append(block.substr(0, kMd5Digits + 1 - text.size()));
        return text.size() <= kMd5Digits;
      },
      KeepGoing);
  if (download_active != 1) return Cancelled();
  if (answer.status == 200 && answer.end != HttpEnd::Failed) published = LeadingMd5(text);
  return {};
}

StepResult VerifyChecksum(const std::string& url, const BodyTransfer& transfer) {
  if (transfer.published_md5.empty() || transfer.published_md5 == Md5Hex(transfer.md5)) return {};
  return Failure(url + ": the data received does not match the MD5 checksum " +
                 transfer.published_md5 + " published at " + ChecksumUrl(url));
}

StepResult Download(const std::string& folder, const std::string& name, const std::string& url) {
  if (!IsUsableFileName(name)) return Failure(url + ": the address names no file to store");
  const std::string target = folder + name;
  const std::string partial = target + std::string(kPartialSuffix);

  BodyTransfer transfer;
  bool answered = false;
  if (StepResult sized = QueryExpectedSize(url, transfer, answered); !Succeeded(sized)) {
    return sized;
  }
  // Asked for before the body, so that both come from the same version of an extract that the
  // server replaces now and then; not asked of a server that did not answer the header query.
  if (answered) {
    StepResult fetched = FetchPublishedMd5(url, transfer.published_md5);
    if (!Succeeded(fetched)) return fetched;
  }
  // Step 4: the temporary file; the target stays untouched until the data is complete.
  if (!CreateTextFile(transfer.file, partial)) {
    return Failure(FileErrorText(partial, transfer.file.error));
  }
  ShowSize(transfer.expected);
  StepResult result = ReceiveBody(url, transfer);
  if (Succeeded(result)) result = VerifyChecksum(url, transfer);
  if (Succeeded(result)) {
    if (const int error = RenameFile(partial, target); error != 0) {
      result = Failure(FileErrorText(target, error));
    }
  }
  if (!Succeeded(result)) DeleteFile(partial);
  return result;
}

}  // namespace

bool IsUsableFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || IsControlCharacter(c)) return false;
  }
  return true;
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
    const std::size_t end = header_text.find('\n');
    const std::string_view line = header_text.substr(0, end);
    header_text.remove_prefix(end == std::string_view::npos ? header_text.size() : end + 1);
    if (StartsWithNoCase(line, kHeaderName)) return SizeValue(line.substr(kHeaderName.size()));
  }
  return 0;
}

StepResult DownloadExtract(const std::string& folder, const std::string& name,
                           const std::string& url) {
  StepResult result = Download(folder, name, url);
  download_active = 0;
  return result;
}

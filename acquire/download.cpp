// The download of an extract: a header query for its size, the body into a temporary file
// beside the target with the size, the megabytes received, the bar and a working Cancel, the
// checksum the server publishes, and the rename that makes the file the job's input.
#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/md5.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr std::int64_t kMebibyte = 1048576;
constexpr std::int64_t kBarUnit = 1000;  // bytes per step of the progress bar
constexpr std::string_view kPartialSuffix = ".part";
constexpr std::string_view kRecordSuffix = ".download";
constexpr std::size_t kMd5Digits = 32;

std::string DecimalText(std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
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

// Lets the window breathe; false once Cancel has ended the download.
bool KeepGoing() {
  PumpEvents();
  return download_active == 1;
}

// What the header query learnt of the extract: its sizes, its validators, a refusal.
struct ServerView {
  bool answered = false;  // the server could be reached at all
  long status = 0;        // of the final response
  std::int64_t retry_after = -1;
  std::int64_t expected = 0;   // shown: the first Content-Length, also one of a redirect
  std::int64_t announced = 0;  // by the final answer when it is a success; 0 when unknown
  std::string etag;            // the final response's, as sent (a weak one starts "W/")
  std::string last_modified;
  std::string published_md5;  // empty: the server publishes none
};

// The body on its way: the temporary file, its checksum and what the controls show.
struct BodyTransfer {
  std::string url;
  std::string partial;         // the temporary file
  std::string partial_record;  // what a later job needs to ask for the rest of it
  TextWriter file;
  std::unique_ptr<Md5> md5 = std::make_unique<Md5>();
  std::int64_t expected = 0;   // shown as the size
  std::int64_t announced = 0;  // which the body must reach; 0 when unknown
  std::int64_t received = 0;   // the kept part included
  std::int64_t shown_megabytes = 0;
  std::int64_t bar_position = -1;
  std::int64_t resume_from = -1;  // the bytes kept from an earlier job; -1: the whole body
  std::string validator;          // of the bytes in the temporary file; empty: none
  bool restart = false;           // the answer to a resume did not fit: one plain GET follows
};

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
    return std::string(line.substr(first, last - first + 1));
  }
  return {};
}

bool IsWeakEtag(std::string_view etag) {
  return etag.starts_with("W/");
}

// Before the body: the header query, the sizes and validators it announces.
StepResult QueryServer(const std::string& url, ServerView& view) {
  std::string header_text;
  const HttpResult head = HttpHead(url, header_text, KeepGoing);
  if (download_active != 1) return Cancellation();
  view.answered = head.end == HttpEnd::Complete;
  // Without an answer there is no size; the body request will tell what is wrong.
  if (!view.answered) header_text.clear();
  view.status = head.status;
  view.retry_after = head.retry_after;
  view.expected = ExpectedSizeFromHeaders(header_text);
  if (head.status >= 200 && head.status <= 299) {
    const std::string_view final_response = FinalResponse(header_text);
    view.announced = ExpectedSizeFromHeaders(final_response);
    view.etag = HeaderValue(final_response, "etag");
    view.last_modified = HeaderValue(final_response, "last-modified");
  }
  return {};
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

// ---- the records beside the downloads: "<name>.download" and "<name>.part.download" ----

// Plain text, one "key value" line each. Values never hold a line end (see WriteRecord).
using Record = std::vector<std::pair<std::string, std::string>>;

std::string RecordValue(const Record& record, std::string_view key) {
  for (const auto& [name, value] : record) {
    if (name == key) return value;
  }
  return {};
}

Record ReadRecord(const std::string& path) {
  constexpr std::size_t kRecordLimit = std::size_t{64} * 1024;
  std::string text;
  Record record;
  if (!ReadWholeFile(path, text, kRecordLimit)) return record;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = TakeLine(rest);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    record.emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return record;
}

// A record that cannot be written is removed: a download never fails for it, and a stale one
// must not speak for a file that changed.
void WriteRecord(const std::string& path, const Record& record) {
  std::string text;
  for (const auto& [key, value] : record) {
    if (value.find_first_of("\r\n") != std::string::npos) {
      DeleteFile(path);
      return;
    }
    text.append(key).append(" ").append(value).append("\n");
  }
  if (ReplaceFileWith(path, text) != 0) DeleteFile(path);
}

std::int64_t RecordNumber(const Record& record, std::string_view key) {
  const std::string value = RecordValue(record, key);
  std::int64_t number = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() && end == value.data() + value.size() ? number : -1;
}

// The bytes that a later request may ask to continue with If-Range: a strong ETag (RFC 9110
// forbids a weak one there), else a Last-Modified that lies at least a second before the
// response's Date (a file changed within that second may have changed again); else none.
std::string ValidatorOf(std::string_view header_text) {
  std::string etag = HeaderValue(header_text, "etag");
  if (!etag.empty() && !IsWeakEtag(etag)) return etag;
  std::string modified = HeaderValue(header_text, "last-modified");
  const std::int64_t modified_at = HttpDateSeconds(modified);
  const std::int64_t date = HttpDateSeconds(HeaderValue(header_text, "date"));
  if (modified_at >= 0 && date >= 0 && modified_at + 1 <= date) return modified;
  return {};
}

void WritePartialRecord(const BodyTransfer& transfer) {
  if (transfer.validator.empty()) {
    DeleteFile(transfer.partial_record);
    return;
  }
  WriteRecord(transfer.partial_record,
              {{"address", transfer.url}, {"validator", transfer.validator}});
}

void RemovePartial(const BodyTransfer& transfer) {
  DeleteFile(transfer.partial);
  DeleteFile(transfer.partial_record);
}

// After a complete download: what a later job compares with the server and the disk.
void WriteDownloadRecord(const std::string& path, const std::string& target,
                         const BodyTransfer& transfer, const ServerView& view) {
  FileStamp stamp;
  if (!ReadFileStamp(target, stamp)) {
    DeleteFile(path);
    return;
  }
  WriteRecord(path, {{"address", transfer.url},
                     {"size", DecimalText(transfer.received)},
                     {"md5", Md5Hex(*transfer.md5)},
                     {"etag", view.etag},
                     {"last-modified", view.last_modified},
                     {"file-size", DecimalText(stamp.size)},
                     {"file-modified-ns", DecimalText(stamp.modified_ns)}});
}

// Whether the target is still the file the record describes, and the server says that its
// extract has not changed since: by its published MD5, else by a strong ETag, else by
// Last-Modified and the length together.
bool IsUnchanged(const std::string& target, const Record& record, const std::string& url,
                 const ServerView& view) {
  if (record.empty() || RecordValue(record, "address") != url) return false;
  FileStamp stamp;
  if (!ReadFileStamp(target, stamp) || stamp.size != RecordNumber(record, "file-size") ||
      stamp.modified_ns != RecordNumber(record, "file-modified-ns")) {
    return false;
  }
  if (!view.published_md5.empty()) return view.published_md5 == RecordValue(record, "md5");
  if (!view.etag.empty() && !IsWeakEtag(view.etag)) return view.etag == RecordValue(record, "etag");
  return !view.last_modified.empty() && view.announced > 0 &&
         view.last_modified == RecordValue(record, "last-modified") &&
         view.announced == RecordNumber(record, "size");
}

// The size announced, in megabytes, beside its caption.
void ShowSize(std::int64_t expected) {
  SetText(kSizeCaption, "Filesize (MB) :");
  SetText(kLoadedCaption, "Data loaded (MB) :");
  SetText(kSizeValue, DecimalText(expected / kMebibyte));
  SetProgressRange(0, expected / kBarUnit);
}

// While the body arrives: the whole-megabyte count when it changes, the bar while the size is not
// passed.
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

// The controls as a complete download of this file leaves them, without a byte fetched.
void ShowUnchanged(const ServerView& view, std::int64_t file_size) {
  ShowSize(view.expected);
  if (file_size / kMebibyte != 0) SetText(kLoadedValue, DecimalText(file_size / kMebibyte));
  SetProgressPosition(kProgressBar, 0);
}

// One block of the body: the file, the counts and the bar, then the window breathes. False stops
// the transfer: the file could not take the block, or Cancel was pressed.
bool TakeBlock(BodyTransfer& transfer, std::string_view block) {
  transfer.received += static_cast<std::int64_t>(block.size());
  ShowReceived(transfer);
  if (!WriteDirect(transfer.file, block)) return false;
  Md5Add(*transfer.md5, block);
  return KeepGoing();
}

// The answer to a request for the rest: a 206 for exactly the bytes asked appends, a 200 is
// the whole (perhaps new) file from its start; anything else is answered by one plain GET.
bool TakeResumeAnswer(BodyTransfer& transfer, long status, std::string_view header_text) {
  if (status == 206) {
    const std::string expected_range = "bytes " + DecimalText(transfer.resume_from) + "-" +
                                       DecimalText(transfer.announced - 1) + "/" +
                                       DecimalText(transfer.announced);
    if (HeaderValue(header_text, "content-range") == expected_range) return true;
    transfer.restart = true;
    return false;
  }
  if (status == 200) {
    CloseTextWriter(transfer.file);
    if (!CreateTextFile(transfer.file, transfer.partial)) return false;
    transfer.md5 = std::make_unique<Md5>();
    transfer.received = 0;
    transfer.shown_megabytes = 0;
    transfer.resume_from = -1;
    transfer.validator = ValidatorOf(header_text);
    WritePartialRecord(transfer);
    return true;
  }
  if (status == 416) {
    transfer.restart = true;
    return false;
  }
  return true;  // an error status: the status rule fails the request
}

bool TakeResponse(BodyTransfer& transfer, long status, std::string_view header_text) {
  if (transfer.resume_from >= 0) return TakeResumeAnswer(transfer, status, header_text);
  if (status >= 200 && status <= 299) {
    transfer.validator = ValidatorOf(header_text);
    WritePartialRecord(transfer);
  }
  return true;
}

// Statuses that say "not now" rather than "not this": the bytes kept are still good.
bool IsPassingRefusal(long status) {
  return status == 403 || status == 429 || status == 503;
}

// The body into the open temporary file, then the bar to 0 and the file closed.
// `keep` tells whether the temporary file may serve a later job after a failure.
StepResult ReceiveBody(BodyTransfer& transfer, bool& keep) {
  HttpGetOptions options;
  if (transfer.resume_from >= 0) {
    options.range_from = transfer.resume_from;
    options.if_range = transfer.validator;
  }
  options.on_response = [&](long status, std::string_view header_text) {
    return TakeResponse(transfer, status, header_text);
  };
  const HttpResult body = HttpGet(
      transfer.url, HttpStatusRule::SuccessOnly,
      [&](std::string_view block) { return TakeBlock(transfer, block); }, KeepGoing, options);
  SetProgressPosition(kProgressBar, 0);
  const bool closed = CloseTextWriter(transfer.file);
  keep = false;
  if (download_active != 1) return Cancellation();
  if (transfer.restart) return {};
  if (body.end == HttpEnd::Stopped || !closed) {
    return Failure(FileErrorText(transfer.file.path, transfer.file.error));
  }
  const bool transport_failure = body.status == 0 || (body.status >= 200 && body.status <= 299);
  keep = transport_failure || IsPassingRefusal(body.status);
  if (body.end == HttpEnd::Failed) return Failure(transfer.url + ": " + body.error);
  // A server that sends no length and closes early ends the body without a transport error.
  if (transfer.received < transfer.announced) {
    return Failure(transfer.url + ": the transfer ended after " + DecimalText(transfer.received) +
                   " of " + DecimalText(transfer.announced) + " bytes");
  }
  keep = false;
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
  if (download_active != 1) return Cancellation();
  if (answer.status == 200 && answer.end != HttpEnd::Failed) published = LeadingMd5(text);
  return {};
}

StepResult VerifyChecksum(const std::string& published, const BodyTransfer& transfer) {
  if (published.empty() || published == Md5Hex(*transfer.md5)) return {};
  return Failure(transfer.url + ": the data received does not match the MD5 checksum " + published +
                 " published at " + ChecksumUrl(transfer.url));
}

// The bytes a broken transfer of the same address left, when they can be continued: their
// validator, and a size below the whole. Hashed here, so that the checksum covers the whole
// file; the window breathes between blocks.
StepResult PrepareResume(BodyTransfer& transfer) {
  const Record record = ReadRecord(transfer.partial_record);
  const std::int64_t kept = FileSize(transfer.partial);
  if (record.empty() || RecordValue(record, "address") != transfer.url ||
      RecordValue(record, "validator").empty() || kept <= 0 || transfer.announced <= kept) {
    return {};
  }
  const bool hashed = ReadFileBlocks(transfer.partial, [&](std::string_view block) {
    Md5Add(*transfer.md5, block);
    return KeepGoing();
  });
  if (download_active != 1) return Cancellation();
  if (!hashed) {
    transfer.md5 = std::make_unique<Md5>();
    return {};
  }
  transfer.resume_from = kept;
  transfer.received = kept;
  transfer.validator = RecordValue(record, "validator");
  return {};
}

// Opens the temporary file: for appending when a resume is asked for, else empty.
StepResult OpenPartial(BodyTransfer& transfer) {
  const bool opened = transfer.resume_from >= 0 ? OpenAppendFile(transfer.file, transfer.partial)
                                                : CreateTextFile(transfer.file, transfer.partial);
  if (!opened) return Failure(FileErrorText(transfer.partial, transfer.file.error));
  return {};
}

// The transfer of the body: a resume when the kept bytes allow one, and one plain GET when
// the server's answer to it does not fit.
StepResult Transfer(BodyTransfer& transfer, DownloadResult& decision) {
  if (StepResult prepared = PrepareResume(transfer); !IsDone(prepared)) return prepared;
  if (StepResult opened = OpenPartial(transfer); !IsDone(opened)) return opened;
  if (transfer.resume_from > 0) ShowReceived(transfer);
  const std::int64_t resumed_at = transfer.resume_from;
  bool keep = false;
  StepResult result = ReceiveBody(transfer, keep);
  if (IsDone(result) && transfer.restart) {
    transfer.restart = false;
    transfer.resume_from = -1;
    transfer.received = 0;
    transfer.shown_megabytes = 0;
    transfer.bar_position = -1;
    transfer.md5 = std::make_unique<Md5>();
    if (StepResult opened = OpenPartial(transfer); !IsDone(opened)) return opened;
    result = ReceiveBody(transfer, keep);
  }
  // A part is kept only when a later job can ask for the rest of it.
  if (!IsDone(result) && !(keep && !transfer.validator.empty())) RemovePartial(transfer);
  if (IsDone(result) && transfer.resume_from > 0 && transfer.resume_from == resumed_at) {
    decision.decision = DownloadDecision::Resumed;
    decision.resumed_at = resumed_at;
  }
  return result;
}

DownloadResult Download(const std::string& folder, const std::string& name,
                        const std::string& url) {
  DownloadResult outcome;
  const auto finish = [&](StepResult result) {
    outcome.outcome = result.outcome;
    outcome.message = std::move(result.message);
    return outcome;
  };
  if (!IsUsableFileName(name)) return finish(Failure(url + ": the address names no file to store"));
  const std::string target = folder + name;
  const std::string target_record = target + std::string(kRecordSuffix);

  ServerView view;
  if (StepResult queried = QueryServer(url, view); !IsDone(queried)) return finish(queried);
  if (StepResult refused = RefusalOf(url, view); !IsDone(refused)) return finish(refused);
  // Asked for before the body, so that both come from the same version of an extract that the
  // server replaces now and then; not asked of a server that did not answer the header query.
  if (view.answered) {
    StepResult fetched = FetchPublishedMd5(url, view.published_md5);
    if (!IsDone(fetched)) return finish(fetched);
  }
  if (IsUnchanged(target, ReadRecord(target_record), url, view)) {
    ShowUnchanged(view, FileSize(target));
    outcome.decision = DownloadDecision::Unchanged;
    return finish({});
  }

  BodyTransfer transfer;
  transfer.url = url;
  transfer.partial = target + std::string(kPartialSuffix);
  transfer.partial_record = transfer.partial + std::string(kRecordSuffix);
  transfer.expected = view.expected;
  transfer.announced = view.announced;
  ShowSize(transfer.expected);
  if (StepResult moved = Transfer(transfer, outcome); !IsDone(moved)) return finish(moved);
  if (StepResult checked = VerifyChecksum(view.published_md5, transfer); !IsDone(checked)) {
    RemovePartial(transfer);
    return finish(checked);
  }
  // The record of the earlier file goes first: it must never speak for the new one.
  DeleteFile(target_record);
  if (const int error = RenameFile(transfer.partial, target); error != 0) {
    RemovePartial(transfer);
    return finish(Failure(FileErrorText(target, error)));
  }
  DeleteFile(transfer.partial_record);
  WriteDownloadRecord(target_record, target, transfer, view);
  return finish({});
}

}  // namespace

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

DownloadResult DownloadExtract(const std::string& folder, const std::string& name,
                               const std::string& url) {
  DownloadResult result = Download(folder, name, url);
  download_active = 0;
  return result;
}

std::string DownloadDecisionText(const DownloadResult& result) {
  switch (result.decision) {
    case DownloadDecision::Downloaded:
      return "downloaded";
    case DownloadDecision::Unchanged:
      return "unchanged, not downloaded again";
    case DownloadDecision::Resumed:
      return "resumed at " + DecimalText(result.resumed_at) + " bytes";
  }
  return {};
}

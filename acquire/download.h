// The download's parts as acquire/ shares them between its files: what the server's answers
// say, the records beside the downloads, the resume of a broken transfer and the transfer
// itself. Private to acquire/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/md5.h"

constexpr std::string_view kPartialSuffix = ".part";

constexpr std::string_view kRecordSuffix = ".download";

constexpr std::size_t kMd5Digits = 32;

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

// ---- server_answers.cpp: what the server's answers say ----

// Whether a name is a plain name inside the folder: not empty, ".", "..", and without a "/",
// "\" or a control character.
bool IsUsableFileName(std::string_view name);
// The expected size from the header text of a HEAD request: the value of the first line, in
// arrival order, that names Content-Length (without regard to case), also when it belongs to a
// redirect. 0 when there is none or its value is not a size.
std::int64_t ExpectedSizeFromHeaders(std::string_view header_text);

// The value in decimal digits, whatever the locale.
std::string DecimalText(std::int64_t value);
// The lines of the last response in a header text (from its last status line on).
std::string_view FinalResponse(std::string_view header_text);
// The value of the first header line of that name (given in lower case, without its colon),
// without the blanks around it; empty when there is none.
std::string HeaderValue(std::string_view header_text, std::string_view lower_name);
// A weak ETag ("W/..."), which may not ask for a part of a file.
bool IsWeakEtag(std::string_view etag);
// The bytes that a later request may ask to continue with If-Range: a strong ETag (RFC 9110
// forbids a weak one there), else a Last-Modified that lies at least a second before the
// response's Date (a file changed within that second may have changed again); else none. A
// value with a control character inside is none.
std::string ValidatorOf(std::string_view header_text);
// Statuses that say "not now" rather than "not this": the bytes kept are still good.
bool IsPassingRefusal(long status);
// The server's refusals, told before anything else is asked of it. No retry follows.
StepResult RefusalOf(const std::string& url, const ServerView& view);
// The address of the checksum the server publishes beside an extract: ".md5" after its path.
std::string ChecksumUrl(std::string_view url);
// The digest at the start of an md5sum line, in lower case; empty when the text has none.
std::string LeadingMd5(std::string_view text);

// ---- download_record.cpp: the records beside the downloads ----
// "<name>.download" beside a complete download and "<name>.part.download" beside a kept part.

// Plain text, one "key value" line each. Values never hold a line end (see WriteRecord).
using Record = std::vector<std::pair<std::string, std::string>>;
// The value of a key; empty when the record has none.
std::string RecordValue(const Record& record, std::string_view key);
// A missing or unreadable record (or one above 64 KiB) reads as empty.
Record ReadRecord(const std::string& path);
// A record that cannot be written is removed: a download never fails for it, and a stale one
// must not speak for a file that changed; false then.
bool WriteRecord(const std::string& path, const Record& record);
// The record's text, one "key value" line each; empty when a value holds a line end.
std::string RecordText(const Record& record);
// The value of a key as a whole number; -1 when it is none.
std::int64_t RecordNumber(const Record& record, std::string_view key);
// What a later job needs to ask for the rest of the part: its address and validator (no record
// without a validator). A record that cannot be written clears the validator: the part is then
// not kept.
void WritePartialRecord(BodyTransfer& transfer);
// The part and its record deleted.
void RemovePartial(const BodyTransfer& transfer);
// Whether the target is still the file the record describes: the size and modification time
// that the download left.
bool RecordDescribesFile(const std::string& target, const Record& record);
// After a complete download: what a later job compares with the server and the disk, from the
// downloaded file before its rename (which keeps its size and time).
void WriteDownloadRecord(const std::string& path, const std::string& downloaded,
                         const BodyTransfer& transfer, const ServerView& view);
// Whether the target is still the file the record describes, and the server says that its
// extract has not changed since: by its published MD5, else by a strong ETag, else by
// Last-Modified and the length together.
bool IsUnchanged(const std::string& target, const Record& record, const std::string& url,
                 const ServerView& view);

// ---- download_resume.cpp: the rest of a broken transfer ----

// The validator with which the bytes that a broken transfer of `url` left (`kept` of the
// `announced` bytes) may be continued, from their part record; empty when they may not (also
// when it holds a control character, which could not stand in the request).
std::string ResumeValidator(const Record& record, const std::string& url, std::int64_t kept,
                            std::int64_t announced);

// The bytes a broken transfer of the same address left, when they can be continued: their
// validator, and a size below the whole. Hashed here, so that the checksum covers the whole
// file; the window breathes between blocks.
StepResult PrepareResume(BodyTransfer& transfer);
// Opens the temporary file: for appending when a resume is asked for, else empty.
StepResult OpenPartial(BodyTransfer& transfer);
// The response to the body request, before its bytes: the validator noted and, for a resume,
// its answer checked (see TakeResumeAnswer). False stops the transfer.
bool TakeResponse(BodyTransfer& transfer, long status, std::string_view header_text);

// ---- download.cpp ----

// Lets the window breathe; false once Cancel has ended the download.
bool KeepGoing();
// The controls as a complete download of this file leaves them, without a byte fetched.
void ShowUnchanged(const ServerView& view, std::int64_t file_size);

// ---- extract_update.cpp: the update by change files ----

// The newest state of an update folder, as its "state.txt" gives it.
struct ServerState {
  std::int64_t sequence = -1;
  std::string timestamp;  // "2023-07-18T20:21:43Z"
};
// Reads a state file (Java properties: "key=value" lines, "#" or "!" comments, any character
// escaped by a backslash). False with `error` without a sequenceNumber of 0 or more or a
// timestamp of the form 2023-07-18T20:21:43Z.
bool ParseServerState(std::string_view text, ServerState& state, std::string& error);
// "AAA/BBB/CCC.osc.gz" for the sequence number AAABBBCCC (nine digits).
std::string ChangeFilePath(std::int64_t sequence);
// The update folder of an extract, without a trailing "/": the header's base address when its
// host and port are the address's (asked with the address's scheme), else the update folder of
// the region whose extract is the address; empty when there is none.
std::string UpdateFolderFor(const std::string& url, const std::string& header_base,
                            const std::vector<Region>& regions);
// What an update attempt came to: done (`result` says how: updated, unchanged, cancelled,
// failed), or a full download with its reason (empty when the extract is none an update serves).
struct UpdateAttempt {
  bool full_download = false;
  std::string reason;
};
// The update of the extract `target` downloaded from `url`, when it is one an update serves.
// The extract and its record stay as they were until the new state is complete beside them.
UpdateAttempt UpdateExtract(const std::string& target, const std::string& url,
                            const DownloadChoices& choices, DownloadResult& result);

// The records beside the downloads: "<name>.download", which says what a complete download left
// and lets a later job skip an unchanged extract, and "<name>.part.download", which lets a later
// job ask for the rest of a broken transfer.
#include <charconv>

#include "acquire/download.h"
#include "platform/text.h"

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
  // A last line without its end was cut short (by hand, or by a crash of an older version):
  // its value is not taken, so a record cut anywhere lacks a value it needs.
  while (rest.find('\n') != std::string_view::npos) {
    const std::string_view line = TakeLine(rest);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    record.emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return record;
}

// A record that cannot be written is removed: a download never fails for it, and a stale one
// must not speak for a file that changed. False then.
std::string RecordText(const Record& record) {
  std::string text;
  for (const auto& [key, value] : record) {
    if (value.find_first_of("\r\n") != std::string::npos) return {};
    text.append(key).append(" ").append(value).append("\n");
  }
  return text;
}

bool WriteRecord(const std::string& path, const Record& record) {
  const std::string text = RecordText(record);
  if (text.empty() && !record.empty()) {
    DeleteFile(path);
    return false;
  }
  if (ReplaceFileWith(path, text) == 0) return true;
  DeleteFile(path);
  return false;
}

std::int64_t RecordNumber(const Record& record, std::string_view key) {
  const std::string value = RecordValue(record, key);
  std::int64_t number = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() && end == value.data() + value.size() ? number : -1;
}

// Without its record (none to write, or a full disk) a part cannot be continued, and is not kept.
void WritePartialRecord(BodyTransfer& transfer) {
  if (transfer.validator.empty()) {
    DeleteFile(transfer.partial_record);
    return;
  }
  if (!WriteRecord(transfer.partial_record,
                   {{"address", transfer.url}, {"validator", transfer.validator}})) {
    transfer.validator.clear();
  }
}

void RemovePartial(const BodyTransfer& transfer) {
  DeleteFile(transfer.partial);
  DeleteFile(transfer.partial_record);
}

// After a complete download: what a later job compares with the server and the disk. Written
// from the temporary file before its rename, which keeps its size and modification time, so
// that the new file is never there without its record.
void WriteDownloadRecord(const std::string& path, const std::string& downloaded,
                         const BodyTransfer& transfer, const ServerView& view) {
  FileStamp stamp;
  if (!ReadFileStamp(downloaded, stamp)) {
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

bool RecordDescribesFile(const std::string& target, const Record& record) {
  FileStamp stamp;
  return !record.empty() && ReadFileStamp(target, stamp) &&
         stamp.size == RecordNumber(record, "file-size") &&
         stamp.modified_ns == RecordNumber(record, "file-modified-ns");
}

// Whether the target is still the file the record describes, and the server says that its
// extract has not changed since: by its published MD5, else by a strong ETag, else by
// Last-Modified and the length together.
bool IsUnchanged(const std::string& target, const Record& record, const std::string& url,
                 const ServerView& view) {
  if (record.empty() || RecordValue(record, "address") != url) return false;
  if (!RecordDescribesFile(target, record)) return false;
  if (!view.published_md5.empty()) return view.published_md5 == RecordValue(record, "md5");
  if (!view.etag.empty() && !IsWeakEtag(view.etag)) return view.etag == RecordValue(record, "etag");
  return !view.last_modified.empty() && view.announced > 0 &&
         view.last_modified == RecordValue(record, "last-modified") &&
         view.announced == RecordNumber(record, "size");
}

std::string RecordedDownloadMd5(const std::string& target) {
  const Record record = ReadRecord(target + std::string(kRecordSuffix));
  return RecordDescribesFile(target, record) ? RecordValue(record, "md5") : std::string();
}

// The records the download keeps beside an extract, "<name>.download" and
// "<name>.part.download", on arbitrary bytes, as a later job reads and trusts them:
// - a record reads as "key value" entries and writes back to the same entries (or is removed,
//   when a value holds a line end); its numbers are whole decimal numbers or none;
// - the download record is trusted only when it names the address and the file as it is on
//   disk, and never once it is cut short: every shorter cut of the record the download would
//   write from these values is ignored;
// - the part record lets a transfer continue only for its address, with a validator that can
//   stand in a request header.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "acquire/download.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

constexpr char kUrl[] = "https://download.example/europe/liechtenstein-latest.osm.pbf";
constexpr char kTarget[] = "osm_data/liechtenstein-latest.osm.pbf";
constexpr char kRecord[] = "osm_data/liechtenstein-latest.osm.pbf.download";
constexpr char kCopy[] = "osm_data/copy.download";
constexpr std::size_t kRecordLimit = std::size_t{64} * 1024;
// The target's stamp, which the seeds' records state: 1000 bytes, modified at
// 2023-11-14T22:13:20.123456789Z.
constexpr std::int64_t kTargetSize = 1000;
constexpr std::int64_t kTargetSeconds = 1700000000;
constexpr std::int64_t kTargetNanoseconds = 123456789;

void PlaceTarget() {
  static bool placed = false;
  if (placed) return;
  placed = true;
  WriteFuzzFile(kTarget, std::string(static_cast<std::size_t>(kTargetSize), 'x'));
  const timespec times[2] = {{kTargetSeconds, kTargetNanoseconds},
                             {kTargetSeconds, kTargetNanoseconds}};
  FuzzCheck(::utimensat(AT_FDCWD, kTarget, times, 0) == 0, "the target's time cannot be set");
}

// A whole decimal number (an optional minus, digits) that fits, read the plain way; -1 when
// the text is not one.
std::int64_t PlainNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  if (text.empty()) return -1;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::uint64_t{1} << 63) / 10 || value * 10 + digit > (std::uint64_t{1} << 63)) {
      return -1;
    }
    value = value * 10 + digit;
  }
  if (!negative && value == std::uint64_t{1} << 63) return -1;
  return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

void CheckEntries(const Record& record, std::string_view bytes) {
  if (bytes.size() > kRecordLimit) FuzzCheck(record.empty(), "a record beyond its limit was read");
  for (const auto& [key, value] : record) {
    FuzzCheck(key.find_first_of(" \n") == std::string::npos, "a key with a blank or line end");
    FuzzCheck(value.find('\n') == std::string::npos, "a value with a line end");
  }
  for (const std::string_view key : {"size", "file-size", "file-modified-ns"}) {
    const std::int64_t number = RecordNumber(record, key);
    FuzzCheck(number == PlainNumber(RecordValue(record, key)),
              "a number read otherwise: " + std::string(key));
  }
}

void CheckWrittenBack(const Record& record) {
  DeleteFile(WorkingDirectory() + kCopy);  // a rename over a file waits for the disk on ext4
  WriteRecord(WorkingDirectory() + kCopy, record);
  bool writable = true;
  for (const auto& entry : record)
    writable = writable && entry.second.find('\r') == std::string::npos;
  if (!writable) {
    FuzzCheck(FileSize(WorkingDirectory() + kCopy) < 0, "a record with a line end was kept");
    return;
  }
  FuzzCheck(ReadRecord(WorkingDirectory() + kCopy) == record, "a record reads back otherwise");
}

// The server as the record remembers it: every validator the same.
ServerView AgreeingServer(const Record& record) {
  ServerView view;
  view.answered = true;
  view.status = 200;
  view.published_md5 = RecordValue(record, "md5");
  view.etag = RecordValue(record, "etag");
  view.last_modified = RecordValue(record, "last-modified");
  view.announced = RecordNumber(record, "size");
  view.expected = view.announced;
  return view;
}

void CheckTrust(const Record& record, std::size_t choice) {
  const std::string target = WorkingDirectory() + kTarget;
  const ServerView view = AgreeingServer(record);
  if (!IsUnchanged(target, record, kUrl, view)) return;
  FuzzCheck(RecordValue(record, "address") == kUrl, "a record of another address trusted");
  FuzzCheck(RecordNumber(record, "file-size") == kTargetSize &&
                RecordNumber(record, "file-modified-ns") ==
                    kTargetSeconds * 1000000000 + kTargetNanoseconds,
            "a record of another file trusted");

  // The record the download writes from the same values, cut before its last line end: after
  // each whole line, and in the last line after its blank, before its last byte and at a place
  // that the input chooses (a cut inside an earlier line loses the last line as well). Each cut
  // reads a file, so not every place of the last line is tried for every input.
  const Record written = {{"address", kUrl},
                          {"size", RecordValue(record, "size")},
                          {"md5", view.published_md5},
                          {"etag", view.etag},
                          {"last-modified", view.last_modified},
                          {"file-size", RecordValue(record, "file-size")},
                          {"file-modified-ns", RecordValue(record, "file-modified-ns")}};
  std::string text;
  for (const auto& [key, value] : written) text.append(key).append(" ").append(value).append("\n");
  if (text.find('\r') != std::string::npos) return;  // never written so
  std::vector<std::size_t> cuts;
  for (std::size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) {
    cuts.push_back(at + 1);
  }
  const std::size_t last_line = cuts.back();
  const std::size_t last_line_end = text.size() - 1;
  cuts.push_back(text.find(' ', last_line) + 1);
  cuts.push_back(last_line_end - 1);
  cuts.push_back(last_line + choice % (last_line_end - last_line));
  for (const std::size_t cut : cuts) {
    WriteFuzzFile(kCopy, text.substr(0, cut));
    FuzzCheck(!IsUnchanged(target, ReadRecord(WorkingDirectory() + kCopy), kUrl, view),
              "a record cut short after " + std::to_string(cut) + " bytes trusted");
  }
}

bool IsFieldText(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 || c == '\t') && byte != 0x7f;
  });
}

void CheckResume(const Record& record) {
  const std::string validator = ResumeValidator(record, kUrl, 500, kTargetSize);
  if (validator.empty()) return;
  FuzzCheck(RecordValue(record, "address") == kUrl, "a part of another address continued");
  FuzzCheck(IsFieldText(validator), "a validator that cannot stand in a request header");
  FuzzCheck(ResumeValidator(record, kUrl, 0, kTargetSize).empty() &&
                ResumeValidator(record, kUrl, kTargetSize, kTargetSize).empty(),
            "an empty or whole part continued");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  PlaceTarget();
  const std::string_view bytes = FuzzBytes(data, size);
  WriteFuzzFile(kRecord, bytes);
  const Record record = ReadRecord(WorkingDirectory() + kRecord);

  CheckEntries(record, bytes);
  CheckWrittenBack(record);
  CheckTrust(record, size);
  CheckResume(record);
  return 0;
}

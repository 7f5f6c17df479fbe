// What each device received last, in "osm2glidewarden.devices" of the working folder: written
// after every "Upload successful" of either front end, read by a run that builds and uploads
// only when something is new for the device.
//
// One line per device, tab-separated "key=value" fields, ending in LF:
//   device=192.168.1.34  source=https://...  sequence=4321  md5=...  area=DACH2
//   speed-cameras=yes  version=1.9  uploaded=2026-12-12T22:05:05Z  data-date=...
// A local file adds file-size= and file-modified-ns=. Unknown keys are skipped, so that a
// later version may add some.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/osm.h"
#include "platform/version.h"
#include "platform/window.h"
#include "shell/shell.h"

// The message of the last failed device record, set by NoteDeviceRecord; an empty string after a
// record that was written.
std::string device_record_error;

namespace {

// The size limit handed to ReadWholeFile, 1 << 20 = 1,048,576 bytes; when that read fails,
// ReadDeviceRecords returns no records.
constexpr std::size_t kRecordFileLimit = std::size_t{1} << 20;
constexpr char kDownloadFolder[] = "osm_data/";

// 24 characters hold any int64, since the longest, "-9223372036854775808", has 20, so the result
// of to_chars is not checked.
std::string DecimalText(std::int64_t value) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

// A whole decimal number of 0 or more; -1 for anything else.
std::int64_t NumberOf(std::string_view text) {
  // The whole text must be the number: "12a" gives -1 because the parse stops before its end, "-5"
  // parses but is refused as negative, and "" fails to parse.
  std::int64_t number = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 0 ? number : -1;
}

// "2026-12-12T22:05:05Z".
std::string UtcTimeText() {
  // gmtime_r gives UTC, so the stamp ends in "Z"; its 20 characters fit the 32-byte buffer.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, length);
}

// Fields are written in a fixed order and end in LF. Sequence and md5 appear only when known, and
// file-size and file-modified-ns only together, matching the both-or-neither rule of
// ParseRecordLine. An extract with sequence 4321 and no MD5 writes "...\tsequence=4321\tarea=...".
std::string RecordLine(const DeviceRecord& record) {
  std::string line = "device=" + record.device + "\tsource=" + record.data.source;
  if (record.data.sequence >= 0) line += "\tsequence=" + DecimalText(record.data.sequence);
  if (!record.data.md5.empty()) line += "\tmd5=" + record.data.md5;
  if (record.data.file_size >= 0) {
    line += "\tfile-size=" + DecimalText(record.data.file_size) +
            "\tfile-modified-ns=" + DecimalText(record.data.file_modified_ns);
  }
  line += "\tarea=" + record.area_code;
  line += std::string("\tspeed-cameras=") + (record.speed_cameras ? "yes" : "no");
  line += "\tversion=" + record.version + "\tuploaded=" + record.uploaded +
          "\tdata-date=" + record.data_date + "\n";
  return line;
}

// A tab or line break in any string field would split a field or a line when the file is read
// back, so WriteDeviceRecord refuses such a record with EINVAL.
bool HoldsLineBreakOrTab(const DeviceRecord& record) {
  return std::ranges::any_of(
      std::initializer_list<const std::string*>{
          &record.device, &record.data.source, &record.data.md5, &record.area_code, &record.version,
          &record.uploaded, &record.data_date},
      [](const std::string* value) { return value->find_first_of("\t\r\n") != std::string::npos; });
}

// One field into the record; false for a value that does not read.
bool TakeField(DeviceRecord& record, std::string_view key, std::string_view value,
               unsigned& required) {
  // One bit per key. The seven required keys, 1 through 64, sum to 127; 128 and 256 are the two
  // halves of a file stamp. Sequence and md5 set no bit and are checked separately. A repeated key
  // overwrites the earlier value. An unknown key falls through to true.
  enum : unsigned { kDevice = 1, kSource = 2, kArea = 4, kCameras = 8, kVersion = 16 };
  enum : unsigned { kUploaded = 32, kDataDate = 64, kSize = 128, kModified = 256 };
  if (key == "device") {
    record.device = value;
    required |= kDevice;
  } else if (key == "source") {
    record.data.source = value;
    required |= kSource;
  } else if (key == "sequence") {
    // A value that does not read returns false, and ParseRecordLine then drops the whole line.
    record.data.sequence = NumberOf(value);
    return record.data.sequence >= 0;
  } else if (key == "md5") {
    record.data.md5 = value;
  } else if (key == "file-size") {
    record.data.file_size = NumberOf(value);
    required |= kSize;
    return record.data.file_size >= 0;
  } else if (key == "file-modified-ns") {
    const std::int64_t modified = NumberOf(value);
    record.data.file_modified_ns = modified;
    required |= kModified;
    return modified >= 0;
  } else if (key == "area") {
    record.area_code = value;
    required |= kArea;
  } else if (key == "speed-cameras") {
    if (value != "yes" && value != "no") return false;
    record.speed_cameras = value == "yes";
    required |= kCameras;
  } else if (key == "version") {
    record.version = value;
    required |= kVersion;
  } else if (key == "uploaded") {
    record.uploaded = value;
    required |= kUploaded;
  } else if (key == "data-date") {
    record.data_date = value;
    required |= kDataDate;
  }
  return true;
}

// A record from one whole line (without its LF); false when a field is missing or unreadable.
bool ParseRecordLine(std::string_view line, DeviceRecord& record) {
  // 1 + 2 + 4 + 8 + 16 + 32 + 64 = 127.
  constexpr unsigned kAllRequired = 127;
  constexpr unsigned kFileStamp = 128 | 256;
  unsigned required = 0;
  while (!line.empty()) {
    const std::size_t tab = line.find('\t');
    const std::string_view field = line.substr(0, tab);
    // The last field has no tab after it and takes the rest. An empty field, as in "a=1\t\tb=2",
    // has no "=" and rejects the line.
    line.remove_prefix(tab == std::string_view::npos ? line.size() : tab + 1);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos) return false;
    if (!TakeField(record, field.substr(0, equals), field.substr(equals + 1), required)) {
      return false;
    }
  }
  // A local file has both halves of its stamp or neither; the data is named by a sequence
  // number or an MD5.
  const unsigned stamp = required & kFileStamp;
  // A local-file line with file-size but no file-modified-ns gives a stamp of 128, which is
  // neither 0 nor 384, so it is rejected. An empty line sets no bits and fails too.
  return (required & kAllRequired) == kAllRequired && (stamp == 0 || stamp == kFileStamp) &&
         !record.device.empty() && !record.data.source.empty() &&
         (record.data.sequence >= 0 || !record.data.md5.empty());
}

// The MD5 of a whole file; the windows stay painted while a large one is read.
bool FileMd5(const std::string& path, std::string& md5, std::string& error) {
  Md5 digest;
  // errno is cleared first, so a failed read that sets no errno reports EIO rather than an older
  // error.
  errno = 0;
  const bool read = ReadFileBlocks(path, [&digest](std::string_view block) {
    Md5Add(digest, block);
    // Called once per block, so a long hash still lets the windows repaint.
    KeepWindowsPainted();
    return true;
  });
  if (!read) {
    error = "Cannot read " + FileErrorText(path, errno != 0 ? errno : EIO);
    return false;
  }
  md5 = Md5Hex(digest);
  return true;
}

// The stamp is read only to show the downloaded file is there. Only when the download holds
// neither a sequence number nor a recorded MD5 is the whole file hashed.
bool IdentifyExtract(const std::string& url, DataIdentity& identity, std::string& error) {
  const std::string file = WorkingDirectory() + kDownloadFolder + ExtractFileName(url);
  FileStamp stamp;
  if (!ReadFileStamp(file, stamp)) {
    error = "Cannot read " + FileErrorText(file, errno != 0 ? errno : ENOENT);
    return false;
  }
  identity.sequence = DownloadedSequenceNumber(file);
  identity.md5 = RecordedDownloadMd5(file);
  if (identity.sequence < 0 && identity.md5.empty()) return FileMd5(file, identity.md5, error);
  return true;
}

bool IdentifyLocalFile(const std::string& path, const std::vector<DeviceRecord>& known,
                       DataIdentity& identity, std::string& error) {
  FileStamp stamp;
  if (!ReadFileStamp(path, stamp)) {
    error = "Cannot read " + FileErrorText(path, errno != 0 ? errno : ENOENT);
    return false;
  }
  identity.file_size = stamp.size;
  identity.file_modified_ns = stamp.modified_ns;
  // The MD5 of any device's record for the same path, size and modification time is reused, so an
  // untouched file is not hashed again.
  for (const DeviceRecord& record : known) {
    if (record.data.source == path && record.data.file_size == stamp.size &&
        record.data.file_modified_ns == stamp.modified_ns && !record.data.md5.empty()) {
      identity.md5 = record.data.md5;
      return true;
    }
  }
  return FileMd5(path, identity.md5, error);
}

}  // namespace

// Each line is parsed on its own: one bad line is dropped and the rest are kept.
std::vector<DeviceRecord> ReadDeviceRecords(const std::string& path) {
  std::vector<DeviceRecord> records;
  std::string text;
  if (!ReadWholeFile(path, text, kRecordFileLimit)) return records;
  std::string_view rest = text;
  // Only lines that end in LF count: a file cut short loses its last, partial line.
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    DeviceRecord record;
    if (ParseRecordLine(rest.substr(0, end), record)) records.push_back(std::move(record));
    rest.remove_prefix(end + 1);
  }
  return records;
}

// The last matching record wins. The pointer points into `records` and is valid only while that
// vector is alive and unchanged.
const DeviceRecord* FindDeviceRecord(const std::vector<DeviceRecord>& records,
                                     std::string_view device) {
  const DeviceRecord* found = nullptr;
  for (const DeviceRecord& record : records) {
    if (record.device == device) found = &record;
  }
  return found;
}

// Rewrites the whole file: the other devices' records are kept in order and this device's new line
// goes last. Lines that did not parse are not written back. Returns 0 or the error code of
// ReplaceFileWith.
int WriteDeviceRecord(const std::string& path, const DeviceRecord& record) {
  if (HoldsLineBreakOrTab(record)) return EINVAL;
  std::string text;
  for (const DeviceRecord& other : ReadDeviceRecords(path)) {
    if (other.device != record.device) text += RecordLine(other);
  }
  text += RecordLine(record);
  return ReplaceFileWith(path, text);
}

// URLs stay as given. A path is made absolute against the working folder and lexically normalised,
// so "data/../data/x.pbf" and "data/x.pbf" give one key.
std::string SourceKey(std::string_view source) {
  if (IsExtractUrl(source)) return std::string(source);
  std::filesystem::path path(source);
  if (path.is_relative()) path = WorkingDirectory() / path;
  return path.lexically_normal().string();
}

bool IdentifyData(const std::string& source_key, const std::vector<DeviceRecord>& known,
                  DataIdentity& identity, std::string& error) {
  // The identity is reset so no field of an earlier identity survives.
  identity = {};
  identity.source = source_key;
  return IsExtractUrl(source_key) ? IdentifyExtract(source_key, identity, error)
                                  : IdentifyLocalFile(source_key, known, identity, error);
}

bool SameData(const DataIdentity& held, const DataIdentity& now) {
  if (held.source != now.source) return false;
  // When both sides know a sequence number, it alone decides: held 4321 and now 4322 differ even
  // with equal MD5s. Otherwise an equal size and modification time match, and failing that, equal
  // non-empty MD5s.
  if (held.sequence >= 0 && now.sequence >= 0) return held.sequence == now.sequence;
  if (held.file_size >= 0 && held.file_size == now.file_size &&
      held.file_modified_ns == now.file_modified_ns) {
    return true;
  }
  return !held.md5.empty() && held.md5 == now.md5;
}

StepResult RecordDeviceUpload(const UploadedJob& job) {
  const std::string path = WorkingDirectory() + kDeviceRecordFile;
  DeviceRecord record;
  record.device = job.device;
  record.area_code = job.area_code;
  record.speed_cameras = job.speed_cameras;
  record.version = kProgramVersion;
  record.uploaded = UtcTimeText();
  // The record requires a data-date field, so an empty date is written as "unknown".
  record.data_date = job.data_date.empty() ? "unknown" : job.data_date;
  std::string error;
  // The current records let an unchanged local file reuse its stored MD5 instead of being hashed.
  if (!IdentifyData(SourceKey(job.source), ReadDeviceRecords(path), record.data, error)) {
    return {StepOutcome::Failed,
            "Cannot record what the device at " + job.device + " received: " + error};
  }
  if (const int written = WriteDeviceRecord(path, record); written != 0) {
    return {StepOutcome::Failed, "Cannot write " + FileErrorText(path, written)};
  }
  return {};
}

void NoteDeviceRecord(const StepResult& recorded) {
  // A successful record clears the previous error; a failed one is also written to the run log.
  device_record_error = recorded.outcome == StepOutcome::Failed ? recorded.message : "";
  if (!device_record_error.empty()) WriteRunLog("device record: " + device_record_error);
}

// "osm2glidewarden.devices", the record of what each device received, and "<extract>.checked",
// the remembered "current" answer of the server, on arbitrary bytes, as the next run reads them
// before it decides whether anything is new for a device:
// - every record read is whole: a device, a source, data named by a sequence number or an MD5,
//   both halves of a file stamp or neither; the last record of a device is the one found;
// - the records written back one by one (as uploads would write them) read back as the last
//   record of each device, in the order of their writing; a value with a line end is refused
//   and changes nothing; the written file cut anywhere reads as its whole lines only;
// - "nothing new" for a local file only when the device's record names that file, the job's
//   choices and the program's version, and the file as it is (its stamp, else its MD5); the
//   other devices' records stay as they were;
// - a remembered answer is believed only for the address and sequence number it names, while
//   it is younger than the hours given and not from the future; what the program writes is
//   believed, and no part of it cut short is.
// In the input, "$WORK/" stands for the working folder and "$VERSION" for the program's version,
// so that the seeds can name the target's local file and stay current with the version.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/version.h"
#include "shell/shell.h"

namespace {

constexpr char kCopy[] = "copy.devices";
constexpr char kLocal[] = "local.osm.pbf";
constexpr char kLocalBytes[] = "the bytes of a local extract";
constexpr std::int64_t kLocalSeconds = 1700000000;
constexpr std::int64_t kLocalNanoseconds = 123456789;
constexpr char kChecked[] = "osm_data/liechtenstein-latest.osm.pbf.checked";
constexpr char kUrl[] = "https://download.example/europe/liechtenstein-latest.osm.pbf";
constexpr std::int64_t kSequence = 4321;
constexpr std::int64_t kNow = 1800000000;
constexpr double kHours = 6;
constexpr std::size_t kCheckedLimit = 4096;  // the reader takes no larger answer
// Each write back rewrites the copy: enough records to show the order, not a file per record of
// a long input.
constexpr std::size_t kWrittenBackLimit = 16;

void PlaceLocalFile() {
  static bool placed = false;
  if (placed) return;
  placed = true;
  WriteFuzzFile(kLocal, kLocalBytes);
  const timespec times[2] = {{kLocalSeconds, kLocalNanoseconds},
                             {kLocalSeconds, kLocalNanoseconds}};
  FuzzCheck(::utimensat(AT_FDCWD, kLocal, times, 0) == 0, "the local file's time cannot be set");
}

std::string WithPlaceholders(std::string_view bytes) {
  std::string text(bytes);
  const auto replace = [&text](std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  replace("$WORK/", WorkingDirectory());
  replace("$VERSION", kProgramVersion);
  return text;
}

bool SameRecord(const DeviceRecord& a, const DeviceRecord& b) {
  return a.device == b.device && a.data.source == b.data.source &&
         a.data.sequence == b.data.sequence && a.data.md5 == b.data.md5 &&
         a.data.file_size == b.data.file_size &&
         a.data.file_modified_ns == b.data.file_modified_ns && a.area_code == b.area_code &&
         a.speed_cameras == b.speed_cameras && a.version == b.version && a.uploaded == b.uploaded &&
         a.data_date == b.data_date;
}

bool SameRecords(const std::vector<DeviceRecord>& a, const std::vector<DeviceRecord>& b) {
  return std::ranges::equal(a, b, SameRecord);
}

bool HoldsLineEnd(const DeviceRecord& record) {
  return std::ranges::any_of(
      std::initializer_list<const std::string*>{
          &record.device, &record.data.source, &record.data.md5, &record.area_code, &record.version,
          &record.uploaded, &record.data_date},
      [](const std::string* value) { return value->find_first_of("\r\n") != std::string::npos; });
}

void CheckWhole(const std::vector<DeviceRecord>& records) {
  for (const DeviceRecord& record : records) {
    FuzzCheck(!record.device.empty() && !record.data.source.empty(), "a record without its names");
    FuzzCheck(record.data.sequence >= 0 || !record.data.md5.empty(),
              "a record that does not name its data");
    FuzzCheck(record.data.file_size >= 0 || record.data.file_modified_ns == 0, "half a file stamp");
    FuzzCheck(record.data.file_modified_ns >= 0, "a negative file time");
    for (const std::string* value :
         {&record.device, &record.data.source, &record.data.md5, &record.area_code, &record.version,
          &record.uploaded, &record.data_date}) {
      FuzzCheck(value->find_first_of("\t\n") == std::string::npos, "a value with a tab or LF");
    }
  }
  if (records.empty()) return;
  const DeviceRecord* found = FindDeviceRecord(records, records.front().device);
  FuzzCheck(found != nullptr && found->device == records.front().device, "a device not found");
  for (const DeviceRecord& record : records) {
    if (record.device == records.front().device) {
      FuzzCheck(&record <= found, "an earlier record of the device found");
    }
  }
}

// The copy as the writes leave it: the last record of each device, by the time of its writing.
std::vector<DeviceRecord> WriteBack(const std::vector<DeviceRecord>& records) {
  const std::string copy = WorkingDirectory() + kCopy;
  DeleteFile(copy);
  std::vector<DeviceRecord> expected;
  for (std::size_t i = 0; i < records.size() && i < kWrittenBackLimit; ++i) {
    const DeviceRecord& record = records[i];
    const int written = WriteDeviceRecord(copy, record);
    if (HoldsLineEnd(record)) {
      FuzzCheck(written != 0, "a record with a line end written");
      continue;
    }
    FuzzCheck(written == 0, "a record not written");
    std::erase_if(expected,
                  [&record](const DeviceRecord& other) { return other.device == record.device; });
    expected.push_back(record);
  }
  FuzzCheck(SameRecords(ReadDeviceRecords(copy), expected), "the records read back otherwise");
  return expected;
}

void CheckCutShort(const std::vector<DeviceRecord>& written, std::size_t choice) {
  const std::string copy = WorkingDirectory() + kCopy;
  std::string text;
  if (written.empty() || !ReadWholeFile(copy, text, std::size_t{1} << 24)) return;
  const std::size_t cut = choice % text.size();
  const auto whole_lines = static_cast<std::size_t>(std::ranges::count(text.substr(0, cut), '\n'));
  WriteFuzzFile(kCopy, text.substr(0, cut));
  const std::vector<DeviceRecord> kept(written.begin(),
                                       written.begin() + static_cast<std::ptrdiff_t>(whole_lines));
  FuzzCheck(SameRecords(ReadDeviceRecords(copy), kept),
            "a record file cut after " + std::to_string(cut) + " bytes read otherwise");
}

std::string LocalMd5() {
  Md5 digest;
  Md5Add(digest, kLocalBytes);
  return Md5Hex(digest);
}

void CheckNews(const std::vector<DeviceRecord>& before) {
  const std::string path = WorkingDirectory() + kDeviceRecordFile;
  const DeviceRecord* held =
      before.empty() ? nullptr : FindDeviceRecord(before, before.front().device);
  const std::string device = held != nullptr ? held->device : "10.0.0.1";
  const std::string area = held != nullptr ? held->area_code : "AB1";
  const bool cameras = held == nullptr || held->speed_cameras;
  const DeviceNews news = FindNewsForDevice(device, kLocal, area, cameras);
  const std::vector<DeviceRecord> after = ReadDeviceRecords(path);
  if (!news.nothing_new) {
    FuzzCheck(SameRecords(after, before), "the records changed while something was new");
    return;
  }
  FuzzCheck(held != nullptr, "nothing new for a device without a record");
  FuzzCheck(held->data.source == WorkingDirectory() + kLocal, "nothing new from another source");
  FuzzCheck(held->version == kProgramVersion, "nothing new from another version");
  FuzzCheck(news.data_date == held->data_date, "another data date than the record's");
  const bool same_stamp =
      held->data.file_size == static_cast<std::int64_t>(sizeof kLocalBytes - 1) &&
      held->data.file_modified_ns == kLocalSeconds * 1000000000 + kLocalNanoseconds;
  FuzzCheck(same_stamp || held->data.md5 == LocalMd5(), "nothing new for other data");
  for (const DeviceRecord& record : before) {
    if (record.device == device) continue;
    FuzzCheck(
        std::ranges::any_of(
            after, [&record](const DeviceRecord& other) { return SameRecord(record, other); }),
        "another device's record lost");
  }
}

// A whole number of digits only (leading zeros allowed), -1 for anything else or for one too
// large to be a time or a sequence number.
std::int64_t PlainNumber(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text.size() > 18 ? -1 : std::stoll(std::string(text));
}

// Whether the answer holds for the extract at `sequence`, read the plain way: whole lines,
// "key value", the last of a key wins.
bool PlainlyCurrent(std::string_view text, std::int64_t sequence) {
  if (text.size() > kCheckedLimit) return false;
  std::string_view address;
  std::int64_t remembered = -1;
  std::int64_t checked = -1;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    if (key == "address") address = line.substr(blank + 1);
    if (key == "sequence") remembered = PlainNumber(line.substr(blank + 1));
    if (key == "checked") checked = PlainNumber(line.substr(blank + 1));
  }
  return address == kUrl && remembered == sequence && checked >= 0 && checked <= kNow &&
         static_cast<double>(kNow - checked) < kHours * 3600;
}

void CheckRemembered(std::string_view bytes) {
  const std::string file = WorkingDirectory() + "osm_data/liechtenstein-latest.osm.pbf";
  WriteFuzzFile(kChecked, bytes);
  for (const std::int64_t sequence : {kSequence, kSequence + 1}) {
    FuzzCheck(
        RememberedAsCurrent(file, kUrl, sequence, kNow, kHours) == PlainlyCurrent(bytes, sequence),
        "an answer believed otherwise for sequence " + std::to_string(sequence));
  }
  FuzzCheck(!RememberedAsCurrent(file, kUrl, kSequence, kNow, 0), "an answer believed for 0 hours");

  // The answer the program writes, at a time the input chooses within the hours.
  const std::int64_t written_at =
      kNow - static_cast<std::int64_t>(bytes.size() % static_cast<std::size_t>(kHours * 3600));
  DeleteFile(WorkingDirectory() + kChecked);
  RememberCurrentState(file, kUrl, kSequence, written_at);
  FuzzCheck(RememberedAsCurrent(file, kUrl, kSequence, kNow, kHours),
            "the written answer not believed");
  std::string text;
  FuzzCheck(ReadWholeFile(WorkingDirectory() + kChecked, text, kCheckedLimit),
            "the answer not written");
  WriteFuzzFile(kChecked, text.substr(0, bytes.size() % text.size()));
  FuzzCheck(!RememberedAsCurrent(file, kUrl, kSequence, kNow, kHours),
            "an answer cut short believed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  PlaceLocalFile();
  const std::string text = WithPlaceholders(FuzzBytes(data, size));
  WriteFuzzFile(kDeviceRecordFile, text);
  const std::vector<DeviceRecord> records =
      ReadDeviceRecords(WorkingDirectory() + kDeviceRecordFile);

  CheckWhole(records);
  CheckCutShort(WriteBack(records), size);
  CheckNews(records);
  CheckRemembered(text);
  return 0;
}

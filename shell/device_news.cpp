// Whether anything is new for a device, learnt the cheapest way before a run builds anything:
// first what needs no request (the device's record, the job's choices, the data on disk), then
// at most one question to the extract server, or none while a "current" answer is fresh.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/version.h"
#include "shell/shell.h"

namespace {

constexpr char kDownloadFolder[] = "osm_data/";
constexpr char kCheckedSuffix[] = ".checked";
constexpr double kDefaultRecheckHours = 6;
constexpr std::size_t kCheckedFileLimit = 4096;

DeviceNews Something(std::string reason) {
  return {false, {}, std::move(reason)};
}

std::int64_t NumberOf(std::string_view text) {
  std::int64_t number = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number >= 0 ? number : -1;
}

// Whether the server still has the data of the downloaded extract.
bool ExtractIsCurrent(const std::string& url, std::int64_t sequence) {
  const std::string folder = WorkingDirectory() + kDownloadFolder;
  const std::string name = ExtractFileName(url);
  const std::string file = folder + name;
  if (sequence >= 0) {
    const std::int64_t now = std::time(nullptr);
    if (RememberedAsCurrent(file, url, sequence, now, RecheckHours())) return true;
    switch (ReplicationStateIsCurrent(url, file, sequence)) {
      case ReplicationAnswer::Current:
        RememberCurrentState(file, url, sequence, now);
        return true;
      case ReplicationAnswer::Newer:
        return false;
      case ReplicationAnswer::Unknown:
        break;
    }
  }
  return ExtractUnchangedOnServer(folder, name, url);
}

// Why the record does not fit the job's choices; empty when it does.
std::string ChoicesDiffer(const DeviceRecord& held, const std::string& source_key,
                          const std::string& area_code, bool speed_cameras) {
  if (held.data.source != source_key) return "the device holds the data of " + held.data.source;
  if (held.area_code != area_code) {
    return "the device holds the area code \"" + held.area_code + "\", not \"" + area_code + "\"";
  }
  if (held.speed_cameras != speed_cameras) {
    return held.speed_cameras ? "the device holds speed cameras"
                              : "the device holds no speed cameras";
  }
  if (held.version != kProgramVersion) {
    return "the device holds a package of version " + held.version;
  }
  return {};
}

}  // namespace

DeviceNews FindNewsForDevice(const std::string& device, const std::string& source,
                             const std::string& area_code, bool speed_cameras) {
  const std::string path = WorkingDirectory() + kDeviceRecordFile;
  const std::vector<DeviceRecord> known = ReadDeviceRecords(path);
  const DeviceRecord* held = FindDeviceRecord(known, device);
  if (held == nullptr) return Something("the device holds nothing known");
  const std::string key = SourceKey(source);
  if (std::string differ = ChoicesDiffer(*held, key, area_code, speed_cameras); !differ.empty()) {
    return Something(std::move(differ));
  }
  DataIdentity now;
  std::string error;
  if (!IdentifyData(key, known, now, error)) return Something(std::move(error));
  if (!SameData(held->data, now)) return Something("the data has changed since the last upload");
  if (IsExtractUrl(key)) {
    if (!ExtractIsCurrent(key, now.sequence)) return Something("the server has other data");
  } else if (held->data.file_size != now.file_size ||
             held->data.file_modified_ns != now.file_modified_ns) {
    // Touched but unchanged: the new size and time spare the next run the MD5.
    DeviceRecord refreshed = *held;
    refreshed.data = now;
    WriteDeviceRecord(path, refreshed);
  }
  return {true, held->data_date, {}};
}

ReplicationAnswer ReplicationStateIsCurrent(const std::string& url, const std::string& file,
                                            std::int64_t sequence) {
  // The state the file holds is asked again of the file and its record, so that an answer for
  // another state than the caller's is none.
  if (DownloadedSequenceNumber(file) != sequence) return ReplicationAnswer::Unknown;
  switch (CheckExtractCurrent(url, file)) {
    case ExtractCurrency::Current:
      return ReplicationAnswer::Current;
    case ExtractCurrency::Newer:
      return ReplicationAnswer::Newer;
    case ExtractCurrency::Unknown:
      break;
  }
  return ReplicationAnswer::Unknown;
}

double RecheckHours() {
  const char* text = std::getenv("OSM2GW_RECHECK_HOURS");
  if (text == nullptr) return kDefaultRecheckHours;
  const std::string_view value = text;
  double hours = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), hours);
  if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(hours) ||
      hours < 0) {
    return kDefaultRecheckHours;
  }
  return hours;
}

void RememberCurrentState(const std::string& file, const std::string& url, std::int64_t sequence,
                          std::int64_t now) {
  if (url.find_first_of("\r\n") != std::string::npos) return;
  // Nothing is lost when it cannot be written: the next run asks the server again.
  ReplaceFileWith(file + kCheckedSuffix, "address " + url + "\nsequence " +
                                             std::to_string(sequence) + "\nchecked " +
                                             std::to_string(now) + "\n");
}

bool RememberedAsCurrent(const std::string& file, const std::string& url, std::int64_t sequence,
                         std::int64_t now, double hours) {
  if (hours <= 0) return false;
  std::string text;
  if (!ReadWholeFile(file + kCheckedSuffix, text, kCheckedFileLimit)) return false;
  std::string_view rest = text;
  std::string_view address;
  std::int64_t remembered = -1;
  std::int64_t checked = -1;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, blank);
    const std::string_view value = line.substr(blank + 1);
    if (key == "address") address = value;
    if (key == "sequence") remembered = NumberOf(value);
    if (key == "checked") checked = NumberOf(value);
  }
  // An answer from the future (a clock set back) is not believed either.
  return address == url && remembered == sequence && sequence >= 0 && checked >= 0 &&
         checked <= now && static_cast<double>(now - checked) < hours * 3600;
}

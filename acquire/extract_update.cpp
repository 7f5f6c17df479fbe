// The update of a downloaded extract by the change files its server publishes: the update
// folder, its state, the change files since the file's state, and their merge into the changes
// kept beside the file. The extract is never touched: the new store of kept changes is written
// beside it, and the rewritten record, which names the store and the new state, makes it count.
// Whatever stops the update before that leaves the old state; nothing after it is needed.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>

#include "acquire/download.h"
#include "acquire/kept_changes.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr std::string_view kLatestSuffix = "-latest.osm.pbf";
constexpr std::size_t kStateLimit = std::size_t{64} * 1024;
constexpr std::int64_t kMostChangeFiles = 90;
// Change files (with those kept) above this share of the extract's size cost more than the
// extract itself, once applied: a full download is the better deal.
constexpr std::int64_t kChangesPercentLimit = 40;
constexpr std::int64_t kLargestSequence = 999'999'999;  // nine digits in the folder names
constexpr std::int64_t kMebibyte = 1048576;
constexpr std::int64_t kBarSteps = 1000;  // bar steps per change file
// An unpacked change file above this many times its packed size is no change file.
constexpr std::size_t kUnpackFactor = 100;
constexpr std::size_t kUnpackMinimum = std::size_t{64} << 20;

// The extract server's answer to the question for its state.
enum class StateAnswer { Ok, Missing, Damaged, Failed, Cancelled };

struct Authority {
  std::string scheme, rest;  // rest: host[:port] and path
  std::string host_and_port;
};

bool SplitAddress(std::string_view url, Authority& split) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  split.scheme = std::string(url.substr(0, scheme_end));
  for (char& c : split.scheme) c = LowerAscii(c);
  split.rest = std::string(url.substr(scheme_end + 3));
  split.host_and_port = split.rest.substr(0, split.rest.find('/'));
  for (char& c : split.host_and_port) c = LowerAscii(c);
  return !split.host_and_port.empty() && (split.scheme == "http" || split.scheme == "https");
}

std::string WithoutTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// What an update's GET of a small text brings.
StateAnswer FetchSmallText(const std::string& url, std::string& text, std::string& why) {
  const HttpResult answer = HttpGet(
      url, HttpStatusRule::SuccessOnly,
      [&](std::string_view block) {
        if (text.size() + block.size() > kStateLimit) return false;
        text.append(block);
        return true;
      },
      KeepGoing);
  if (download_active != 1) return StateAnswer::Cancelled;
  if (answer.status == 404 || answer.status == 410) {
    why = url + " is missing on the server (HTTP " + DecimalText(answer.status) + ")";
    return StateAnswer::Missing;
  }
  if (answer.end == HttpEnd::Stopped) {
    why = url + " is too large for a state";
    return StateAnswer::Damaged;
  }
  if (answer.end != HttpEnd::Complete) {
    why = url + ": " + answer.error;
    return StateAnswer::Failed;
  }
  return StateAnswer::Ok;
}

StateAnswer FetchServerState(const std::string& folder, ServerState& state, std::string& why) {
  std::string text;
  const std::string url = folder + "/state.txt";
  const StateAnswer fetched = FetchSmallText(url, text, why);
  if (fetched != StateAnswer::Ok) return fetched;
  std::string error;
  if (!ParseServerState(text, state, error)) {
    why = url + " is damaged: " + error;
    return StateAnswer::Damaged;
  }
  return StateAnswer::Ok;
}

// The change files of an update on their way: the counts and the bar as they grow.
struct ChangeTransfer {
  std::int64_t count = 0;                    // change files in all
  std::int64_t done = 0;                     // complete so far
  std::int64_t announced = 0, received = 0;  // bytes of all so far
  std::int64_t file_announced = 0, file_received = 0;
  std::int64_t limit = 0;  // bytes allowed in all
  std::int64_t shown_size = -1, shown_loaded = -1, bar = -1;
  bool over_limit = false;
  TextWriter file;
};

void ShowChangeProgress(ChangeTransfer& transfer) {
  if (const std::int64_t size = transfer.announced / kMebibyte; size != transfer.shown_size) {
    SetText(kSizeValue, DecimalText(size));
    transfer.shown_size = size;
  }
  if (const std::int64_t loaded = transfer.received / kMebibyte; loaded != transfer.shown_loaded) {
    SetText(kLoadedValue, DecimalText(loaded));
    transfer.shown_loaded = loaded;
  }
  std::int64_t position = transfer.done * kBarSteps;
  if (transfer.file_announced > 0) {
    position +=
        std::min(kBarSteps - 1, transfer.file_received * kBarSteps / transfer.file_announced);
  }
  if (position != transfer.bar) {
    SetProgressPosition(kProgressBar, position);
    transfer.bar = position;
  }
}

bool TakeChangeBlock(ChangeTransfer& transfer, std::string_view block) {
  const auto size = static_cast<std::int64_t>(block.size());
  if (transfer.received + size > transfer.limit) {
    transfer.over_limit = true;
    return false;
  }
  transfer.received += size;
  transfer.file_received += size;
  ShowChangeProgress(transfer);
  return WriteDirect(transfer.file, block) && KeepGoing();
}

std::string UpdateFilePath(const std::string& target, std::int64_t sequence) {
  return target + std::string(kUpdateFileInfix) + std::to_string(sequence) +
         std::string(kChangeFileSuffix);
}

// How one step of an update ended: it went on, the update fell back to a full download (with
// the reason), or the download ends here (Cancel, a failure).
struct UpdateStep {
  enum { GoesOn, FallsBack, Ends } end = GoesOn;
  std::string reason;
  StepResult result;
};

UpdateStep FallBack(std::string reason) {
  return {UpdateStep::FallsBack, std::move(reason), {}};
}
UpdateStep EndWith(StepResult result) {
  return {UpdateStep::Ends, {}, std::move(result)};
}

UpdateStep FetchChangeFile(const std::string& folder, const std::string& target,
                           std::int64_t sequence, ChangeTransfer& transfer) {
  const std::string url = folder + "/" + ChangeFilePath(sequence);
  const std::string path = UpdateFilePath(target, sequence);
  if (!CreateTextFile(transfer.file, path)) {
    return EndWith(Failure(FileErrorText(path, transfer.file.error)));
  }
  transfer.file_announced = 0;
  transfer.file_received = 0;
  HttpGetOptions options;
  options.on_response = [&](long /*status*/, std::string_view header_text) {
    transfer.file_announced = ExpectedSizeFromHeaders(FinalResponse(header_text));
    transfer.announced += transfer.file_announced;
    return true;
  };
  const HttpResult answer = HttpGet(
      url, HttpStatusRule::SuccessOnly,
      [&](std::string_view block) { return TakeChangeBlock(transfer, block); }, KeepGoing, options);
  const bool closed = CloseTextWriter(transfer.file);
  if (download_active != 1) return EndWith(Cancellation());
  if (transfer.over_limit) {
    return FallBack("the change files exceed " + DecimalText(kChangesPercentLimit) +
                    " % of the extract's size");
  }
  if (answer.status == 404 || answer.status == 410) {
    return FallBack(url + " is missing on the server (HTTP " + DecimalText(answer.status) + ")");
  }
  if (!closed) return EndWith(Failure(FileErrorText(path, transfer.file.error)));
  if (answer.end != HttpEnd::Complete) return EndWith(Failure(url + ": " + answer.error));
  ++transfer.done;
  transfer.file_announced = 0;
  ShowChangeProgress(transfer);
  return {};
}

// The change files one after the other; their bytes count on controls 6 and 8 and the bar.
UpdateStep FetchChangeFiles(const std::string& folder, const std::string& target, std::int64_t from,
                            std::int64_t to, ChangeTransfer& transfer) {
  SetText(kSizeCaption, "Filesize (MB) :");
  SetText(kLoadedCaption, "Data loaded (MB) :");
  SetProgressRange(0, transfer.count * kBarSteps);
  ShowChangeProgress(transfer);
  for (std::int64_t sequence = from; sequence <= to; ++sequence) {
    UpdateStep step = FetchChangeFile(folder, target, sequence, transfer);
    if (step.end != UpdateStep::GoesOn) return step;
  }
  return {};
}

// Reads one change file into `objects`, each object marked with `source`.
UpdateStep ReadChangeFile(const std::string& path, std::uint32_t source,
                          std::vector<OsmChangedObject>& objects,
                          std::vector<std::uint32_t>& sources) {
  std::string packed;
  const std::int64_t size = FileSize(path);
  if (size < 0 || !ReadWholeFile(path, packed, static_cast<std::size_t>(size) + 1)) {
    return EndWith(Failure(path + ": the change file cannot be read"));
  }
  std::string text;
  std::string error;
  const std::size_t limit = std::max(kUnpackMinimum, packed.size() * kUnpackFactor);
  if (!GunzipText(packed, limit, text, error) || !ParseOsmChange(text, objects, error)) {
    return FallBack("change file " + DecimalText(source) + " of the update is damaged: " + error);
  }
  sources.resize(objects.size(), source);
  return {};
}

// Every change file in order, then the kept changes under them all: one entry per object.
UpdateStep ApplyChangeFiles(const std::string& target, std::int64_t from, std::int64_t to,
                            std::vector<OsmChangedObject>& reduced) {
  std::vector<OsmChangedObject> objects;
  std::vector<std::uint32_t> sources;
  if (StepResult kept = LoadKeptChanges(target, objects); !IsDone(kept)) {
    return FallBack("the kept changes are missing or altered");
  }
  sources.assign(objects.size(), 0);
  SetProgressRange(0, to - from + 1);
  for (std::int64_t sequence = from; sequence <= to; ++sequence) {
    const auto source = static_cast<std::uint32_t>(sequence - from + 1);
    UpdateStep step = ReadChangeFile(UpdateFilePath(target, sequence), source, objects, sources);
    if (step.end != UpdateStep::GoesOn) return step;
    SetProgressPosition(kProgressBar, sequence - from + 1);
    if (!KeepGoing()) return EndWith(Cancellation());
  }
  reduced = ReduceChanges(objects, sources);
  if (!KeepGoing()) return EndWith(Cancellation());
  return {};
}

// The record of the new state: the download's own lines, then the kept changes and the state
// they bring, and the file's size and time last, as always.
Record UpdatedRecord(const Record& old, const std::string& store_name, std::int64_t store_size,
                     const std::string& store_md5, std::int64_t change_bytes,
                     const ServerState& state) {
  Record record;
  for (const auto& [key, value] : old) {
    if (key == "changes" || key == "changes-size" || key == "changes-md5" ||
        key == "changes-bytes" || key == "sequence" || key == "timestamp" || key == "file-size" ||
        key == "file-modified-ns") {
      continue;
    }
    record.emplace_back(key, value);
  }
  record.emplace_back("changes", store_name);
  record.emplace_back("changes-size", DecimalText(store_size));
  record.emplace_back("changes-md5", store_md5);
  record.emplace_back("changes-bytes", DecimalText(change_bytes));
  record.emplace_back("sequence", DecimalText(state.sequence));
  record.emplace_back("timestamp", state.timestamp);
  record.emplace_back("file-size", RecordValue(old, "file-size"));
  record.emplace_back("file-modified-ns", RecordValue(old, "file-modified-ns"));
  return record;
}

// The new store beside the file, then the record that names it: the commit. The old store goes
// only after it.
UpdateStep CommitChanges(const std::string& target, const Record& old,
                         std::span<const OsmChangedObject> reduced, std::int64_t change_bytes,
                         const ServerState& state) {
  std::string text;
  AppendOsmChangeXml(text, reduced);
  const std::string store = KeptChangesPath(target, state.sequence);
  if (const int error = ReplaceFileWith(store, text); error != 0) {
    DeleteFile(store);
    return EndWith(Failure(FileErrorText(store, error) + "; the extract stays as it was"));
  }
  const std::string store_name = store.substr(store.rfind('/') + 1);
  Md5 md5;
  Md5Add(md5, text);
  const Record record = UpdatedRecord(old, store_name, static_cast<std::int64_t>(text.size()),
                                      Md5Hex(md5), change_bytes, state);
  const std::string record_path = target + std::string(kRecordSuffix);
  if (const int error = ReplaceFileWith(record_path, RecordText(record)); error != 0) {
    DeleteFile(store);
    return EndWith(Failure(FileErrorText(record_path, error) + "; the extract stays as it was"));
  }
  RemoveKeptChangesBut(target, store_name);
  return {};
}

// The update folder of an extract whose header names one, and its state.
struct UpdatePlan {
  std::string folder;
  std::int64_t sequence = -1;  // the state the file holds, its kept changes included
  std::int64_t kept_bytes = 0;
  Record record;
};

// Whether the download can be an update at all, and from where; FallsBack with the reason
// when it cannot, GoesOn with an empty folder when the file is none an update serves.
UpdateStep PlanUpdate(const std::string& target, const std::string& url,
                      const DownloadChoices& choices, UpdatePlan& plan) {
  const std::string name = target.substr(target.rfind('/') + 1);
  plan.record = ReadRecord(target + std::string(kRecordSuffix));
  if (!name.ends_with(kLatestSuffix) || RecordValue(plan.record, "address") != url ||
      !RecordDescribesFile(target, plan.record)) {
    return {};
  }
  const PbfReplication header = ReadPbfReplication(target);
  if (header.sequence < 0) return {};
  // The catalogue is read only when the header's folder does not serve.
  plan.folder = UpdateFolderFor(url, header.base_url, {});
  if (plan.folder.empty()) {
    std::vector<Region> regions;
    ReadCachedRegions(regions);
    plan.folder = UpdateFolderFor(url, header.base_url, regions);
  }
  // Without any update folder the download is today's; one named but not usable is a reason.
  if (plan.folder.empty() && header.base_url.empty()) return {};
  if (plan.folder.empty()) return FallBack("no usable update folder");
  if (choices.full_download) return FallBack("a full download was asked for");
  if (!header.sorted) return FallBack("the extract is not sorted by type and ID");
  plan.sequence = header.sequence;
  if (RecordNamesKeptChanges(plan.record)) {
    if (!KeptChangesIntact(target, plan.record)) {
      return FallBack("the kept changes are missing or altered");
    }
    plan.sequence = RecordNumber(plan.record, "sequence");
    plan.kept_bytes = std::max<std::int64_t>(0, RecordNumber(plan.record, "changes-bytes"));
  }
  return {};
}

}  // namespace

bool ParseServerState(std::string_view text, ServerState& state, std::string& error) {
  state = {};
  std::string sequence_text;
  bool has_timestamp = false;
  while (!text.empty()) {
    std::string_view line = TakeLine(text);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Java properties escape ":" and "=" (and any other character) with a backslash.
    std::string value;
    for (std::size_t i = equals + 1; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    const std::string_view key = line.substr(0, equals);
    if (key == "sequenceNumber") sequence_text = value;
    if (key == "timestamp") {
      state.timestamp = value;
      has_timestamp = true;
    }
  }
  std::int64_t sequence = -1;
  const auto [end, parsed] =
      std::from_chars(sequence_text.data(), sequence_text.data() + sequence_text.size(), sequence);
  if (sequence_text.empty() || parsed != std::errc() ||
      end != sequence_text.data() + sequence_text.size() || sequence < 0) {
    error = "no sequenceNumber of 0 or more";
    return false;
  }
  const std::string& stamp = state.timestamp;
  const auto digits = [&stamp](std::initializer_list<std::size_t> places) {
    return std::ranges::all_of(
        places, [&stamp](std::size_t i) { return stamp[i] >= '0' && stamp[i] <= '9'; });
  };
  const bool iso = stamp.size() == 20 && stamp[4] == '-' && stamp[7] == '-' && stamp[10] == 'T' &&
                   stamp[13] == ':' && stamp[16] == ':' && stamp[19] == 'Z' &&
                   digits({0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18});
  if (!has_timestamp || !iso) {
    error = "no timestamp of the form 2023-07-18T20:21:43Z";
    return false;
  }
  state.sequence = sequence;
  return true;
}

std::string ChangeFilePath(std::int64_t sequence) {
  char path[32];
  std::snprintf(path, sizeof path, "%03lld/%03lld/%03lld.osc.gz",
                static_cast<long long>(sequence / 1'000'000),
                static_cast<long long>(sequence / 1000 % 1000),
                static_cast<long long>(sequence % 1000));
  return path;
}

std::string UpdateFolderFor(const std::string& url, const std::string& header_base,
                            const std::vector<Region>& regions) {
  Authority address;
  if (!SplitAddress(url, address)) return {};
  Authority base;
  // Older files name the folder with http:// for an https:// server: the address's scheme is
  // asked, never a weaker one, and only of the address's own host and port.
  if (!HasControlCharacter(header_base) && SplitAddress(header_base, base) &&
      base.host_and_port == address.host_and_port) {
    return WithoutTrailingSlashes(address.scheme + "://" + base.rest);
  }
  for (const Region& region : regions) {
    if (region.pbf_url != url || region.updates_url.empty()) continue;
    Authority listed;
    if (!SplitAddress(region.updates_url, listed) || HasControlCharacter(region.updates_url)) {
      return {};
    }
    return WithoutTrailingSlashes(region.updates_url);
  }
  return {};
}

UpdateAttempt UpdateExtract(const std::string& target, const std::string& url,
                            const DownloadChoices& choices, DownloadResult& result) {
  const auto fall_back = [](std::string reason) { return UpdateAttempt{true, std::move(reason)}; };
  const auto end_with = [&result](StepResult step) {
    result.outcome = step.outcome;
    result.message = std::move(step.message);
    return UpdateAttempt{};
  };
  UpdatePlan plan;
  UpdateStep planned = PlanUpdate(target, url, choices, plan);
  // Stores no record names, and change files of an update that was stopped, are of no use.
  RemoveKeptChangesBut(target, RecordValue(plan.record, "changes"));
  if (planned.end == UpdateStep::FallsBack) return fall_back(std::move(planned.reason));
  if (plan.folder.empty()) return fall_back({});

  ServerState state;
  std::string why;
  switch (FetchServerState(plan.folder, state, why)) {
    case StateAnswer::Ok:
      break;
    case StateAnswer::Cancelled:
      return end_with(Cancellation());
    default:
      return fall_back(why);
  }
  if (state.sequence == plan.sequence) {
    ServerView view;
    view.expected = FileSize(target);
    ShowUnchanged(view, view.expected);
    result.decision = DownloadDecision::Unchanged;
    return end_with({});
  }
  if (state.sequence < plan.sequence) {
    return fall_back("the server's state " + DecimalText(state.sequence) +
                     " is older than the file's " + DecimalText(plan.sequence));
  }
  if (state.sequence - plan.sequence > kMostChangeFiles || state.sequence > kLargestSequence) {
    return fall_back(DecimalText(state.sequence - plan.sequence) +
                     " change files would be needed, more than " + DecimalText(kMostChangeFiles));
  }

  ChangeTransfer transfer;
  transfer.count = state.sequence - plan.sequence;
  transfer.limit = FileSize(target) * kChangesPercentLimit / 100 - plan.kept_bytes;
  UpdateStep step =
      FetchChangeFiles(plan.folder, target, plan.sequence + 1, state.sequence, transfer);
  SetProgressPosition(kProgressBar, 0);
  std::vector<OsmChangedObject> reduced;
  if (step.end == UpdateStep::GoesOn) {
    if (choices.on_apply) choices.on_apply();
    step = ApplyChangeFiles(target, plan.sequence + 1, state.sequence, reduced);
  }
  if (step.end == UpdateStep::GoesOn) {
    step = CommitChanges(target, plan.record, reduced, plan.kept_bytes + transfer.received, state);
  }
  SetProgressPosition(kProgressBar, 0);
  RemoveKeptChangesBut(target,
                       step.end == UpdateStep::GoesOn
                           ? KeptChangesPath(target, state.sequence).substr(target.rfind('/') + 1)
                           : RecordValue(plan.record, "changes"));
  if (step.end == UpdateStep::FallsBack) return fall_back(std::move(step.reason));
  if (step.end == UpdateStep::Ends) return end_with(std::move(step.result));
  result.decision = DownloadDecision::Updated;
  result.change_files = transfer.count;
  result.change_bytes = transfer.received;
  result.updated_to = DataDateText(state.timestamp);
  return end_with({});
}

ExtractCurrency CheckExtractCurrent(const std::string& url, const std::string& file) {
  UpdatePlan plan;
  const UpdateStep planned = PlanUpdate(file, url, {}, plan);
  if (planned.end != UpdateStep::GoesOn || plan.folder.empty()) return ExtractCurrency::Unknown;
  download_active = 1;
  ServerState state;
  std::string why;
  const StateAnswer answer = FetchServerState(plan.folder, state, why);
  download_active = 0;
  if (answer != StateAnswer::Ok) return ExtractCurrency::Unknown;
  if (state.sequence == plan.sequence) return ExtractCurrency::Current;
  return state.sequence > plan.sequence ? ExtractCurrency::Newer : ExtractCurrency::Unknown;
}

std::int64_t DownloadedSequenceNumber(const std::string& file) {
  return ReadExtractState(file).sequence;
}

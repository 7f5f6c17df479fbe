// The batch front end: the tool's start-up and one job on the headless window, for scripts,
// cron and machines without a display. It acts as a user of the window would (the input
// filters and handlers run as they do there), prints what the window shows, and ends with an
// exit code that says what came of the job.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/acquire.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/tile_files.h"
#include "platform/utf8.h"
#include "platform/version.h"
#include "platform/window.h"
#include "platform/window_headless.h"
#include "shell/batch.h"
#include "shell/shell.h"
#include "shell/startup.h"

volatile std::sig_atomic_t batch_stop_signal = 0;

std::string BatchUsage() {
  return "osm2glidewarden-batch, the batch front end of " + std::string(kProgramNameAndVersion) +
         "\n"
         "Usage: osm2glidewarden-batch [OPTION]...\n"
         "Runs one job of OSM2GlideWarden without a window: the extract is filtered, imported,\n"
         "packed into " +
         kDataFolderName + "/" + kArchiveFile +
         " and, with --device, uploaded to the device.\n"
         "The settings file osm2Glidewarden.ini gives the defaults and is never written.\n"
         "\n"
         "  --workdir DIR         working folder (default: the current folder)\n"
         "  --input FILE_OR_URL   a .pbf or .osm file, or an http:// or https:// extract URL\n"
         "                        (default: line 1 of the settings file, else line 2)\n"
         "  --area CODE           the area code for this job\n"
         "  --device IP           upload to the device at this IPv4 address\n"
         "  --region ID           the extract of this region of the server's catalogue\n"
         "  --list-regions[=WORD] list the regions whose id or name holds WORD, and exit\n"
         "  --no-speedcams        leave the speed cameras out\n"
         "  --from-settings       the source, device IP and area code of the settings file, as\n"
         "                        the window uses them; with --workdir, --no-speedcams,\n"
         "                        --no-report, --if-new and --full-download only\n"
         "  --if-new              only when the device lacks the current data: the device is\n"
         "                        asked first, then the extract server, at most once (needs\n"
         "                        --from-settings or --device)\n"
         "  --no-report           write no coverage report (an older one stays as it was)\n"
         "  --full-download       download the extract whole, not by the server's change files\n"
         "  --help                show this help\n"
         "  --version             show the version\n"
         "\n"
         "Exit codes: 0 done (uploaded, or imported when no --device was given); 1 the job "
         "failed,\n"
         "was aborted or could not start; 2 bad options or no source; 3 the package was built but\n"
         "not uploaded to the --device; 4 with --if-new, the device did not answer: nothing "
         "done;\n"
         "5 another job runs in the working folder: nothing done; 130 or 143 stopped by SIGINT "
         "or\n"
         "SIGTERM.\n";
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::seconds(1);

enum class SourceKind { Url, Pbf, Osm };

struct Source {
  SourceKind kind = SourceKind::Osm;
  std::string text;  // the URL, or an absolute path
};

// What has been printed so far, so that each change is printed once.
struct BatchReport {
  std::optional<JobPhase> phase;
  std::vector<JobPhase> entered;  // the phases entered since the last look
  std::string progress;
  Clock::time_point progress_printed;
  std::size_t messages = 0;
  bool cancel_pressed = false;
  bool region_hint_printed = false;
  bool report_noted = false;
};

BatchReport report;

void PrintLine(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void PrintError(std::string_view text) {
  PrintLine(stderr, "osm2glidewarden-batch: " + std::string(text));
}

bool EndsWithNoCase(std::string_view text, std::string_view lower_suffix) {
  if (text.size() < lower_suffix.size()) return false;
  return FindTextNoCase(text.substr(text.size() - lower_suffix.size()), lower_suffix) == 1;
}

// Four decimal fields of 0 to 255, as the device's address is written.
bool IsDottedIpv4(std::string_view text) {
  int fields = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view field = text.substr(0, dot);
    if (field.empty() || field.size() > 3 ||
        field.find_first_not_of("0123456789") != std::string_view::npos || ToInteger(field) > 255) {
      return false;
    }
    ++fields;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return fields == 4;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// --input as given: a URL stays as it is, a relative path is taken from the folder the batch was
// started in. The kind follows the URL scheme or the file's extension.
bool ClassifyInput(const std::string& input, Source& source, std::string& error) {
  if (IsExtractUrl(input)) {
    source = {SourceKind::Url, input};
    return true;
  }
  if (EndsWithNoCase(input, ".pbf")) {
    source = {SourceKind::Pbf, AbsolutePath(input)};
  } else if (EndsWithNoCase(input, ".osm")) {
    source = {SourceKind::Osm, AbsolutePath(input)};
  } else {
    error = "--input " + input + ": not a .pbf or .osm file, nor an http:// or https:// URL";
    return false;
  }
  return true;
}

// Without --input: line 1 of the settings (the extract box) when it is not empty, else line 2
// (the .osm file). Relative paths there are relative to the working folder.
bool SourceFromSettings(const SettingsLines& settings, Source& source) {
  if (!settings.extract.empty()) {
    source = IsExtractUrl(settings.extract)
                 ? Source{SourceKind::Url, settings.extract}
                 : Source{SourceKind::Pbf, AbsolutePath(settings.extract)};
    return true;
  }
  if (!settings.osm_path.empty()) {
    source = {SourceKind::Osm, AbsolutePath(settings.osm_path)};
    return true;
  }
  return false;
}

void PrintNewMessages() {
  const std::vector<ShownMessage>& messages = ShownMessages();
  for (; report.messages < messages.size(); ++report.messages) {
    const ShownMessage& message = messages[report.messages];
    PrintError(message.caption.empty() ? message.text : message.caption + ": " + message.text);
    if (extract_not_found && !report.region_hint_printed) {
      report.region_hint_printed = true;
      PrintError("osm2glidewarden-batch --list-regions=WORD lists the current addresses");
    }
  }
}

// A report that could not be written fails nothing: a note says which file and why.
void PrintReportNote() {
  if (report.report_noted || last_coverage_report.outcome != CoverageOutcome::NotWritten) return;
  report.report_noted = true;
  PrintError("no coverage report: " + last_coverage_report.cause);
}

// "Data loaded (MB) : 12 of 340" while a download or an upload runs.
std::string TransferProgress() {
  const std::string loaded = GetText(kLoadedValue);
  if (loaded.empty()) return {};
  return GetText(kLoadedCaption) + " " + loaded + " of " + GetText(kSizeValue);
}

bool InTransfer() {
  return report.phase == JobPhase::Download || report.phase == JobPhase::UploadStarted;
}

void PrintProgress(bool force) {
  if (!InTransfer()) return;
  const std::string progress = TransferProgress();
  if (progress.empty() || progress == report.progress) return;
  const Clock::time_point now = Clock::now();
  if (!force && now - report.progress_printed < kProgressInterval) return;
  report.progress = progress;
  report.progress_printed = now;
  PrintLine(stdout, "  " + progress);
}

// At every pump point: a signal presses Cancel, and whatever changed is printed.
void WatchJob() {
  if (batch_stop_signal != 0 && job_running == 1 && !report.cancel_pressed) {
    report.cancel_pressed = true;
    UserClick(kExitButton);  // queued: the pump that called this takes it as Cancel
  }
  PrintNewMessages();
  PrintReportNote();
  bool changed = false;
  // Every phase entered since the last look, in order, also one that a later one replaced
  // before the job let the window breathe.
  for (const JobPhase phase : report.entered) {
    if (phase == report.phase) continue;
    if (!changed) PrintProgress(true);  // the last value of a transfer that has just ended
    changed = true;
    if ((report.phase == JobPhase::Download || report.phase == JobPhase::Update) &&
        !download_decision.empty()) {
      PrintLine(stdout, "Download: " + download_decision);
    }
    if (phase == JobPhase::Import && !extract_data_date.empty()) {
      PrintLine(stdout, "Data as of " + extract_data_date);
    }
    report.phase = phase;
    report.progress.clear();
    PrintLine(stdout, PhaseStatus(phase));
  }
  report.entered.clear();
  if (!changed) PrintProgress(false);
  ClearControlLog();  // read by no one here: emptied so that it does not grow through a download
}

void HandlePendingEvents() {
  WindowEvent event;
  while (PollEvent(event)) HandleEvent(event);
}

// The area code typed into field 26 one character at a time, so that its filter applies. The
// blanks around it are left out: the area file gets the code without them. `given` names where
// the code came from in a refusal, and `fix` says what to do about it.
bool EnterAreaCode(const std::string& area, const std::string& given, const std::string& fix,
                   std::string& error) {
  const std::string_view code = TrimBlanks(area);
  SetText(kAreaCodeField, "");
  UserType(kAreaCodeField, code);
  const std::string entered = GetText(kAreaCodeField);
  if (GetTextColour(kAreaCodeField) == kRed) {
    error = given + ": " + entered + " is reserved for the device's own areas" + fix;
    return false;
  }
  if (entered != Utf8ToUpperSimple(code)) {
    error = given + ": the area code field accepts it only as \"" + entered +
            "\" (at most 5 characters; no . , ; : ! ? & / \\ and the like)" + fix;
    return false;
  }
  return true;
}

// The source chosen as a user would: the file dialog of the .osm or .pbf field answered with
// the path, or the URL typed into the extract box.
void ChooseSource(const Source& source) {
  switch (source.kind) {
    case SourceKind::Osm:
      QueueFileDialogAnswer(source.text);
      UserClick(kOsmBrowseButton);
      break;
    case SourceKind::Pbf:
      QueueFileDialogAnswer(source.text);
      UserClick(kPbfBrowseButton);
      break;
    case SourceKind::Url:
      UserClearText(kExtractCombo);
      UserType(kExtractCombo, source.text);
      break;
  }
}

void PrintCounters() {
  for (const auto& [caption, value] : {std::pair{kNodesCaption, kNodesValue},
                                       {kEndpointsCaption, kEndpointsValue},
                                       {kInfoPointsCaption, kInfoPointsValue}}) {
    PrintLine(stdout, GetText(caption) + " " + GetText(value));
  }
}

int StoppedBySignal() {
  PrintError(batch_stop_signal == SIGINT ? "interrupted" : "terminated");
  return 128 + batch_stop_signal;
}

// The exit code once the job has returned, from how it ended.
int JobExitCode(const BatchOptions& options, bool device_answered) {
  if (job_outcome == JobOutcome::Aborted || job_outcome == JobOutcome::Failed || job_running != 0) {
    if (batch_stop_signal != 0) return StoppedBySignal();
    if (report.messages == 0) PrintError("the job was aborted");
    return kBatchFailed;
  }
  const std::string archive = DataFolder() + kArchiveFile;
  if (FileSize(archive) < 0) {
    PrintError("the job ended without " + archive);
    return kBatchFailed;
  }
  PrintLine(stdout, "Package: " + archive);
  if (last_coverage_report.outcome == CoverageOutcome::Written) {
    PrintLine(stdout, "Report: " + last_coverage_report.path);
  }
  if (job_outcome == JobOutcome::Uploaded) return kBatchSucceeded;
  if (!options.device) return kBatchSucceeded;
  PrintError(device_answered ? "the upload to the device at " + *options.device + " failed; " +
                                   archive + " was not sent"
                             : "the device at " + *options.device +
                                   " did not answer at start-up; " + archive + " was not sent");
  return kBatchNotUploaded;
}

// The server's catalogue, or its kept copy with a note on standard error; false after the
// error has been printed.
bool LoadRegions(std::vector<Region>& regions) {
  std::string note;
  std::string error;
  if (!LoadRegionCatalogue(regions, note, error)) {
    PrintError(error);
    return false;
  }
  if (!note.empty()) PrintError(note);
  return true;
}

// --list-regions: id, name, parent and .pbf address of each match, tab-separated.
int ListRegions(const std::string& word) {
  std::vector<Region> regions;
  if (!LoadRegions(regions)) return kBatchFailed;
  for (const Region& region : MatchingRegions(regions, word)) {
    PrintLine(stdout,
              region.id + "\t" + region.name + "\t" + region.parent + "\t" + region.pbf_url);
  }
  return kBatchSucceeded;
}

// --region: the address of the region's extract, from the catalogue. 0, or the exit code.
int SourceFromRegion(const std::string& id, Source& source) {
  std::vector<Region> regions;
  if (!LoadRegions(regions)) return kBatchFailed;
  const auto found = std::ranges::find(regions, id, &Region::id);
  if (found == regions.end()) {
    PrintError("--region " + id + ": no such region in the catalogue (see --list-regions)");
    return kBatchBadUsage;
  }
  source = {SourceKind::Url, found->pbf_url};
  return 0;
}

std::string SettingsPath() {
  return WorkingDirectory() + kSettingsFile;
}

// --from-settings: the source, the device and the area code of the settings file, as the window
// uses them. 0, or the exit code after the error, which says what to set, has been printed.
int TakeSettings(BatchOptions& options, Source& source) {
  const SettingsLines settings = ReadSettingsFile();
  if (!SourceFromSettings(settings, source)) {
    PrintError("no source in " + SettingsPath() +
               ": choose an extract or an .osm file in the window (lines 1 and 2)");
    return kBatchBadUsage;
  }
  if (settings.device_ip.empty()) {
    PrintError("no device IP in " + SettingsPath() +
               ": enter the device's IP in the window (line 3)");
    return kBatchBadUsage;
  }
  if (!IsDottedIpv4(settings.device_ip)) {
    PrintError("the device IP \"" + settings.device_ip + "\" in " + SettingsPath() +
               " (line 3) is not an IPv4 address such as 192.168.1.34: correct it in the window");
    return kBatchBadUsage;
  }
  options.device = settings.device_ip;
  options.area = settings.area_code;
  return 0;
}

// The area code and the speed-camera box, set as the user sets them. 0, or the exit code after
// the error has been printed.
int EnterJobChoices(const BatchOptions& options) {
  if (options.area) {
    std::string error;
    const bool entered = options.from_settings
                             ? EnterAreaCode(*options.area,
                                             "the area code \"" + *options.area + "\" of " +
                                                 SettingsPath() + " (line 4)",
                                             ": change it in the window", error)
                             : EnterAreaCode(*options.area, "--area " + *options.area, "", error);
    if (!entered) {
      PrintError(error);
      return kBatchBadUsage;
    }
  }
  if (!options.speed_cameras && GetState(kSpeedcamCheckBox) == 1) UserClick(kSpeedcamCheckBox);
  coverage_report_wanted = options.coverage_report ? 1 : 0;
  full_download_wanted = options.full_download ? 1 : 0;
  return 0;
}

// The source chosen, Go pressed, the job's outcome printed; returns the exit code.
int GoAndReport(const BatchOptions& options, const Source& source, bool device_answered) {
  ChooseSource(source);
  if (!IsEnabled(kGoButton)) {
    PrintNewMessages();
    PrintError("the job cannot start");
    return kBatchFailed;
  }
  UserClick(kGoButton);  // the whole job runs here
  WatchJob();
  PrintCounters();
  const int exit_code = JobExitCode(options, device_answered);
  // The upload stands; only a later run with --if-new uploads again for want of the record.
  if (!device_record_error.empty()) PrintError(device_record_error);
  return exit_code;
}

int RunJobFromOptions(const BatchOptions& options, const Source& source) {
  StartupChoices choices;
  choices.test_device = options.device.has_value();
  choices.check_extract_server = source.kind == SourceKind::Url;
  choices.device_ip = options.device;
  StartTool(choices);
  const bool device_answered = device_online == 1;
  PrintNewMessages();
  if (batch_stop_signal != 0) return StoppedBySignal();
  if (source.kind == SourceKind::Url && !IsEnabled(kExtractCombo)) {
    PrintError("cannot download " + source.text);  // the server check has failed
    return kBatchFailed;
  }
  if (const int exit_code = EnterJobChoices(options); exit_code != 0) return exit_code;
  return GoAndReport(options, source, device_answered);
}

// An outcome of --if-new that ends the run: in the output and in the log.
void ReportOutcome(std::FILE* stream, const std::string& text) {
  WriteRunLog("batch: " + text);
  if (stream == stderr) {
    PrintError(text);
  } else {
    PrintLine(stream, text);
  }
}

// --if-new: the device first (one login, as at start-up), then whether it lacks anything, then
// the job as without --if-new. No start-up check of the extract server: the news check asks it
// what it needs, and nothing at all when the device is absent.
int RunIfNew(const BatchOptions& options, Source source) {
  StartupChoices choices;
  choices.test_device = false;           // the probe below, without the window's question
  choices.check_extract_server = false;  // the news check asks the server what it needs
  choices.device_ip = options.device;
  StartTool(choices);
  PrintNewMessages();
  if (batch_stop_signal != 0) return StoppedBySignal();
  if (const int exit_code = EnterJobChoices(options); exit_code != 0) return exit_code;
  if (!ProbeDeviceLogin(LoadedIp)) {
    ReportOutcome(stderr, "Device " + LoadedIp + " not reachable: nothing to do");
    return kBatchDeviceAbsent;
  }
  if (batch_stop_signal != 0) return StoppedBySignal();
  if (options.region) {
    if (const int exit_code = SourceFromRegion(*options.region, source); exit_code != 0) {
      return exit_code;
    }
  }
  const DeviceNews news =
      FindNewsForDevice(LoadedIp, source.text, std::string(TrimBlanks(GetText(kAreaCodeField))),
                        GetState(kSpeedcamCheckBox) == 1);
  if (batch_stop_signal != 0) return StoppedBySignal();
  if (news.nothing_new) {
    ReportOutcome(stdout, "Nothing new for the device: it holds the data of " + news.data_date);
    return kBatchSucceeded;
  }
  ReportOutcome(stdout, "New for the device: " + news.reason);
  device_online = 1;  // it has just accepted the login
  return GoAndReport(options, source, true);
}

// Everything after the options: the job lock, then the run. 5 when another job holds the lock.
int RunUnderJobLock(const BatchOptions& options, const Source& source) {
  if (!TakeJobLock()) {
    ReportOutcome(stderr, AnotherJobRunsMessage());
    return kBatchFolderBusy;
  }
  const int exit_code =
      options.if_new ? RunIfNew(options, source) : RunJobFromOptions(options, source);
  ReleaseJobLock();
  return exit_code;
}

// --from-settings takes the source, the device and the area code from the settings file, so it
// refuses the options that would name them again; --if-new needs a device to ask.
bool CheckFromSettingsAndIfNew(const BatchOptions& options, std::string& error) {
  if (options.from_settings) {
    for (const auto& [given, name] : {std::pair{options.input.has_value(), "--input"},
                                      {options.region.has_value(), "--region"},
                                      {options.device.has_value(), "--device"},
                                      {options.area.has_value(), "--area"},
                                      {options.list_regions.has_value(), "--list-regions"}}) {
      if (!given) continue;
      error = std::string(
                  "--from-settings takes the source, the device IP and the area code from "
                  "the settings file: leave out ") +
              name;
      return false;
    }
  }
  if (options.if_new && !options.from_settings && !options.device) {
    error = "--if-new needs --from-settings or --device: the device is asked what it holds";
    return false;
  }
  return true;
}

}  // namespace

bool ParseBatchOptions(int argc, const char* const* argv, BatchOptions& options,
                       std::string& error) {
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i];
    std::string_view name = argument;
    std::optional<std::string_view> value;  // given as --name=value
    if (const std::size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    if ((name == "--help" || name == "-h") && !value) {
      options.help = true;
      continue;
    }
    if (name == "--version" && !value) {
      options.version = true;
      continue;
    }
    if (name == "--no-speedcams" && !value) {
      options.speed_cameras = false;
      continue;
    }
    if (name == "--no-report" && !value) {
      options.coverage_report = false;
      continue;
    }
    if (name == "--from-settings" && !value) {
      options.from_settings = true;
      continue;
    }
    if (name == "--full-download" && !value) {
      options.full_download = true;
      continue;
    }
    if (name == "--if-new" && !value) {
      options.if_new = true;
      continue;
    }
    if (name == "--list-regions") {
      options.list_regions = std::string(value.value_or(""));
      continue;
    }
    std::optional<std::string>* target = name == "--workdir"  ? &options.workdir
                                         : name == "--input"  ? &options.input
                                         : name == "--area"   ? &options.area
                                         : name == "--device" ? &options.device
                                         : name == "--region" ? &options.region
                                                              : nullptr;
    if (target == nullptr) {
      error = "unknown option " + std::string(argument);
      return false;
    }
    if (!value) {
      if (i + 1 == argc) {
        error = std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
    }
    *target = std::string(*value);
  }
  if (options.workdir && options.workdir->empty()) {
    error = "--workdir needs a folder";
    return false;
  }
  if (options.input && options.input->empty()) {
    error = "--input needs a file or a URL";
    return false;
  }
  if (options.region && options.input) {
    error = "--region and --input name the source twice: give one of them";
    return false;
  }
  if (options.region && options.region->empty()) {
    error = "--region needs a region's id (see --list-regions)";
    return false;
  }
  if (options.device && !IsDottedIpv4(*options.device)) {
    error = "--device " + *options.device + ": not an IPv4 address such as 192.168.1.34";
    return false;
  }
  return CheckFromSettingsAndIfNew(options, error);
}

int RunBatch(const BatchOptions& options) {
  report = {};
  BatchOptions job = options;  // with --from-settings, completed from the settings file
  // A relative --input names a file as seen from where the batch was started.
  Source source;
  std::string error;
  if (options.input && !ClassifyInput(*options.input, source, error)) {
    PrintError(error);
    return kBatchBadUsage;
  }
  if (options.workdir) {
    std::error_code changed;
    fs::current_path(*options.workdir, changed);
    if (changed) {
      PrintError("--workdir " + FileErrorText(*options.workdir, changed.value()));
      return kBatchBadUsage;
    }
  }
  if (options.list_regions) return ListRegions(*options.list_regions);
  if (options.from_settings) {
    if (const int exit_code = TakeSettings(job, source); exit_code != 0) return exit_code;
  } else if (options.region) {
    // With --if-new the catalogue waits until the device has answered.
    if (options.if_new) {
      source = {SourceKind::Url, {}};
    } else if (const int exit_code = SourceFromRegion(*options.region, source); exit_code != 0) {
      return exit_code;
    }
  } else if (!options.input && !SourceFromSettings(ReadSettingsFile(), source)) {
    PrintError("no source: give --input, or name one in " + WorkingDirectory() + kSettingsFile);
    return kBatchBadUsage;
  }
  KeepSettingsFile(true);
  StartRunLog();
  SetUserEventHandler(HandlePendingEvents);
  SetPhaseObserver([](JobPhase phase) { report.entered.push_back(phase); });
  SetPollHook(WatchJob);
  const int exit_code = RunUnderJobLock(job, source);
  SetPollHook(nullptr);
  SetPhaseObserver(nullptr);
  SetUserEventHandler(nullptr);
  StopRunLog();
  KeepSettingsFile(false);
  return exit_code;
}

// The job started by "Go": one list of steps, in the order a job takes them. Each step is a
// function of its subsystem that does its work and returns; only this file turns a result into
// the next step or into the job's end.
#include <charconv>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "acquire/acquire.h"
#include "import/import.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/tile_files.h"
#include "platform/utf8.h"
#include "platform/version.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

bool IsExtract(const Job& job) {
  return job.choices.kind == InputKind::ExtractAddress;
}
bool IsPbf(const Job& job) {
  return job.choices.kind != InputKind::OsmFile;
}
bool WithSpeedCameras(const Job& job) {
  return job.choices.with_speed_cameras;
}

// An extract address into "osm_data/" under the address's file name.
StepResult Download(Job& job) {
  const std::string folder = WorkingDirectory() + kDownloadFolderName + "/";
  const std::string name = ExtractFileName(job.choices.source);
  download_active = 1;
  DownloadChoices choices;
  choices.full_download = job.choices.full_download;
  // The change files of an update are applied within this step, under a status of their own.
  choices.on_apply = [] { EnterPhase(JobPhase::Update); };
  const DownloadResult downloaded = DownloadExtract(folder, name, job.choices.source, choices);
  // After a Cancel or a failure the download has removed or kept its own partial file; the
  // input may be an earlier complete download of the same extract and stays.
  job.input_path = folder + name;
  extract_not_found = downloaded.not_found;
  if (downloaded.outcome == StepOutcome::Done) download_decision = DownloadDecisionText(downloaded);
  return {downloaded.outcome, downloaded.message};
}

StepResult Convert(Job& job) {
  StepResult converted = ConvertExtract(job.input_path);
  // A scan that read to its end but will not be written goes with its scratch files.
  if (!IsDone(converted) || job_running == 0) DiscardOsmScan();
  return converted;
}

StepResult Filter(Job& job) {
  if (!IsPbf(job)) return FilterOsmFile(job.input_path, WithSpeedCameras(job));
  StepResult filtered = FilterExtract(WithSpeedCameras(job));
  if (IsDone(filtered)) DeleteFile(WorkingDirectory() + "temp.o5m");  // left by older versions
  return filtered;
}

StepResult NoteDataDate(Job& job) {
  extract_data_date = ExtractDataDate(job.input_path);
  return {};
}

// The node table lives only as long as the road passes read it: a file-backed one gives its
// blocks back at once, before the archive needs room, and leaves nothing behind the job.
StepResult Import(Job& /*job*/) {
  StepResult imported = ImportRoads();
  ReleaseNodeTableFile();
  return imported;
}

// The area code as the field holds it when the area file is written: the field stays open to
// edits while a job runs.
StepResult AreaFile(Job& job) {
  job.area_code = TrimBlanks(GetText(kAreaCodeField));
  return WriteAreaFile(job.area_code);
}

// The archive, then the window breathes: a Cancel pressed meanwhile ends the job here rather
// than reaching the idle window as a press of Exit.
StepResult Archive(Job& /*job*/) {
  StepResult packed = PackDataFolder();
  if (IsDone(packed)) PumpEvents();
  return packed;
}

bool WithCoverageReport(const Job& job) {
  return job.choices.with_coverage_report;
}

// A counter as the window shows it ("9,864,000"), as a number.
std::int64_t CounterShown(int control) {
  std::int64_t value = 0;
  for (const char c : GetText(control)) {
    if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
  }
  return value;
}

// What the page shows beside what it reads from the archive. A local file is named by its full
// path, so that a page read later still says which file it was.
CoverageFacts FactsOf(const Job& job) {
  CoverageFacts facts;
  facts.working_folder = WorkingDirectory();
  facts.archive_path = DataFolder() + kArchiveFile;
  facts.source = job.choices.source;
  if (job.choices.kind != InputKind::ExtractAddress && !facts.source.starts_with('/')) {
    facts.source.insert(0, facts.working_folder);
  }
  facts.data_date = extract_data_date;
  facts.job_started = job.started_at;
  facts.version = kProgramNameAndVersion;
  facts.nodes_read = CounterShown(kNodesValue);
  facts.way_endpoints_read = CounterShown(kEndpointsValue);
  facts.info_points_saved = CounterShown(kInfoPointsValue);
  return facts;
}

// The coverage report, after the archive and before the upload, so that a failed upload leaves
// it too. It never ends the job: what became of the page is in last_coverage_report, which the
// front ends tell. The window breathes while the archive is read; a Cancel has ended the job.
StepResult Report(Job& job) {
  return MakeCoverageReport(FactsOf(job), [] {
    PumpEvents();
    return job_running != 0;
  });
}

// Only a device that answered receives the package. A refused login is told once and ends the
// uploads of this run; a failed upload is not a failed job.
StepResult Upload(Job& job) {
  if (device_online != 1) {
    job.package = JobOutcome::Imported;
    return {};
  }
  EnterPhase(JobPhase::UploadStarted);
  const UploadResult upload = UploadPackage(DataFolder() + kArchiveFile, job.choices.device_ip);
  if (upload.outcome != StepOutcome::Done) return {upload.outcome, upload.message};
  job.package = upload.package;
  device_online = upload.package == JobOutcome::Uploaded ? 1 : 0;
  if (!upload.message.empty()) ShowMessage("Error", upload.message, MessageButtons::Ok);
  if (upload.package == JobOutcome::Uploaded) EnterPhase(JobPhase::UploadSuccessful);
  return {};
}

// After "Upload successful": what the device now holds, for a run that builds only when
// something is new for it. A record that cannot be written is noted and costs that run an
// upload; the job stays successful.
StepResult RecordForDevice(Job& job) {
  if (job.package != JobOutcome::Uploaded) return {};
  NoteDeviceRecord(RecordDeviceUpload({job.choices.device_ip, job.choices.source, job.area_code,
                                       job.choices.with_speed_cameras, extract_data_date}));
  return {};
}

StepResult End(Job& job) {
  FinishJob(job.package);
  return {};
}

// A step of the list: the phase it shows as it starts (none for a step that belongs to the
// phase before it), the jobs it applies to, and its work.
struct JobStepEntry {
  JobStep step;
  std::optional<JobPhase> phase;
  bool (*applies)(const Job&);
  StepResult (*run)(Job&);
};

// clang-format off
constexpr JobStepEntry kJobSteps[] = {
  {JobStep::Download,          JobPhase::Download,     IsExtract,        Download},
  {JobStep::RoomForConversion, JobPhase::Convert,      IsPbf,
   [](Job& job) { return CheckRoomForConversion(job.input_path); }},
  {JobStep::Conversion,        {},                     IsPbf,            Convert},
  {JobStep::Filter,            JobPhase::Filter,       nullptr,          Filter},
  {JobStep::DataDate,          {},                     nullptr,          NoteDataDate},
  {JobStep::RoomForImport,     {},                     nullptr,          [](Job&) { return CheckRoomForImport(); }},
  {JobStep::DataFolderEmptied, JobPhase::Import,       nullptr,          [](Job&) { return EmptyDataFolder(); }},
  {JobStep::Import,            {},                     nullptr,          Import},
  {JobStep::SpeedCameras,      JobPhase::SpeedCameras, WithSpeedCameras, [](Job&) { return ImportSpeedCameras(); }},
  {JobStep::TileFilesFlushed,  {},                     nullptr,          [](Job&) { return FlushTileFiles(); }},
  {JobStep::AreaFile,          {},                     nullptr,          AreaFile},
  {JobStep::Archive,           JobPhase::Archive,      nullptr,          Archive},
  {JobStep::TileFilesRemoved,  {},                     nullptr,          [](Job&) { return DeleteTileFiles(); }},
  {JobStep::CoverageReport,    {},                     WithCoverageReport, Report},
  {JobStep::Upload,            {},                     nullptr,          Upload},
  {JobStep::DeviceRecord,      {},                     nullptr,          RecordForDevice},
  {JobStep::End,               {},                     nullptr,          End},
};
// clang-format on

// Whether the job goes on after a step. A Cancel has already ended the job in PumpEvents; a
// failure ends it here with the step's message, unless the job had ended before it.
bool Proceed(const StepResult& result) {
  if (job_running == 0) return false;
  switch (result.outcome) {
    case StepOutcome::Done:
      return true;
    case StepOutcome::Cancelled:
      AbortJob();  // a step that stopped without the user's Cancel
      return false;
    case StepOutcome::Failed:
      FailJob(result.message);
      return false;
  }
  return false;
}

// Where a step stands in the list.
std::size_t PositionOf(JobStep step) {
  std::size_t position = 0;
  while (position < std::size(kJobSteps) && kJobSteps[position].step != step) ++position;
  return position;
}

// "temp.osm", "blitz.osm", "dach.html", "speedcam.dat" and "area.ini": once a job has come to its
// package (its points all written), they go however it ends.
void DeleteIntermediateFiles() {
  DeleteWorkingFiles();
  const std::string data = DataFolder();
  for (const char* name : {kCameraListFile, kAreaFile}) DeleteFile(data + name);
}

}  // namespace

bool IsExtractUrl(std::string_view text) {
  return FindTextNoCase(text, "http://") == 1 || FindTextNoCase(text, "https://") == 1;
}

bool ReadJobChoices(JobChoices& choices) {
  if (GetState(kPbfOption) == 1) {
    choices.source = GetText(kExtractCombo);
    choices.kind = IsExtractUrl(choices.source) ? InputKind::ExtractAddress : InputKind::PbfFile;
  } else if (GetState(kOsmOption) == 1) {
    choices.source = GetText(kOsmPathField);
    choices.kind = InputKind::OsmFile;
  } else {
    return false;
  }
  choices.with_speed_cameras = GetState(kSpeedcamCheckBox) == 1;
  choices.device_ip = LoadedIp;
  choices.with_coverage_report = coverage_report_wanted == 1;
  choices.full_download = full_download_wanted == 1;
  return !choices.source.empty();
}

StepResult RunJobStep(Job& job, JobStep step) {
  const JobStepEntry& entry = kJobSteps[PositionOf(step)];
  if (entry.applies != nullptr && !entry.applies(job)) return {};
  if (entry.phase) EnterPhase(*entry.phase);
  return entry.run(job);
}

void RunJobSteps(Job& job, JobStep first) {
  bool package_begun = false;
  for (std::size_t k = PositionOf(first); k < std::size(kJobSteps); ++k) {
    package_begun = package_begun || kJobSteps[k].step == JobStep::TileFilesFlushed;
    if (!Proceed(RunJobStep(job, kJobSteps[k].step))) break;
  }
  if (package_begun) DeleteIntermediateFiles();
}

void RunJob() {
  // A changed IP ends the tool before anything else happens.
  CheckIpUnchanged();
  job_outcome = JobOutcome::None;
  download_decision.clear();
  extract_not_found = false;
  extract_data_date.clear();
  last_coverage_report = {};
  ResetCounters();
  // The settings as the job starts with them.
  SaveSettings();
  // What a job stopped in the middle of a rewrite left beside the file.
  RemoveLeftovers();
  Job job;
  // No source: no job.
  if (!ReadJobChoices(job.choices)) return;
  job.input_path = job.choices.source;
  job.started_at = static_cast<std::int64_t>(std::time(nullptr));
  job_running = 1;
  SetJobLock("Cancel", true);
  RunJobSteps(job, JobStep::Download);
}

// The phases of a job with the status text that the window shows for each: the one place where
// these texts are spelled. Whoever needs to know where a job stands learns it from EnterPhase.
#include <iterator>

#include "shell/shell.h"

namespace {

struct PhaseEntry {
  JobPhase phase;
  std::string_view status;
};

constexpr PhaseEntry kPhases[] = {
    {JobPhase::Download, "Download data ..."},
    {JobPhase::Update, "Update data ..."},
    {JobPhase::Convert, "Convert data ..."},
    {JobPhase::Filter, "Filter data ..."},
    {JobPhase::Import, "Import data ..."},
    {JobPhase::SpeedCameras, "Import Radar devices ..."},
    {JobPhase::Archive, "Create Zipfile ..."},
    {JobPhase::UploadStarted, "Upload started"},
    {JobPhase::UploadSuccessful, "Upload successful"},
    {JobPhase::ImportSuccessful, "Import successful"},
    {JobPhase::Aborted, "Operation aborted"},
};

PhaseObserver phase_observer = nullptr;

}  // namespace

std::string_view PhaseStatus(JobPhase phase) {
  for (const PhaseEntry& entry : kPhases) {
    if (entry.phase == phase) return entry.status;
  }
  return {};
}

bool IsFinalPhase(JobPhase phase) {
  return phase == JobPhase::UploadSuccessful || phase == JobPhase::ImportSuccessful ||
         phase == JobPhase::Aborted;
}

void EnterPhase(JobPhase phase) {
  SetStatus(PhaseStatus(phase));
  NotePhaseInRunLog(phase);
  if (phase_observer != nullptr) phase_observer(phase);
}

void SetPhaseObserver(PhaseObserver observer) {
  phase_observer = observer;
}

// The steps that turn the job's input into "temp.osm" and "blitz.osm", done in-process: the
// conversion pass over a .pbf extract and the filter that writes both files, or both at once for
// an .osm file. They show their progress on the bar and let the window breathe, so that Cancel
// works.
#include "acquire/osm_filter.h"
#include "platform/files.h"
#include "shell/job.h"

StepResult ConvertExtract(const std::string& input_path) {
  return LeavingBarEmpty(
      ScanOsmInput(input_path, OsmInputFormat::Pbf, WorkingDirectory(), WindowPacer()));
}

StepResult FilterExtract(bool with_speed_cameras) {
  if (!with_speed_cameras) DeleteFile(WorkingDirectory() + kCameraFile);
  return LeavingBarEmpty(WriteFilteredOutputs(with_speed_cameras, WindowPacer()));
}

StepResult FilterOsmFile(const std::string& input_path, bool with_speed_cameras) {
  StepResult scanned = LeavingBarEmpty(
      ScanOsmInput(input_path, OsmInputFormat::Xml, WorkingDirectory(), WindowPacer()));
  if (!IsDone(scanned)) return scanned;
  return FilterExtract(with_speed_cameras);
}

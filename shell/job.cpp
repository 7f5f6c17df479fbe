// The job started by "Go": its source is the extract in combo box 19 (option 1) or the .osm
// file in field 3 (option 2). Without a source nothing starts.
#include "platform/window.h"
#include "shell/shell.h"

void RunJob() {
  // 1. A changed IP ends the tool before anything else happens.
  CheckIpUnchanged();
  // 2. The counters start again.
  for (int counter : {kInfoPointsValue, kEndpointsValue, kNodesValue}) SetText(counter, "0");
  // 3. The settings as the job starts with them.
  SaveSettings();
  if (GetState(kPbfOption) == 1) {
    // 4.1 No extract: no job.
    if (GetText(kExtractCombo).empty()) return;
    // TODO(job): steps 4.2 to 4.8 and 6 of a .pbf job, once the download, conversion and
    // import operations are in: lock the controls, download an extract URL into "osm_data/"
    // or take the local path as InputPath, convert, filter, empty the data folder, RunImport.
  } else if (GetState(kOsmOption) == 1) {
    // 5.1 No .osm file: no job.
    if (GetText(kOsmPathField).empty()) return;
    // TODO(job): steps 5.2 to 5.5 and 6 of an .osm job, once the filter and import operations
    // are in: lock the controls, InputPath := the text of 3, filter, empty the data folder,
    // RunImport.
  }
}

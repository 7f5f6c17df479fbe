// The start-up of the tool, shared by the window program and the batch front end: the data
// folders, the main window filled from the two settings files, the device test and the extract
// server check.
#include <filesystem>
#include <system_error>

#include "acquire/acquire.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/tile_files.h"
#include "platform/window.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace {

constexpr char kDeviceNotReadyCaption[] = "GlideWarden Device not ready";
constexpr char kLocalOnlyQuestion[] = "Should only the local data be generated ?";
constexpr char kServerNotReady[] = "OSM Server not ready, PBF download disabled";

}  // namespace

void CreateDataFolders() {
  // Without them a download has nowhere to go and the package would be built from nothing. A
  // folder that cannot be made is reported by the first step that needs it, with the cause.
  for (const char* folder : {kDownloadFolderName, kDataFolderName}) {
    std::error_code error;
    std::filesystem::create_directory(WorkingDirectory() + folder, error);
  }
}

void ProbeDevice() {
  if (LoadedIp.empty()) {
    device_online = 0;
    return;
  }
  device_online = 1;
  OpenFtpTestWindow();
  PumpEvents();
  const bool answered = ProbeDeviceLogin(LoadedIp);
  CloseWindow(kFtpTestWindow);
  PumpEvents();
  if (answered) return;
  device_online = 0;
  if (ShowMessage(kDeviceNotReadyCaption, kLocalOnlyQuestion, MessageButtons::YesNo) ==
      MessageAnswer::No) {
    ExitTool();  // nothing saved
  }
}

bool CheckExtractServerAtStartup() {
  const bool reachable = CheckExtractServer();
  for (int control : {kGoButton, kPbfOption, kExtractCombo, kPbfBrowseButton}) {
    SetEnabled(control, reachable);
  }
  if (!reachable) ShowMessage("", kServerNotReady, MessageButtons::Ok);
  SetState(kPbfOption, reachable ? 1 : 0);
  SetState(kOsmOption, reachable ? 0 : 1);
  return reachable;
}

void StartTool(const StartupChoices& choices) {
  CreateDataFolders();
  // The import tables are reserved by the import itself, as far as each import needs them.
  // No job yet.
  job_running = 0;
  // The network layers start at their first use.
  // The main window, drawn.
  OpenMainWindow();
  PumpEvents();
  // Counters.
  ResetCounters();
  // The extract list.
  LoadExtractList();
  // The settings; a device address given for this run takes the place of line 3.
  SettingsLines settings = ReadSettingsFile();
  if (choices.device_ip) settings.device_ip = *choices.device_ip;
  RestoreSettings(settings);
  // The window breathes once before the device test.
  PumpEvents();
  // The device test.
  if (choices.test_device) {
    ProbeDevice();
  } else {
    device_online = 0;
  }
  // From now on the tool can be left.
  SetEnabled(kExitButton, true);
  // The extract server, and its page deleted whatever came of it.
  if (choices.check_extract_server) CheckExtractServerAtStartup();
  DeleteFile(WorkingDirectory() + kServerPageFile);
}

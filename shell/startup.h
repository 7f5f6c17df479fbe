// The start-up that the window and the batch programs share.
#pragma once

#include <optional>
#include <string>

// What a front end leaves out or replaces. The window program takes the defaults.
struct StartupChoices {
  bool test_device = true;  // log in to the device at LoadedIp (when it is not empty)
  bool check_extract_server = true;
  std::optional<std::string> device_ip;  // replaces line 3 of the settings for this run
};

// The working folder's "osm_data" and "glidewarden_data", created when missing.
void CreateDataFolders();
// Everything before the main loop: the data folders, the main window with the extract list and
// the settings, the device test (a device that does not answer asks whether to go on with the
// local data only; No ends the tool), Exit enabled, the extract server check, "dach.html"
// deleted.
void StartTool(const StartupChoices& choices = {});
// The device test alone: device_online 1 when the device at LoadedIp accepts the login.
void ProbeDevice();
// The extract server check alone, with its effect on the controls: success enables the .pbf
// source, failure disables it, says so and selects the .osm source. True on success.
bool CheckExtractServerAtStartup();

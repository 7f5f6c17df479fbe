// The settings file "osm2Glidewarden.ini", the extract list "pbf.ini", and the ways the tool
// ends.
#include <array>
#include <cstdlib>
#include <span>

#include "platform/files.h"
#include "platform/window.h"
#include "shell/shell.h"

std::string LoadedIp;

namespace {

constexpr char kMessageIpChanged[] = "IP was changed, please restart the tool";

void EndProcess(int exit_code) {
  std::exit(exit_code);
}

ExitFunction exit_function = EndProcess;
bool keep_settings_file = false;

// Writes the lines (each followed by CR LF) to a temporary file beside `path`, forces them to
// the disk, and only then renames the temporary file over `path`. On any failure the temporary
// file is removed and `path` keeps what it held, so a full disk or a crash never costs the
// user the old file.
bool ReplaceTextFile(const std::string& path, std::span<const std::string> lines) {
  const std::string temporary = path + ".tmp";
  DeleteFile(temporary);  // a leftover of an interrupted save; never followed if it is a link
  TextWriter writer;
  if (!CreateTextFile(writer, temporary)) return false;
  bool written = true;
  for (const std::string& line : lines) written = written && WriteTextLine(writer, line);
  written = CloseTextWriter(writer, /*sync_to_disk=*/true) && written;
  if (written && RenameFile(temporary, path) == 0) return true;
  DeleteFile(temporary);
  return false;
}

}  // namespace

SettingsLines ReadSettingsFile() {
  SettingsLines settings;
  LineReader reader;
  OpenLineReader(reader, kSettingsFile);
  std::string_view line;
  for (std::string* target :
       {&settings.extract, &settings.osm_path, &settings.device_ip, &settings.area_code}) {
    if (!ReadLine(reader, line)) break;
    target->assign(line);
  }
  return settings;
}

void RestoreSettings(const SettingsLines& settings) {
  LoadedIp = settings.device_ip;
  SetText(kAreaCodeField, settings.area_code);
  SetText(kExtractCombo, settings.extract);
  SetText(kOsmPathField, settings.osm_path);
  SetText(kDeviceIpField, settings.device_ip);
}

void LoadSettings() {
  RestoreSettings(ReadSettingsFile());
}

void LoadExtractList() {
  LineReader reader;
  OpenLineReader(reader, kExtractListFile);
  std::string_view line;
  while (ReadLine(reader, line)) AddItem(kExtractCombo, line);
}

void KeepSettingsFile(bool keep) {
  keep_settings_file = keep;
}

bool SaveSettings() {
  LoadedIp = GetText(kDeviceIpField);
  if (keep_settings_file) return false;
  const std::array<std::string, 4> lines = {GetText(kExtractCombo), GetText(kOsmPathField),
                                            LoadedIp, GetText(kAreaCodeField)};
  return ReplaceTextFile(kSettingsFile, lines);
}

void CheckIpUnchanged() {
  if (GetText(kDeviceIpField) == LoadedIp) return;
  ShowMessage("", kMessageIpChanged, MessageButtons::Ok);
  SaveSettings();
  ExitTool();
}

void ExitTool() {
  ShutdownWindowing();
  exit_function(0);
  std::abort();  // an exit function never returns
}

void SetExitFunction(ExitFunction function) {
  exit_function = function != nullptr ? function : EndProcess;
}

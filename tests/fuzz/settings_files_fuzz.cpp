// The settings file and the extract list, both read from the same arbitrary bytes. Each list
// item and each settings line is one line of the input (a line ends at LF, CR or CR LF), and
// what is restored and saved again reads back as the same four lines.
#include <cstdint>

#include "fuzz_support.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

// The lines of the input, split the simple way.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const std::size_t next = text.substr(end, 2) == "\r\n" ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return lines;
}

bool SameLines(const SettingsLines& a, const SettingsLines& b) {
  return a.extract == b.extract && a.osm_path == b.osm_path && a.device_ip == b.device_ip &&
         a.area_code == b.area_code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  StartFuzzJob();
  const std::string_view bytes = FuzzBytes(data, size);
  WriteFuzzFile(kSettingsFile, bytes);
  WriteFuzzFile(kExtractListFile, bytes);
  const std::vector<std::string_view> lines = SplitLines(bytes);

  LoadExtractList();
  FuzzCheck(ItemCount(kExtractCombo) == static_cast<int>(lines.size()),
            "the extract list has another number of items than lines");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FuzzCheck(ItemText(kExtractCombo, static_cast<int>(i)) == lines[i], "an item is not its line");
  }

  const SettingsLines settings = ReadSettingsFile();
  const std::string_view expected[4] = {
      !lines.empty() ? lines[0] : "", lines.size() > 1 ? lines[1] : "",
      lines.size() > 2 ? lines[2] : "", lines.size() > 3 ? lines[3] : ""};
  FuzzCheck(settings.extract == expected[0] && settings.osm_path == expected[1] &&
                settings.device_ip == expected[2] && settings.area_code == expected[3],
            "the settings are not the first four lines");

  RestoreSettings(settings);
  FuzzCheck(SaveSettings(), "the settings could not be saved");
  FuzzCheck(SameLines(ReadSettingsFile(), settings), "the saved settings read back otherwise");
  return 0;
}

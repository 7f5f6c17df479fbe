// "area.ini", the area file of the package: the area code as its one line.
#include "package/package.h"
#include "platform/files.h"
#include "platform/tile_files.h"
#include "shell/job.h"

StepResult WriteAreaFile(const std::string& area_code) {
  if (area_code.empty()) return {};
  const std::string path = DataFolder() + kAreaFile;
  TextWriter area_file;
  CreateTextFile(area_file, path);
  WriteTextLine(area_file, area_code);
  if (!CloseTextWriter(area_file))
    return Failure("Cannot write " + FileErrorText(path, area_file.error));
  return {};
}

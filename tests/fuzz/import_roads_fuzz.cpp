// The import's node pass, way passes, tag rules and tile writer on an arbitrary "temp.osm".
// A readable input and a writable data folder never fail the import, and it writes nothing but
// tile files into the data folder.
#include <cstdint>

#include "fuzz_support.h"
#include "import/road_passes.h"
#include "platform/window_headless.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  StartFuzzJob();
  WriteFuzzFile("temp.osm", FuzzBytes(data, size));

  const bool ended = !IsDone(ImportRoads());
  FuzzCheck(!ended && ShownMessages().empty(),
            ShownMessages().empty() ? "the import ended the job"
                                    : "the import failed: " + ShownMessages().front().text);
  for (const std::string& name : FuzzFolderEntries("glidewarden_data")) {
    FuzzCheck(name.ends_with(".csv"), "a file that is not a tile file: " + name);
  }
  FuzzCheck(
      FuzzFolderEntries("") == std::vector<std::string>{"glidewarden_data", "osm_data", "temp.osm"},
      "the import wrote beside the data folder");

  EmptyFuzzFolder("glidewarden_data");
  return 0;
}

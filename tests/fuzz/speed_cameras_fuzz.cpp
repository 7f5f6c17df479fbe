// The speed-camera pass on an arbitrary "blitz.osm": the enforcement relations, the camera
// nodes and their points through the tile writer. A readable input and a writable data folder
// never fail the pass, and it writes nothing but tile files and "speedcam.dat".
#include <cstdint>

#include "fuzz_support.h"
#include "import/road_passes.h"
#include "package/package.h"
#include "platform/window_headless.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  StartFuzzJob();
  ResetTileWriter();  // as the road import does before it: the pass appends after road lines
  WriteFuzzFile("blitz.osm", FuzzBytes(data, size));

  const bool ended = !IsDone(ImportSpeedCameras());
  const bool flushed = FlushTileFiles().outcome == StepOutcome::Done;
  FuzzCheck(!ended && flushed && ShownMessages().empty(),
            ShownMessages().empty() ? "the camera pass ended the job"
                                    : "the camera pass failed: " + ShownMessages().front().text);
  for (const std::string& name : FuzzFolderEntries("glidewarden_data")) {
    FuzzCheck(name.ends_with(".csv") || name == "speedcam.dat",
              "a file that is neither a tile file nor speedcam.dat: " + name);
  }
  FuzzCheck(FuzzFolderEntries("") ==
                std::vector<std::string>{"blitz.osm", "glidewarden_data", "osm_data"},
            "the camera pass wrote beside the data folder");

  EmptyFuzzFolder("glidewarden_data");
  return 0;
}

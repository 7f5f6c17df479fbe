// The in-process filter (both outputs) on an arbitrary ".osm" input. It either writes
// "temp.osm" and "blitz.osm" or fails with a message that names the input, leaving neither
// behind.
#include <cstdint>

#include "acquire/acquire.h"
#include "fuzz_support.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  StartFuzzJob();
  const std::string input = WorkingDirectory() + "osm_data/input.osm";
  WriteFuzzFile("osm_data/input.osm", FuzzBytes(data, size));

  const StepResult result = FilterOsmFile(input, /*with_speed_cameras=*/true);
  const std::vector<std::string> entries = FuzzFolderEntries("");
  if (result.outcome == StepOutcome::Done) {
    FuzzCheck(entries ==
                  std::vector<std::string>{"blitz.osm", "glidewarden_data", "osm_data", "temp.osm"},
              "the filter succeeded without both outputs");
  } else {
    FuzzCheck(result.outcome == StepOutcome::Failed, "the filter was cancelled");
    FuzzCheck(result.message.find(input) != std::string::npos,
              "the failure does not name the input: " + result.message);
    FuzzCheck(entries == std::vector<std::string>{"glidewarden_data", "osm_data"},
              "a failed filter left files behind");
  }
  FuzzCheck(job_running == 1, "the filter ended the job");

  DeleteFile(WorkingDirectory() + "temp.osm");
  DeleteFile(WorkingDirectory() + "blitz.osm");
  return 0;
}

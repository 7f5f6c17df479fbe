// The batch program run as a script runs it: in a scratch folder with a working folder "work",
// short time limits, and the extract server at an address where nothing listens unless a test
// names another.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "shell/shell.h"
#include "shell_fixture.h"  // rows of the test tables shown by their name
#include "support/ftp_servers.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

struct BatchRun : testing::Test {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;
  std::string work = scratch / "work";
  std::string dead_server = std::string("http://") + kNothingListens + ":8080";

  void SetUp() override { std::filesystem::create_directory(work); }

  ProgramRun Run(std::vector<std::string> args, const std::string& server = "",
                 const ProgramWatch& watch = {},
                 const std::vector<std::string>& environment = {}) const {
    args.insert(args.begin(), GW_BATCH_PROGRAM);
    std::vector<std::string> variables = {
        "OSM2GW_TIMEOUT_SCALE=0.05",
        "OSM2GW_EXTRACT_SERVER=" + (server.empty() ? dead_server : server)};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return RunProgram(args, scratch.path.string(), variables, std::chrono::seconds(60), watch);
  }
  std::string Archive() const { return work + "/glidewarden_data/osm_daten.zip"; }
  std::string Settings() const { return work + "/" + kSettingsFile; }
};

inline std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout:\n" + run.out + "--- stderr:\n" +
         run.err;
}

inline std::string SampleTown() {
  return SourceDir() + "/share/sample-town.osm";
}

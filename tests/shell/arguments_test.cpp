// The arguments of both programs as a packager or a script meets them: --help and --version
// answer on standard output before any window layer exists, so they need no display and leave
// the working folder as it was; the window program refuses every other argument, Qt's own
// included, with a short usage on standard error and exit code 2, without a window.
#include <stdlib.h>

#include <filesystem>
#include <set>

#include "platform/version.h"
#include "run_program.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct ArgumentsCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int exit_code;
  std::string out_first_line;  // a part of it; empty: nothing on standard output
  std::string err_part;        // empty: nothing on standard error
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) {
  *out << row.name;
}

const std::string kVersion(kProgramNameAndVersion);

const ArgumentsCase kArgumentsCases[] = {
    {"window_help",
     GW_WINDOW_PROGRAM,
     {"--help"},
     0,
     "Usage: osm2glidewarden [--help | --version]",
     ""},
    {"window_version", GW_WINDOW_PROGRAM, {"--version"}, 0, kVersion, ""},
    {"window_qt_option",
     GW_WINDOW_PROGRAM,
     {"-platform", "offscreen"},
     2,
     "",
     "unexpected argument -platform"},
    {"window_file", GW_WINDOW_PROGRAM, {"town.osm"}, 2, "", "unexpected argument town.osm"},
    {"window_help_and_version",
     GW_WINDOW_PROGRAM,
     {"--help", "--version"},
     2,
     "",
     "unexpected argument --version"},
    {"window_batch_option",
     GW_WINDOW_PROGRAM,
     {"--workdir", "."},
     2,
     "",
     "Usage: osm2glidewarden [--help | --version]"},
    {"batch_help", GW_BATCH_PROGRAM, {"--help"}, 0, kVersion, ""},
    {"batch_version", GW_BATCH_PROGRAM, {"--version"}, 0, kVersion, ""},
};

std::set<fs::path> FolderContent(const fs::path& folder) {
  std::set<fs::path> content;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) content.insert(entry.path());
  return content;
}

struct Arguments : testing::TestWithParam<ArgumentsCase> {
  ScratchFolder scratch;
  // No display of any kind reaches the programs.
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
  }
};

TEST_P(Arguments, AnswerOrRefuseWithoutAWindow) {
  const ArgumentsCase& c = GetParam();
  const std::set<fs::path> before = FolderContent(scratch.path);
  std::vector<std::string> argv = c.args;
  argv.insert(argv.begin(), c.program);
  const ProgramRun run = RunProgram(argv, scratch.path.string(), {}, std::chrono::seconds(20));

  EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
  if (c.out_first_line.empty()) {
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_NE(run.out.substr(0, run.out.find('\n')).find(c.out_first_line), std::string::npos)
        << run.out;
  }
  if (c.err_part.empty()) {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.err_part), std::string::npos) << run.err;
  }
  EXPECT_EQ(FolderContent(scratch.path), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, Arguments, testing::ValuesIn(kArgumentsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Version, IsTheProjectVersionAlone) {
  EXPECT_EQ(kVersion, "osm2glidewarden 1.9");
}

}  // namespace

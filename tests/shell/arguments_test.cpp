// The arguments of both programs as a packager or a script meets them: --help and --version
// answer on standard output before any window layer exists, so they need no display and leave
// the working folder as it was; the window program refuses every other argument, Qt's own
// included, with a short usage on standard error and exit code 2, without a window. Each
// manual page describes the options that --help lists.
#include <stdlib.h>

#include <algorithm>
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

// The options that --help lists: each line that begins with two blanks and "--", by its name.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end = std::min(help.find('\n', at), help.size());
    const std::string line = help.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("  --")) continue;
    options.insert(line.substr(2, line.find_first_of(" =[", 2) - 2));
  }
  return options;
}

// The options that the manual page's OPTIONS section describes: the name on the line after
// each ".TP", its "\-" read as "-".
std::set<std::string> ManPageOptions(const std::string& page) {
  std::set<std::string> options;
  const std::size_t section = page.find("\n.SH OPTIONS\n");
  const std::size_t section_end = page.find("\n.SH ", section + 1);
  for (std::size_t at = page.find("\n.TP\n", section); at != std::string::npos && at < section_end;
       at = page.find("\n.TP\n", at + 1)) {
    const std::size_t line = at + 5;
    std::string text = page.substr(line, page.find('\n', line) - line);
    for (std::size_t dash; (dash = text.find("\\-")) != std::string::npos;) text.erase(dash, 1);
    const std::size_t name = text.find("--");
    if (name == std::string::npos) continue;
    const std::size_t name_end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", name + 2);
    options.insert(text.substr(name, name_end - name));
  }
  return options;
}

struct ManPageCase {
  const char* name;
  const char* program;
  const char* page;  // under share/man
};

void PrintTo(const ManPageCase& row, std::ostream* out) {
  *out << row.name;
}

struct ManPage : testing::TestWithParam<ManPageCase> {};

// An option added to --help and not to the manual page, or the reverse, fails here.
TEST_P(ManPage, DescribesTheOptionsOfHelp) {
  const ManPageCase& c = GetParam();
  ScratchFolder scratch;
  const ProgramRun run =
      RunProgram({c.program, "--help"}, scratch.path.string(), {}, std::chrono::seconds(20));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::set<std::string> listed = HelpOptions(run.out);
  EXPECT_TRUE(listed.contains("--help")) << run.out;
  EXPECT_EQ(ManPageOptions(ReadFileBytes(SourceDir() + "/share/man/" + c.page)), listed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManPage,
    testing::Values(ManPageCase{"batch", GW_BATCH_PROGRAM, "osm2glidewarden-batch.1"},
                    ManPageCase{"window", GW_WINDOW_PROGRAM, "osm2glidewarden.1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Version, IsTheProjectVersionAlone) {
  EXPECT_EQ(kVersion, "osm2glidewarden 1.9");
}

}  // namespace

// Entry point of the window program: the start-up, then every window event to its handler until
// a handler ends the tool. Its working folder is the folder it is started in.
#include <cstdio>
#include <string_view>

#include "platform/version.h"
#include "platform/window.h"
#include "shell/shell.h"
#include "shell/startup.h"

namespace {

// An addition for installed copies (package managers, man pages, scripts): the tool itself
// takes no arguments, so --help and --version are answered before any window layer exists (no
// display needed, nothing written), and anything else, Qt's own options included, is refused.
constexpr char kWindowUsage[] =
    "Usage: osm2glidewarden [--help | --version]\n"
    "Starts the OSM2GlideWarden window in the current folder (its working folder), which holds\n"
    "pbf.ini, osm2Glidewarden.ini, osm_data/ and glidewarden_data/. It takes no other arguments;\n"
    "osm2glidewarden-batch runs a job without a window.\n"
    "\n"
    "  --help      show this help\n"
    "  --version   show the version\n";

constexpr int kBadUsage = 2;

// The exit code when the arguments end the program before its window, else -1.
int AnswerArguments(int argc, char** argv) {
  if (argc <= 1) return -1;
  const std::string_view argument = argv[1];
  if (argc == 2 && argument == "--help") {
    std::fputs(kWindowUsage, stdout);
    return 0;
  }
  if (argc == 2 && argument == "--version") {
    std::printf("%.*s\n", static_cast<int>(kProgramNameAndVersion.size()),
                kProgramNameAndVersion.data());
    return 0;
  }
  // Name the first argument that is not one of the two, else the surplus one.
  int refused = 1;
  while (refused < argc - 1 && (std::string_view(argv[refused]) == "--help" ||
                                std::string_view(argv[refused]) == "--version")) {
    ++refused;
  }
  std::fprintf(stderr,
               "osm2glidewarden: unexpected argument %s\n"
               "Usage: osm2glidewarden [--help | --version]\n",
               argv[refused]);
  return kBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int exit_code = AnswerArguments(argc, argv); exit_code >= 0) return exit_code;
  InitWindowing(argc, argv);
  StartRunLog();  // the record of every job, in the working folder
  StartTool();
  for (;;) HandleEvent(WaitEvent());
}

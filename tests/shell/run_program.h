// Runs one of the tool's programs as a child process in a folder of the test's choosing, with
// its output captured, a time limit, and a way to act while it runs (e.g. send a signal).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  int exit_code = -1;  // -1 when it was killed at the time limit or by a signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Called every 10 ms while the program runs, with its pid and its standard output so far.
using ProgramWatch = std::function<void(pid_t pid, const std::string& out_so_far)>;

// argv[0] is the program's path. `folder` becomes its working directory; `environment` entries
// ("NAME=value") are added to the test's own. Output goes through files in `folder`.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& folder,
                      const std::vector<std::string>& environment = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60),
                      const ProgramWatch& watch = {});

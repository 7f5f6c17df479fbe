#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "support/scratch.h"

namespace {

// Everything the child needs is prepared before fork, so that it calls only async-signal-safe
// functions between fork and exec.
struct ChildSetup {
  std::vector<std::string> argv_texts;
  std::vector<std::string> environment_texts;
  std::vector<char*> argv;
  std::vector<char*> environment;
};

void PrepareChild(ChildSetup& setup, const std::vector<std::string>& argv,
                  const std::vector<std::string>& environment) {
  setup.argv_texts = argv;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& added : environment) replaced = replaced || added.starts_with(name);
    if (!replaced) setup.environment_texts.push_back(text);
  }
  setup.environment_texts.insert(setup.environment_texts.end(), environment.begin(),
                                 environment.end());
  for (std::string& text : setup.argv_texts) setup.argv.push_back(text.data());
  setup.argv.push_back(nullptr);
  for (std::string& text : setup.environment_texts) setup.environment.push_back(text.data());
  setup.environment.push_back(nullptr);
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& folder,
                      const std::vector<std::string>& environment, std::chrono::milliseconds limit,
                      const ProgramWatch& watch) {
  ChildSetup setup;
  PrepareChild(setup, argv, environment);
  const std::string out_path = folder + "/.program-out";
  const std::string err_path = folder + "/.program-err";
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ProgramRun run;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(setup.argv[0], setup.argv.data(), setup.environment.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(err);
  if (pid < 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.err = "killed at the time limit\n";
      break;
    }
    if (watch) watch(pid, ReadFileBytes(out_path));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = ReadFileBytes(out_path);
  run.err += ReadFileBytes(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  return run;
}

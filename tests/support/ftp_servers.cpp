/*
 * Starts the test FTP servers as python3 child processes and finds out when each one is listening.
 * The spawned server's standard output goes to a pipe, and the start waits for the "READY
 * <address>:<port>" line that the server prints on that pipe. ServerProcess owns the child's pid:
 * its destructor sends SIGTERM and reaps the child. WaitForServerEnd reaps a child that ends by
 * itself and sets the pid to -1, so the destructor then does nothing. The file also provides a
 * listening socket that never answers and a generator of repeatable archive bytes.
 */
#include "support/ftp_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/scratch.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPython = "/usr/bin/python3";
constexpr auto kStartLimit = std::chrono::seconds(15);

// Starts /usr/bin/python3 with the arguments; its standard output goes to stdout_fd and its
// error output to stderr_fd (both -1: inherited).
pid_t SpawnPython(const std::vector<std::string>& arguments, int stdout_fd, int stderr_fd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kPython));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  if (stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  pid_t pid = -1;
  // On spawn failure the pid becomes -1, so the caller's wait loop does not run and the start
  // reports port 0.
  if (posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// With WNOHANG, waitpid returns 0 while the child still runs and returns the pid once the child
// has been reaped. After that the pid must not be waited on again.
bool Exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// Starts the server script with its standard output on a pipe and waits for the line it prints
// once it listens, "READY <address>:<port>"; the port, or 0 when the line did not come within
// the start limit or the server ended first. The error output goes to stderr_fd.
int StartAndWaitForReady(ServerProcess& process, const std::vector<std::string>& arguments,
                         int stderr_fd) {
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe ends out of the exec'd server; dup2 onto STDOUT_FILENO clears the
  // flag on the copy, so the child keeps its output.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
  process.pid = SpawnPython(arguments, pipe_fds[1], stderr_fd);
  ::close(pipe_fds[1]);
  // The parent has closed its own write end, so the read end reaches end-of-file once the child
  // closes its output or ends.
  std::string said;
  const auto deadline = Clock::now() + kStartLimit;
  while (process.pid > 0 && said.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd ready{pipe_fds[0], POLLIN, 0};
    // A 100 ms poll lets the loop test the deadline again even when the server prints nothing.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[128];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    // A return of 0 here means end-of-file: the server ended before printing its line.
    if (got <= 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  const std::size_t colon = said.rfind(':');
  int port = 0;
  if (!said.starts_with("READY ") || colon == std::string::npos ||
      std::from_chars(said.data() + colon + 1, said.data() + said.size(), port).ec != std::errc()) {
    return 0;
  }
  return port;
}

}  // namespace

ServerProcess::~ServerProcess() {
  // A pid of -1 means the start failed or WaitForServerEnd already reaped the child.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void UseShortTimeLimits() {
  ::setenv("OSM2GW_TIMEOUT_SCALE", "0.05", 0);
}

bool StartScriptServer(ScriptServer& server, const std::string& folder, std::string_view scenario,
                       std::string_view address, int port, int sessions) {
  server.log_path = folder + "/server-commands.log";
  server.data_path = folder + "/server-received.bin";
  server.port = StartAndWaitForReady(
      server.process,
      {SourceDir() + "/tests/support/ftp_script_server.py", "--scenario", std::string(scenario),
       "--log", server.log_path, "--data", server.data_path, "--address", std::string(address),
       "--port", std::to_string(port), "--sessions", std::to_string(sessions)},
      -1);
  // A port of 0 is the failure value from StartAndWaitForReady.
  return server.port != 0;
}

bool WaitForServerEnd(ServerProcess& process, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (Exited(process.pid)) {
      process.pid = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool StartPyftpdlib(ServerProcess& process, std::string_view address, const std::string& folder,
                    const std::string& log_path) {
  // If the open fails, log is -1 and the server's error output is inherited instead.
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int port =
      StartAndWaitForReady(process,
                           {SourceDir() + "/tests/support/pyftpdlib_server.py", "--address",
                            std::string(address), "--port", "2121", "--folder", folder},
                           log);
  // The child has its own copy of the descriptor, so the parent can close it once the start
  // returns.
  if (log >= 0) ::close(log);
  // pyftpdlib must announce exactly the port it was asked to use.
  return port == 2121;
}

std::string ArchiveBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The state starts from the same seed on every call, so equal sizes yield equal bytes.
  std::uint32_t state = 2463534242u;  // xorshift: cheap, deterministic, never repeats a block
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Each byte is the top 8 bits of the state after one xorshift step.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

SilentListener::~SilentListener() {
  if (fd >= 0) ::close(fd);
}

bool StartSilentListener(SilentListener& listener, std::string_view address, int port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, std::string(address).c_str(), &local.sin_addr) != 1) return false;
  // If socket fails, fd stays -1 and the bind below fails, so the function returns false.
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  // With port 0, getsockname reads back the port the kernel chose. On any failure the fd stays
  // open until the destructor closes it.
  socklen_t size = sizeof local;
  return listener.fd >= 0 &&
         ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
         ::listen(listener.fd, 8) == 0 &&
         ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
         (listener.port = ntohs(local.sin_port)) > 0;
}

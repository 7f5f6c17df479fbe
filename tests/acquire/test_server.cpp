#include "acquire/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "support/scratch.h"

extern char** environ;

namespace {

// The first line the server prints, "PORT <n>", within a few seconds.
int ReadAnnouncedPort(int fd) {
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    pollfd wait_for{fd, POLLIN, 0};
    if (::poll(&wait_for, 1, 10'000) <= 0 || ::read(fd, &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  int port = 0;
  if (line.rfind("PORT ", 0) != 0) return 0;
  std::from_chars(line.data() + 5, line.data() + line.size(), port);
  return port;
}

}  // namespace

TestServer::~TestServer() {
  StopTestServer(*this);
}

void StartTestServer(TestServer& server, bool tls, const std::string& root) {
  const std::string script = SourceDir() + "/tests/acquire/extract_server.py";
  const std::string certificate = SourceDir() + "/tests/acquire/self_signed.pem";
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::vector<const char*> argv = {"/usr/bin/python3", script.c_str()};
  if (!root.empty()) argv.insert(argv.end(), {"--root", root.c_str()});
  if (tls) argv.insert(argv.end(), {"--tls", certificate.c_str()});
  argv.push_back(nullptr);
  const int error = ::posix_spawn(&server.pid, argv[0], &actions, nullptr,
                                  const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    server.pid = -1;
    throw std::runtime_error("cannot start " + script);
  }
  server.port = ReadAnnouncedPort(out[0]);
  ::close(out[0]);
  if (server.port == 0) {
    StopTestServer(server);
    throw std::runtime_error(script + " did not announce its port");
  }
  server.address = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port);
}

void StopTestServer(TestServer& server) {
  if (server.pid <= 0) return;
  ::kill(server.pid, SIGTERM);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  server.pid = -1;
}

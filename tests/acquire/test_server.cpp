/*
 * Runs extract_server.py under python3 as a child process, with its standard output piped back so
 * that the announced "PORT <n>" line gives the port and hence the address. The server's log is a
 * fresh file under /tmp. StopTestServer terminates and reaps the child and deletes that log, and
 * the destructor calls it so a server never outlives its object. ServerRequests and RequestsFor
 * read the log back as tab-separated lines, and SetPathState sends a GET to /_state and needs a
 * 204. StartTestServer has to come first, since everything else uses the pid, log_path or address
 * it fills.
 */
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

#include "platform/files.h"
#include "platform/http.h"
#include "support/scratch.h"

namespace {

// The first line the server prints, "PORT <n>", within a few seconds.
int ReadAnnouncedPort(int fd) {
  // The port is read one byte at a time, waiting up to ten seconds for each. Reading stops at a
  // newline, after 64 characters, on a timeout, or on end of file. It returns 0 unless the line
  // starts with "PORT ", and from_chars leaves 0 when no digits follow.
  std::string line;
  char c = 0;
  while (line.size() < 64) {
    pollfd wait_for{fd, POLLIN, 0};
    if (::poll(&wait_for, 1, 10'000) <= 0 || ::read(fd, &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  int port = 0;
  // rfind with position 0 only matches at the start, so this is a prefix test.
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
  // In the child, stdout becomes the pipe's write end and both original descriptors are closed.
  // The parent then sees end of file once the child exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  char log_template[] = "/tmp/extract_server_log_XXXXXX";
  // mkstemp creates a unique empty file and fills in the X's. It is closed at once because only
  // its name is handed to the server through --log.
  const int log_fd = ::mkstemp(log_template);
  if (log_fd >= 0) ::close(log_fd);
  server.log_path = log_template;
  std::vector<const char*> argv = {"/usr/bin/python3", script.c_str(), "--log",
                                   server.log_path.c_str()};
  if (!root.empty()) argv.insert(argv.end(), {"--root", root.c_str()});
  if (tls) argv.insert(argv.end(), {"--tls", certificate.c_str()});
  argv.push_back(nullptr);
  // argv[0] is a full path, so no PATH search happens, and the parent's environment is passed on.
  const int error = ::posix_spawn(&server.pid, argv[0], &actions, nullptr,
                                  const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // If the spawn fails, pid is reset to -1 so the destructor's StopTestServer does nothing.
  if (error != 0) {
    ::close(out[0]);
    server.pid = -1;
    throw std::runtime_error("cannot start " + script);
  }
  server.port = ReadAnnouncedPort(out[0]);
  ::close(out[0]);
  // A child that never announced a port is still running, so it is killed, reaped and its log
  // removed before throwing.
  if (server.port == 0) {
    StopTestServer(server);
    throw std::runtime_error(script + " did not announce its port");
  }
  server.address = (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(server.port);
}

void StopTestServer(TestServer& server) {
  // pid -1 means nothing is running, which makes a second stop, or the destructor after an
  // explicit stop, a no-op.
  if (server.pid <= 0) return;
  ::kill(server.pid, SIGTERM);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  server.pid = -1;
  if (!server.log_path.empty()) ::unlink(server.log_path.c_str());
  server.log_path.clear();
}

std::vector<std::string> ServerRequests(const TestServer& server) {
  std::vector<std::string> lines;
  std::string text;
  ReadWholeFile(server.log_path, text, 1 << 24);
  // The text is split on newlines. A final line without a newline is kept, while a trailing
  // newline adds no empty line.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

void ClearServerRequests(const TestServer& server) {
  ::truncate(server.log_path.c_str(), 0);
}

std::vector<std::vector<std::string>> RequestsFor(const TestServer& server, std::string_view method,
                                                  std::string_view path) {
  std::vector<std::vector<std::string>> found;
  for (const std::string& line : ServerRequests(server)) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // Lines with fewer than seven fields are ignored. The path is compared without its query, so
    // "/a?x=1" matches "/a".
    if (fields.size() < 7 || fields[0] != method) continue;
    if (fields[1].substr(0, fields[1].find('?')) == path) found.push_back(std::move(fields));
  }
  return found;
}

void SetPathState(const TestServer& server, std::string_view path, std::string_view query) {
  const std::string url = server.address + "/_state" + std::string(path) + "?" + std::string(query);
  const HttpResult answer = HttpGet(
      url, HttpStatusRule::SuccessOnly, [](std::string_view) { return true; }, [] { return true; });
  // Any status other than 204 counts as refused, even another success.
  if (answer.status != 204) throw std::runtime_error("the server refused the state " + url);
}

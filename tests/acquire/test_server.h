// The stand-in extract server (extract_server.py) as a child process on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/test_addresses.h"

struct TestServer {
  pid_t pid = -1;
  int port = 0;
  std::string address;  // "http://127.0.0.1:<port>" or "https://..."

  TestServer() = default;
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer();
};

// Starts the server and waits until it accepts connections; throws when it does not come up.
// With tls, it speaks HTTPS with a self-signed certificate that no client trusts. With a root
// folder, it also serves that folder's files under /files/<name>.
void StartTestServer(TestServer& server, bool tls = false, const std::string& root = "");
void StopTestServer(TestServer& server);

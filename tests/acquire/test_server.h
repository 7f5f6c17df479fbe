// The stand-in extract server (extract_server.py) as a child process on 127.0.0.1.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/test_addresses.h"

struct TestServer {
  pid_t pid = -1;
  int port = 0;
  std::string address;   // "http://127.0.0.1:<port>" or "https://..."
  std::string log_path;  // the server's request log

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

// The requests the server has answered so far, one line each: method, path with query,
// status, Range, If-Range, User-Agent, body bytes sent, tab-separated ("-" for a header not
// sent).
std::vector<std::string> ServerRequests(const TestServer& server);
void ClearServerRequests(const TestServer& server);
// The requests for one path (without query) and method, e.g. every GET of "/europe/b.osm.pbf".
std::vector<std::vector<std::string>> RequestsFor(const TestServer& server, std::string_view method,
                                                  std::string_view path);
// Replaces the state of one path (see extract_server.py), e.g. "size=5000&md5=good".
void SetPathState(const TestServer& server, std::string_view path, std::string_view query);

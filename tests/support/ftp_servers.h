// FTP servers for the tests, each a child process of /usr/bin/python3 that ends with its
// object: Debian's pyftpdlib as a real server, and a scripted server that records every
// command and can misbehave (ftp_script_server.py beside this file; its scenarios are listed
// there).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/test_addresses.h"

struct ServerProcess {
  pid_t pid = -1;

  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();  // ends the server and waits for it
};

// Makes every network time limit of this test process 20 times shorter. Call it before the
// first limit is used (the factor is read once); an OSM2GW_TIMEOUT_SCALE already set stays.
void UseShortTimeLimits();

struct ScriptServer {
  ServerProcess process;
  int port = 0;
  std::string log_path;   // every command line as received, and the server's notes
  std::string data_path;  // the bytes of the stored file
};

// Starts the scripted server in `folder` playing the scenario for `sessions` control
// connections ("normal+drop": the first session plays "normal", the later ones "drop"), on
// address and port (0: any free port, then in server.port). False when it did not say
// "READY <address>:<port>" in time.
bool StartScriptServer(ScriptServer& server, const std::string& folder, std::string_view scenario,
                       std::string_view address = kLoopback, int port = 0, int sessions = 1);
// Waits until the server has served its sessions and ended; its log is then complete.
bool WaitForServerEnd(ServerProcess& process,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));

// Starts pyftpdlib on address, port 2121, user "glide", password "pebble", writing allowed,
// storing into folder (pyftpdlib_server.py beside this file); returns once the server says it
// listens ("READY <address>:<port>"). Its log goes to log_path.
bool StartPyftpdlib(ServerProcess& process, std::string_view address, const std::string& folder,
                    const std::string& log_path);

// A device that never greets: a listening socket whose connections the kernel completes but
// nobody ever answers. Closed with the object.
struct SilentListener {
  int fd = -1;
  int port = 0;

  SilentListener() = default;
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener();
};

// Listens on address and port (0: any free port, then in listener.port). False when it cannot.
bool StartSilentListener(SilentListener& listener, std::string_view address = "127.0.0.1",
                         int port = 0);

// Bytes of a made-up archive: the same for the same size, no repeating 4096-byte block.
std::string ArchiveBytes(std::size_t size);

// The HTTP client's wait hook: while a request waits on the network, the hook runs in short
// slices on the caller's thread, whether nothing arrives or data trickles in.
#include "platform/http.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ftp_servers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::thread::id hook_thread;
bool hook_off_thread = false;
std::vector<Clock::time_point> hook_calls;

void RecordHookCall() {
  if (std::this_thread::get_id() != hook_thread) hook_off_thread = true;
  hook_calls.push_back(Clock::now());
}

// Answers the first connection on the listener with a header and then one byte of the body
// every 5 ms, until the client goes away or `stop` is set.
void Trickle(int listener, const std::atomic<bool>& stop) {
  const int connection = ::accept(listener, nullptr, nullptr);
  if (connection < 0) return;
  const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
  bool sent = ::send(connection, header.data(), header.size(), MSG_NOSIGNAL) > 0;
  while (sent && !stop) {
    std::this_thread::sleep_for(5ms);
    sent = ::send(connection, "x", 1, MSG_NOSIGNAL) == 1;
  }
  ::close(connection);
}

struct WaitCase {
  const char* name;
  bool trickles;  // the server sends a byte every 5 ms; else it never answers
};

struct HttpWaitHookTest : testing::TestWithParam<WaitCase> {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
};

TEST_P(HttpWaitHookTest, RunsInShortSlicesOnlyOnTheCallersThread) {
  SilentListener server;
  ASSERT_TRUE(StartSilentListener(server));
  std::atomic<bool> stop = false;
  std::thread trickler;
  if (GetParam().trickles) trickler = std::thread(Trickle, server.fd, std::cref(stop));

  hook_thread = std::this_thread::get_id();
  hook_off_thread = false;
  hook_calls.clear();
  std::size_t received = 0;
  HttpGetOptions options;
  options.while_waiting = RecordHookCall;
  const auto start = Clock::now();
  const HttpResult result = HttpGet(
      "http://" + std::string(kLoopback) + ":" + std::to_string(server.port) + "/index.html",
      HttpStatusRule::AnyStatus,
      [&](std::string_view block) {
        received += block.size();
        return true;
      },
      [&] { return Clock::now() - start < 750ms; }, options);
  const auto end = Clock::now();
  stop = true;
  ::shutdown(server.fd, SHUT_RDWR);  // an accept still waiting gives up
  if (trickler.joinable()) trickler.join();

  EXPECT_EQ(result.end, HttpEnd::Stopped) << result.error;
  EXPECT_EQ(received > 0, GetParam().trickles);
  EXPECT_GE(hook_calls.size(), 12u);  // at least one call per 60 ms of the 750 ms
  Clock::duration longest_gap = 0ms;
  Clock::time_point previous = start;
  for (const Clock::time_point call : hook_calls) {
    longest_gap = std::max(longest_gap, call - previous);
    previous = call;
  }
  longest_gap = std::max(longest_gap, end - previous);
  EXPECT_LT(longest_gap, 250ms);
  EXPECT_FALSE(hook_off_thread);
}

INSTANTIATE_TEST_SUITE_P(Server, HttpWaitHookTest,
                         testing::Values(WaitCase{"Silent", false}, WaitCase{"Trickling", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The device's FTP client against a real server (pyftpdlib) and against a scripted server that
// records every command and misbehaves on purpose.
#include "platform/ftp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/ftp_servers.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

const std::string kLogin = "USER glide\r\nPASS pebble\r\n";
const std::string kUntilStor = kLogin + "TYPE I\r\nPASV\r\nSTOR osm_daten.zip\r\n";
const std::string kAccepted = kUntilStor + "(data connection open)\n";

struct FtpClientTest : testing::Test {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;

  std::string WriteArchive(std::size_t size) const {
    std::string path = scratch / "glidewarden_data/osm_daten.zip";
    WriteFileBytes(path, ArchiveBytes(size));
    return path;
  }
};

// Polls until the send ends; returns every value seen, each change once.
std::vector<std::int64_t> WatchProgress(const FtpConnection& connection) {
  std::vector<std::int64_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    const std::int64_t value = FtpProgress(connection);
    if (seen.empty() || seen.back() != value) seen.push_back(value);
    if (value == kFtpFinished || value == kFtpFailed) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the send did not end";
      break;
    }
  }
  return seen;
}

// The values a send's progress may take, in this order: kFtpStarted, byte counts that grow by
// whole reads of 4096 bytes up to the size, kFtpFinished. How many of them an observer catches
// depends on the machine's speed.
void ExpectProgressOrder(const std::vector<std::int64_t>& seen, std::int64_t size) {
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kFtpFinished);
  std::int64_t previous = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    if (i == 0 && seen[i] == kFtpStarted) continue;
    EXPECT_GT(seen[i], previous);
    EXPECT_TRUE(seen[i] % 4096 == 0 || seen[i] == size) << seen[i];
    previous = seen[i];
  }
}

TEST_F(FtpClientTest, RealServerReceivesEveryByte) {
  const std::string served = scratch / "served";
  std::filesystem::create_directory(served);
  ServerProcess server;
  ASSERT_TRUE(StartPyftpdlib(server, kFtpClientPyftpdlib, served, scratch / "pyftpdlib.log"));
  const std::size_t size = 6 * 1024 * 1024 + 123;
  const std::string archive = WriteArchive(size);

  FtpConnection connection;
  ASSERT_TRUE(FtpConnect(connection, kFtpClientPyftpdlib, 2121, "glide", "pebble"))
      << connection.error;
  FtpStartSend(connection, archive, "osm_daten.zip");
  const std::vector<std::int64_t> seen = WatchProgress(connection);
  FtpClose(connection);

  ExpectProgressOrder(seen, static_cast<std::int64_t>(size));
  EXPECT_EQ(seen.back(), kFtpFinished) << connection.error;
  EXPECT_TRUE(ReadFileBytes(served + "/osm_daten.zip") == ArchiveBytes(size));
}

// A server slow enough in each stage that every kind of progress value is seen.
TEST_F(FtpClientTest, ProgressPassesThroughStartedByteCountsAndFinished) {
  const std::size_t size = 300'000;
  const std::string archive = WriteArchive(size);
  ScriptServer server;
  ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), "paced"));
  FtpConnection connection;
  ASSERT_TRUE(FtpConnect(connection, "127.0.0.1", server.port, "glide", "pebble"));
  FtpStartSend(connection, archive, "osm_daten.zip");
  const std::vector<std::int64_t> seen = WatchProgress(connection);

  ExpectProgressOrder(seen, static_cast<std::int64_t>(size));
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen.front(), kFtpStarted);
  EXPECT_EQ(seen[seen.size() - 2], static_cast<std::int64_t>(size));
  FtpClose(connection);
  ASSERT_TRUE(WaitForServerEnd(server.process));
  EXPECT_TRUE(ReadFileBytes(server.data_path) == ReadFileBytes(archive));
}

// Servers that follow the dialogue, each in its own way; the client sends the same commands to
// all of them, opens the data connection before STOR, and every byte arrives.
TEST_F(FtpClientTest, ExactDialogueWithEveryWellBehavedServer) {
  const char* scenarios[] = {
      "normal",       // 150 only once the data connection is accepted
      "reply-first",  // 150 first, the data connection accepted afterwards
      "multiline",    // greeting and replies of several lines, middle lines starting blank
      "pasv-spaces",  // "227 Entering Passive Mode ( h1, h2, h3, h4, p1, p2 )"
  };
  const std::string archive = WriteArchive(300'000);
  for (const char* scenario : scenarios) {
    SCOPED_TRACE(scenario);
    ScriptServer server;
    ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), scenario));
    FtpConnection connection;
    ASSERT_TRUE(FtpConnect(connection, "127.0.0.1", server.port, "glide", "pebble"))
        << connection.error;
    FtpStartSend(connection, archive, "osm_daten.zip");
    EXPECT_EQ(WatchProgress(connection).back(), kFtpFinished) << connection.error;
    FtpClose(connection);
    ASSERT_TRUE(WaitForServerEnd(server.process));
    EXPECT_EQ(ReadFileBytes(server.log_path), kAccepted + "QUIT\r\n");
    EXPECT_TRUE(ReadFileBytes(server.data_path) == ReadFileBytes(archive));
  }
}

enum class Received { Nothing, Part, All };

struct FailureCase {
  const char* scenario;  // nullptr: nothing listens
  bool logged_in;
  bool archive_exists;
  std::string error_start;  // how connection.error begins ...
  std::string error_part;   // ... and what it contains
  std::string commands;     // what the server got
  Received received;
};

// Every refusal, drop and silence ends in a failed login or a failed send (-2), never in a hang
// and never in "finished"; the commands stop where the dialogue broke.
TEST_F(FtpClientTest, FailuresAreReportedNeverTakenForSuccess) {
  const std::vector<FailureCase> cases = {
      {"pass-530", false, true, "PASS: 530", "Login incorrect", kLogin + "QUIT\r\n",
       Received::Nothing},
      {"silent", false, true, "127.0.0.1:", "greeting: no reply within 1500 ms", "QUIT\r\n",
       Received::Nothing},
      {"close-on-pass", false, true, "PASS: ", "connection closed by the server",
       kLogin + "(closed without a reply)\n", Received::Nothing},
      {"close-after-pasv", true, true, "data connection: 127.0.0.1:", "Connection refused",
       kLogin + "TYPE I\r\nPASV\r\n(closed after PASV)\n", Received::Nothing},
      {"normal", true, false, "", "No such file or directory", kLogin + "QUIT\r\n",
       Received::Nothing},
      {"stor-550", true, true, "STOR: 550", "Permission denied", kUntilStor + "QUIT\r\n",
       Received::Nothing},
      {"drop", true, true, "data connection: ", "", kAccepted, Received::Part},
      {"final-552", true, true, "after the data: 552", "Storage", kAccepted + "QUIT\r\n",
       Received::All},
      {"silent-final", true, true, "after the data: no reply within 1500 ms", "",
       kAccepted + "QUIT\r\n", Received::All},
      {"stall", true, true, "data connection: no progress within 1500 ms", "",
       kAccepted + "QUIT\r\n", Received::Nothing},
  };
  const std::string archive = WriteArchive(std::size_t{1024} * 1024);
  const std::string missing = scratch / "glidewarden_data/missing.zip";
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.scenario);
    ScriptServer server;
    ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), test.scenario));
    FtpConnection connection;
    const bool logged_in = FtpConnect(connection, "127.0.0.1", server.port, "glide", "pebble");
    ASSERT_EQ(logged_in, test.logged_in) << connection.error;
    if (logged_in) {
      FtpStartSend(connection, test.archive_exists ? archive : missing, "osm_daten.zip");
      const std::vector<std::int64_t> seen = WatchProgress(connection);
      EXPECT_EQ(seen.back(), kFtpFailed);
      EXPECT_EQ(std::count(seen.begin(), seen.end(), kFtpFinished), 0);
    } else {
      EXPECT_EQ(connection.control, -1);
    }
    EXPECT_TRUE(connection.error.starts_with(test.error_start)) << connection.error;
    EXPECT_NE(connection.error.find(test.error_part), std::string::npos) << connection.error;
    FtpClose(connection);
    ASSERT_TRUE(WaitForServerEnd(server.process));
    EXPECT_EQ(ReadFileBytes(server.log_path), test.commands);
    const std::string stored = ReadFileBytes(server.data_path);
    switch (test.received) {
      case Received::Nothing:
        EXPECT_EQ(stored.size(), 0u);
        break;
      case Received::Part:
        EXPECT_GT(stored.size(), 0u);
        EXPECT_LT(stored.size(), ReadFileBytes(archive).size());
        break;
      case Received::All:
        EXPECT_TRUE(stored == ReadFileBytes(archive));
        break;
    }
  }
}

TEST_F(FtpClientTest, NoServerMeansNoLogin) {
  FtpConnection connection;
  EXPECT_FALSE(FtpConnect(connection, kNothingListens, 2121, "glide", "pebble"));
  EXPECT_EQ(connection.error, std::string(kNothingListens) + ":2121: Connection refused");
  EXPECT_FALSE(FtpConnect(connection, "device", 2121, "glide", "pebble"));
  EXPECT_EQ(connection.error, "device:2121: not an IPv4 address");
}

// What the login's wait hook saw: how often it ran, and whether on another thread.
int hook_calls = 0;
bool hook_off_thread = false;
std::thread::id hook_thread;

void CountHookCall() {
  ++hook_calls;
  if (std::this_thread::get_id() != hook_thread) hook_off_thread = true;
}

// A login waits in short slices and runs the hook after each, on the caller's thread and for
// the whole of its unchanged time limit; the send that follows never runs it.
TEST_F(FtpClientTest, LoginRunsTheWaitHookInShortSlicesOnlyOnItsThread) {
  hook_thread = std::this_thread::get_id();
  SilentListener silent;
  ASSERT_TRUE(StartSilentListener(silent));
  FtpConnection connection;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(FtpConnect(connection, "127.0.0.1", silent.port, "glide", "pebble", CountHookCall));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(connection.error,
            "127.0.0.1:" + std::to_string(silent.port) + ": greeting: no reply within 1500 ms");
  EXPECT_GE(waited, 1500ms);
  EXPECT_GE(hook_calls, 25);  // a call at least every 60 ms of the 1.5 s

  const std::string archive = WriteArchive(std::size_t{1024} * 1024);
  ScriptServer server;
  ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), "normal"));
  ASSERT_TRUE(FtpConnect(connection, "127.0.0.1", server.port, "glide", "pebble", CountHookCall));
  const int calls_after_login = hook_calls;
  FtpStartSend(connection, archive, "osm_daten.zip");
  EXPECT_EQ(WatchProgress(connection).back(), kFtpFinished) << connection.error;
  EXPECT_EQ(hook_calls, calls_after_login);
  EXPECT_FALSE(hook_off_thread);
}

// A line break in an argument would smuggle in a command of its own: nothing is sent.
TEST_F(FtpClientTest, ArgumentWithALineBreakIsNotSent) {
  ScriptServer server;
  ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), "normal"));
  FtpConnection connection;
  EXPECT_FALSE(FtpConnect(connection, "127.0.0.1", server.port, "glide\r\nDELE x", "pebble"));
  EXPECT_EQ(connection.error, "USER: the argument holds a line break");
  ASSERT_TRUE(WaitForServerEnd(server.process));
  EXPECT_EQ(ReadFileBytes(server.log_path), "QUIT\r\n");
}

// A send blocked on a full connection stops at once, long before its time limit.
TEST_F(FtpClientTest, StopBreaksOffABlockedSendAtOnce) {
  const std::string archive = WriteArchive(std::size_t{4} * 1024 * 1024);
  ScriptServer server;
  ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), "stall"));
  FtpConnection connection;
  ASSERT_TRUE(FtpConnect(connection, "127.0.0.1", server.port, "glide", "pebble"));
  FtpStartSend(connection, archive, "osm_daten.zip");
  while (FtpProgress(connection) == kFtpStarted) std::this_thread::yield();

  FtpStopTransfer(connection);
  EXPECT_EQ(FtpProgress(connection), kFtpFailed);
  EXPECT_EQ(connection.error, "data connection: transfer stopped");
  EXPECT_GE(connection.control, 0);  // still open for QUIT
  FtpClose(connection);
  ASSERT_TRUE(WaitForServerEnd(server.process));
  EXPECT_EQ(ReadFileBytes(server.log_path), kAccepted + "QUIT\r\n");
}

struct ReplyCase {
  const char* name;
  std::string bytes;                                 // what the server sent
  std::vector<std::pair<int, std::string>> replies;  // code and text of each complete reply
  std::string left;                                  // bytes after the last complete reply
};

// Feeds the bytes in pieces of `piece` bytes and takes every reply that is complete.
std::vector<std::pair<int, std::string>> TakeReplies(std::string_view bytes, std::size_t piece,
                                                     std::string& received) {
  std::vector<std::pair<int, std::string>> replies;
  FtpReplyReader reader;
  std::string cause;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    received.append(bytes.substr(at, piece));
    while (TakeFtpReply(reader, received, cause) == FtpReplyStatus::Complete) {
      replies.emplace_back(reader.reply.code, reader.reply.text);
      reader = {};
    }
  }
  return replies;
}

// Replies are read the same however the bytes arrive: whole or one byte at a time.
TEST(FtpReplyTest, RepliesAreReadWhateverPiecesTheBytesComeIn) {
  const std::vector<ReplyCase> cases = {
      {"one line", "220 ready\r\n", {{220, "ready"}}, ""},
      {"LF only, then a part", "331 Password\n230 Log", {{331, "Password"}}, "230 Log"},
      {"several lines",
       "220-Welcome\r\n 220 inside\r\n220-still\r\n220 ready\r\n",
       {{220, "Welcome\n 220 inside\n220-still\nready"}},
       ""},
      {"unfinished", "220-Welcome\r\nmore\r\n", {}, ""},
      {"no code", "hello\r\n12\r\n1234 x\r\n", {{0, "hello"}, {0, "12"}, {0, "1234 x"}}, ""},
      {"bare code", "200\r\n", {{200, ""}}, ""},
      {"CR inside a line", "200 a\rb\r\n", {{200, "a\rb"}}, ""},
  };
  for (const ReplyCase& test : cases) {
    SCOPED_TRACE(test.name);
    for (std::size_t piece : {test.bytes.size(), std::size_t{1}}) {
      std::string received;
      EXPECT_EQ(TakeReplies(test.bytes, piece, received), test.replies);
      EXPECT_EQ(received, test.left);
    }
  }
}

TEST(FtpReplyTest, AnEndlessLineFails) {
  FtpReplyReader reader;
  std::string received = "220 " + std::string(8188, 'x');
  std::string cause;
  EXPECT_EQ(TakeFtpReply(reader, received, cause), FtpReplyStatus::NeedMore);
  received += 'x';
  EXPECT_EQ(TakeFtpReply(reader, received, cause), FtpReplyStatus::Failed);
  EXPECT_EQ(cause, "reply line longer than 8192 bytes");
}

TEST(FtpReplyTest, PassiveAddresses) {
  const struct {
    const char* text;
    bool parsed;
    std::uint32_t host;
    std::uint16_t port;
  } cases[] = {
      {"Entering Passive Mode (127,0,0,1,8,3).", true, 0x7F000001, 8 * 256 + 3},
      {"( 192, 168, 4, 1, 255, 255 )", true, 0xC0A80401, 65535},
      {"=10,0,0,2,0,21 and 7,7", true, 0x0A000002, 21},
      {"(127,0,0,1,8)", false, 0, 0},
      {"(127,0,0,256,8,3)", false, 0, 0},
      {"(127,0,0,1,8,99999999999999999999)", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.text);
    FtpDataAddress address;
    ASSERT_EQ(ParsePassiveAddress(test.text, address), test.parsed);
    if (!test.parsed) continue;
    EXPECT_EQ(address.host, test.host);
    EXPECT_EQ(address.port, test.port);
  }
}

}  // namespace

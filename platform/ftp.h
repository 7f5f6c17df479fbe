// A small FTP client for the device: log in, send one file in passive binary mode on a thread
// of its own while the caller polls a progress value, and close with QUIT. IPv4 only.
//
// The device sees exactly this dialogue: the greeting; "USER", "PASS" (login); then, for a
// send, "TYPE I", "PASV", the data connection, "STOR", the file's bytes, the end of the data
// connection and the final reply; "QUIT" when the connection is closed. No other command.
// Every wait is bounded: a connection attempt by 10 s, a reply by 30 s, a data send that makes
// no progress by 30 s (each scaled by OSM2GW_TIMEOUT_SCALE).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

// ---- the server's replies, parsed from the bytes of the control connection ----

struct FtpReply {
  int code = 0;      // 0 when the reply does not start with a three-digit code
  std::string text;  // its lines without the codes, joined by "\n" (at most 64 KiB kept)
};

// A reply being read. A first line "NNN-..." opens a reply of several lines that ends at the
// first later line starting with "NNN "; the lines between may be any text.
struct FtpReplyReader {
  FtpReply reply;
  bool started = false;         // the first line was taken
  std::string last_line_start;  // "NNN " while a reply of several lines is open
};

enum class FtpReplyStatus { Complete, NeedMore, Failed };

// Takes the lines of the reply being read off the front of `received` (each ending in LF or
// CR LF): Complete when its last line was taken (reader.reply holds it; bytes after it stay in
// `received`), NeedMore when a line is still incomplete, Failed (with the cause) when an
// incomplete line is already longer than 8 KiB. Start each reply with a fresh reader.
FtpReplyStatus TakeFtpReply(FtpReplyReader& reader, std::string& received, std::string& cause);

// The data address of a 227 reply: the first six numbers of its text, h1,h2,h3,h4,p1,p2,
// whatever stands around them ("(127,0,0,1,8,3)", "( 127, 0, 0, 1, 8, 3 )", "=127,0,0,1,8,3").
// False when there are fewer or one of them is above 255.
struct FtpDataAddress {
  std::uint32_t host = 0;  // h1.h2.h3.h4 in host byte order
  std::uint16_t port = 0;  // p1 * 256 + p2
};
bool ParsePassiveAddress(std::string_view text, FtpDataAddress& address);

// ---- the client ----

// The progress value of a send: one of these, or the number of bytes sent so far.
inline constexpr std::int64_t kFtpStarted = -1;   // started, no byte sent yet
inline constexpr std::int64_t kFtpFailed = -2;    // ended without a complete, accepted transfer
inline constexpr std::int64_t kFtpFinished = -3;  // every byte sent and the server accepted it

// Called on the caller's thread between the short slices in which a login waits for the
// server, so that the caller's windows stay painted; the time limits stay as they are.
using FtpWaitHook = void (*)();

struct FtpConnection {
  int control = -1;      // the control connection; -1 when closed
  std::string received;  // bytes read from it that no reply has taken yet
  std::thread transfer;  // the running or finished send
  std::atomic<std::int64_t> progress{kFtpFailed};
  std::atomic<bool> stopping{false};
  int wake = -1;  // eventfd that interrupts every wait of the send
  // The login's hook, set only while FtpConnect runs: the send's thread never calls it.
  FtpWaitHook login_hook = nullptr;
  // Why the login or the send failed ("<address>:<port>: <cause>", "STOR: 550 ..."). Written by
  // the send's thread only before it stores kFtpFailed; read it after seeing that value.
  std::string error;

  FtpConnection() = default;
  FtpConnection(const FtpConnection&) = delete;
  FtpConnection& operator=(const FtpConnection&) = delete;
  ~FtpConnection();  // closes, as FtpClose does
};

// Connects to host (dotted IPv4) and port, reads the greeting and logs in: "USER" must get 331
// and "PASS" 230. On any failure the connection is closed again (with "QUIT" once it was up)
// and the result is false. With a hook, every wait of the login is cut into short slices with
// a call of the hook after each.
bool FtpConnect(FtpConnection& connection, std::string_view host, int port, std::string_view user,
                std::string_view password, FtpWaitHook while_waiting = nullptr);

// While a send runs, the caller uses only FtpProgress, FtpStopTransfer and FtpClose; every
// other operation stops a running send first.

// Starts sending the local file under the remote name and returns at once; the progress value
// reads kFtpStarted from now on, then byte counts, then kFtpFinished or kFtpFailed. A file that
// cannot be opened fails before any command is sent (a STOR would empty the remote copy).
void FtpStartSend(FtpConnection& connection, const std::string& local_path,
                  std::string_view remote_name);

// The progress value; any thread, any number of times.
std::int64_t FtpProgress(const FtpConnection& connection);

// Breaks off a running send at once, whatever it waits for, and waits for its thread: the data
// connection is reset (the server does not take the partial file for a complete one) and the
// progress value becomes kFtpFailed (kFtpFinished stays when the send had already finished).
// The control connection stays open for FtpClose.
void FtpStopTransfer(FtpConnection& connection);

// Stops and joins a running send, sends "QUIT" (no reply is awaited) and closes. Does nothing
// on a closed connection.
void FtpClose(FtpConnection& connection);

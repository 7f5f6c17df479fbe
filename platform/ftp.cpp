// The device's FTP client over non-blocking IPv4 sockets. Every wait is a poll() with a time
// limit; the send's waits also watch an eventfd, so that FtpStopTransfer interrupts whatever
// the send is blocked on at once.
#include "platform/ftp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <initializer_list>
#include <system_error>

#include "platform/files.h"
#include "platform/timeouts.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectLimit{10'000};
constexpr milliseconds kReplyLimit{30'000};
constexpr milliseconds kStalledSendLimit{30'000};
// How long a wait with a hook goes on between two calls of the hook.
constexpr milliseconds kWaitSlice{20};
constexpr std::size_t kChunkSize = 4096;  // the file is read and sent in pieces of this size
// Bounds what a misbehaving server can make us keep in memory.
constexpr std::size_t kLongestReplyLine = 8192;
constexpr std::size_t kLongestReplyText = 65536;
// A small send buffer keeps the progress value close to what the device has received and the
// data still queued in the kernel after the last send small, so that the final reply comes
// within its time limit even from a slow device.
constexpr int kDataSendBuffer = 64 * 1024;

constexpr const char* kStoppedText = "transfer stopped";

// A socket or file closed when it goes out of scope. With `reset` set, a socket is closed with
// a TCP reset instead of an orderly end, so the peer cannot take what it got for complete.
struct Descriptor {
  int fd = -1;
  bool reset = false;

  explicit Descriptor(int descriptor) : fd(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd < 0) return;
    if (reset) {
      const linger abortive{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    ::close(fd);
  }
};

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until fd is ready for events, the wake descriptor fires (when there is one), or the
// limit passes. Ready includes an error or hang-up on fd: the next call on it tells which. With
// a hook, the wait goes in slices and the hook runs after each one that found nothing.
WaitResult WaitFor(int fd, short events, milliseconds limit, int wake,
                   FtpWaitHook while_waiting = nullptr) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};  // poll skips a negative wake
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const long long left =
        std::max<long long>(std::chrono::ceil<milliseconds>(deadline - Clock::now()).count(), 0);
    const long long slice =
        while_waiting != nullptr ? std::min<long long>(left, kWaitSlice.count()) : left;
    const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(slice, INT_MAX)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return WaitResult::Failed;
    if (fds[1].revents != 0) return WaitResult::Stopped;
    if (ready > 0) return WaitResult::Ready;
    if (slice == left) return WaitResult::TimedOut;
    while_waiting();
  }
}

std::string LimitText(milliseconds limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
  return std::to_string(limit.count()) + " ms";
}

// The cause of a wait that did not end ready; `what` names what was waited for.
std::string WaitFailureText(WaitResult result, std::string_view what, milliseconds limit) {
  switch (result) {
    case WaitResult::TimedOut:
      return std::string(what) + " within " + LimitText(limit);
    case WaitResult::Stopped:
      return kStoppedText;
    default:
      return ErrorText(errno);
  }
}

std::string EndpointText(const sockaddr_in& address) {
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

// Opens a TCP connection within the connect limit. Returns the non-blocking socket, or -1 with
// the cause in `error` ("<address>:<port>: <cause>").
int OpenConnection(const sockaddr_in& address, int wake, int send_buffer, std::string& error,
                   FtpWaitHook while_waiting = nullptr) {
  Descriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.fd < 0) {
    error = EndpointText(address) + ": " + ErrorText(errno);
    return -1;
  }
  if (send_buffer > 0) {
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  }
  int result = ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (result < 0 && errno == EINPROGRESS) {
    const milliseconds limit = ScaledTimeout(kConnectLimit);
    const WaitResult waited = WaitFor(socket.fd, POLLOUT, limit, wake, while_waiting);
    if (waited != WaitResult::Ready) {
      error = EndpointText(address) + ": " + WaitFailureText(waited, "no connection", limit);
      return -1;
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &pending, &size);
    errno = pending;
    result = pending == 0 ? 0 : -1;
  }
  if (result < 0) {
    error = EndpointText(address) + ": " + ErrorText(errno);
    return -1;
  }
  const int connected = socket.fd;
  socket.fd = -1;
  return connected;
}

// Sends every byte; each wait for room in the socket is limited. Never raises SIGPIPE.
bool SendAll(int fd, std::string_view bytes, milliseconds limit, int wake, std::string& cause) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      cause = ErrorText(errno);
      return false;
    }
    const WaitResult waited = WaitFor(fd, POLLOUT, limit, wake);
    if (waited != WaitResult::Ready) {
      cause = WaitFailureText(waited, "no progress", limit);
      return false;
    }
  }
  return true;
}

// The three-digit code at the start of a reply line, or 0.
int ReplyCode(std::string_view line) {
  if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) return 0;
  int code = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + 3, code);
  return error == std::errc() && end == line.data() + 3 && code >= 100 ? code : 0;
}

void AppendReplyText(FtpReply& reply, std::string_view text) {
  if (reply.text.size() >= kLongestReplyText) return;
  if (!reply.text.empty()) reply.text += '\n';
  reply.text.append(text.substr(0, kLongestReplyText - reply.text.size()));
}

// Takes the next whole line off the front of `received`, without its LF or CR LF.
bool TakeLine(std::string& received, std::string& line) {
  const std::size_t end = received.find('\n');
  if (end == std::string::npos) return false;
  line.assign(received, 0, end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  received.erase(0, end + 1);
  return true;
}

// Adds a line to the reply being read; true when it was the reply's last line.
bool AddReplyLine(FtpReplyReader& reader, std::string_view line) {
  if (!reader.started) {
    reader.started = true;
    reader.reply = {ReplyCode(line), {}};
    if (reader.reply.code == 0) {
      AppendReplyText(reader.reply, line);
      return true;
    }
    AppendReplyText(reader.reply, line.substr(std::min<std::size_t>(line.size(), 4)));
    if (line.size() < 4 || line[3] != '-') return true;
    reader.last_line_start = std::string(line.substr(0, 3)) + ' ';
    return false;
  }
  if (line.starts_with(reader.last_line_start)) {
    AppendReplyText(reader.reply, line.substr(4));
    return true;
  }
  AppendReplyText(reader.reply, line);
  return false;
}

// Appends what the server sends next to connection.received, waiting for it until the
// deadline.
bool ReceiveMore(FtpConnection& connection, Clock::time_point deadline, std::string& cause) {
  for (;;) {
    if (connection.stopping) {
      cause = kStoppedText;
      return false;
    }
    char buffer[1024];
    const ssize_t got = ::recv(connection.control, buffer, sizeof buffer, 0);
    if (got > 0) {
      connection.received.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got == 0) {
      cause = "connection closed by the server";
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      cause = ErrorText(errno);
      return false;
    }
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    const WaitResult waited = WaitFor(connection.control, POLLIN, std::max(left, milliseconds(0)),
                                      connection.wake, connection.login_hook);
    if (waited != WaitResult::Ready) {
      cause = WaitFailureText(waited, "no reply", ScaledTimeout(kReplyLimit));
      return false;
    }
  }
}

// One reply, within the reply limit.
bool ReadReply(FtpConnection& connection, FtpReply& reply, std::string& cause) {
  const auto deadline = Clock::now() + ScaledTimeout(kReplyLimit);
  FtpReplyReader reader;
  for (;;) {
    switch (TakeFtpReply(reader, connection.received, cause)) {
      case FtpReplyStatus::Complete:
        reply = std::move(reader.reply);
        return true;
      case FtpReplyStatus::Failed:
        return false;
      case FtpReplyStatus::NeedMore:
        break;
    }
    if (!ReceiveMore(connection, deadline, cause)) return false;
  }
}

// Sends "VERB ARGUMENT" (or "VERB" alone) and reads the reply; a failure names the command.
bool Command(FtpConnection& connection, std::string_view verb, std::string_view argument,
             FtpReply& reply) {
  if (argument.find_first_of("\r\n") != std::string_view::npos) {
    connection.error = std::string(verb) + ": the argument holds a line break";
    return false;
  }
  std::string line(verb);
  if (!argument.empty()) {
    line += ' ';
    line += argument;
  }
  line += "\r\n";
  std::string cause = kStoppedText;
  const bool done =
      !connection.stopping &&
      SendAll(connection.control, line, ScaledTimeout(kReplyLimit), connection.wake, cause) &&
      ReadReply(connection, reply, cause);
  if (!done) connection.error = std::string(verb) + ": " + cause;
  return done;
}

// "STOR: 550 Permission denied." for a reply that was not the one required.
std::string RefusalText(std::string_view verb, const FtpReply& reply) {
  const std::string first_line = reply.text.substr(0, reply.text.find('\n'));
  return std::string(verb) + ": " +
         (reply.code != 0 ? std::to_string(reply.code) + " " : "unexpected reply ") + first_line;
}

// True when the reply carries one of the codes; otherwise the error names the command and
// what the server said.
bool Expect(FtpConnection& connection, std::string_view verb, const FtpReply& reply,
            std::initializer_list<int> codes) {
  for (int code : codes) {
    if (reply.code == code) return true;
  }
  connection.error = RefusalText(verb, reply);
  return false;
}

bool ParseAddress(std::string_view host, int port, sockaddr_in& address) {
  address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return port > 0 && port < 65536 &&
         ::inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) == 1;
}

// The file's bytes in reads of kChunkSize, each sent whole before the progress value moves on.
bool SendFileBytes(FtpConnection& connection, int file, const std::string& local_path, int data) {
  char buffer[kChunkSize];
  std::int64_t sent = 0;
  for (;;) {
    if (connection.stopping) {
      connection.error = std::string("data connection: ") + kStoppedText;
      return false;
    }
    const ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      connection.error = FileErrorText(local_path, errno);
      return false;
    }
    if (got == 0) return true;
    std::string cause;
    const milliseconds limit = ScaledTimeout(kStalledSendLimit);
    if (!SendAll(data, {buffer, static_cast<std::size_t>(got)}, limit, connection.wake, cause)) {
      connection.error = "data connection: " + cause;
      return false;
    }
    sent += got;
    connection.progress.store(sent);
  }
}

// The send: TYPE I, PASV, the data connection (opened before STOR: some servers accept it
// before they answer STOR, so waiting for 150 first would hang), STOR, the bytes, the end of
// the data connection and the final reply, which must be 2xx.
bool SendFile(FtpConnection& connection, const std::string& local_path,
              std::string_view remote_name) {
  Descriptor file(::open(local_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) {
    connection.error = FileErrorText(local_path, errno);
    return false;
  }
  FtpReply reply;
  if (!Command(connection, "TYPE", "I", reply) || !Expect(connection, "TYPE", reply, {200})) {
    return false;
  }
  if (!Command(connection, "PASV", "", reply) || !Expect(connection, "PASV", reply, {227})) {
    return false;
  }
  FtpDataAddress passive;
  if (!ParsePassiveAddress(reply.text, passive)) {
    connection.error = "PASV: no data address in \"" + reply.text + "\"";
    return false;
  }
  sockaddr_in data_address{};
  data_address.sin_family = AF_INET;
  data_address.sin_addr.s_addr = htonl(passive.host);
  data_address.sin_port = htons(passive.port);
  std::string cause;
  Descriptor data(OpenConnection(data_address, connection.wake, kDataSendBuffer, cause));
  if (data.fd < 0) {
    connection.error = "data connection: " + cause;
    return false;
  }
  data.reset = true;  // until every byte is out
  if (!Command(connection, "STOR", remote_name, reply) ||
      !Expect(connection, "STOR", reply, {125, 150})) {
    return false;
  }
  if (!SendFileBytes(connection, file.fd, local_path, data.fd)) return false;
  data.reset = false;
  ::close(data.fd);  // the orderly end tells the server that the file is complete
  data.fd = -1;
  if (!ReadReply(connection, reply, cause)) {
    connection.error = "after the data: " + cause;
    return false;
  }
  if (reply.code / 100 != 2) {
    connection.error = RefusalText("after the data", reply);
    return false;
  }
  return true;
}

void RunSend(FtpConnection& connection, const std::string& local_path,
             const std::string& remote_name) {
  const bool sent = SendFile(connection, local_path, remote_name);
  connection.progress.store(sent ? kFtpFinished : kFtpFailed);
}

// The greeting, then USER and PASS; a failure closes the connection again.
bool LogIn(FtpConnection& connection, std::string_view host, int port, std::string_view user,
           std::string_view password) {
  connection.error.clear();
  sockaddr_in address;
  if (!ParseAddress(host, port, address)) {
    connection.error = std::string(host) + ":" + std::to_string(port) + ": not an IPv4 address";
    return false;
  }
  connection.control = OpenConnection(address, -1, 0, connection.error, connection.login_hook);
  if (connection.control < 0) return false;
  FtpReply reply;
  std::string cause;
  if (!ReadReply(connection, reply, cause)) {
    connection.error = EndpointText(address) + ": greeting: " + cause;
    FtpClose(connection);
    return false;
  }
  const bool logged_in =
      Command(connection, "USER", user, reply) && Expect(connection, "USER", reply, {331}) &&
      Command(connection, "PASS", password, reply) && Expect(connection, "PASS", reply, {230});
  if (!logged_in) FtpClose(connection);
  return logged_in;
}

}  // namespace

FtpReplyStatus TakeFtpReply(FtpReplyReader& reader, std::string& received, std::string& cause) {
  std::string line;
  while (TakeLine(received, line)) {
    if (AddReplyLine(reader, line)) return FtpReplyStatus::Complete;
  }
  if (received.size() > kLongestReplyLine) {
    cause = "reply line longer than " + std::to_string(kLongestReplyLine) + " bytes";
    return FtpReplyStatus::Failed;
  }
  return FtpReplyStatus::NeedMore;
}

bool ParsePassiveAddress(std::string_view text, FtpDataAddress& address) {
  std::uint32_t numbers[6] = {};
  int found = 0;
  const char* next = text.data();
  const char* end = text.data() + text.size();
  while (found < 6 && next != end) {
    if (*next < '0' || *next > '9') {
      ++next;
      continue;
    }
    const auto [after, error] = std::from_chars(next, end, numbers[found]);
    if (error != std::errc() || numbers[found] > 255) return false;
    next = after;
    ++found;
  }
  if (found < 6) return false;
  address.host = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
  address.port = static_cast<std::uint16_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

FtpConnection::~FtpConnection() {
  FtpClose(*this);
}

bool FtpConnect(FtpConnection& connection, std::string_view host, int port, std::string_view user,
                std::string_view password, FtpWaitHook while_waiting) {
  FtpClose(connection);
  connection.login_hook = while_waiting;
  const bool logged_in = LogIn(connection, host, port, user, password);
  connection.login_hook = nullptr;
  return logged_in;
}

void FtpStartSend(FtpConnection& connection, const std::string& local_path,
                  std::string_view remote_name) {
  FtpStopTransfer(connection);
  connection.error.clear();
  connection.stopping = false;
  if (connection.control < 0) {
    connection.error = "not connected";
    connection.progress.store(kFtpFailed);
    return;
  }
  connection.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (connection.wake < 0) {
    connection.error = ErrorText(errno);
    connection.progress.store(kFtpFailed);
    return;
  }
  connection.progress.store(kFtpStarted);
  try {
    connection.transfer =
        std::thread(RunSend, std::ref(connection), local_path, std::string(remote_name));
  } catch (const std::system_error& failure) {
    connection.error = failure.what();
    connection.progress.store(kFtpFailed);
  }
}

std::int64_t FtpProgress(const FtpConnection& connection) {
  return connection.progress.load();
}

void FtpStopTransfer(FtpConnection& connection) {
  if (connection.transfer.joinable()) {
    connection.stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(connection.wake, &one, sizeof one);
    connection.transfer.join();
  }
  if (connection.wake >= 0) {
    ::close(connection.wake);
    connection.wake = -1;
  }
}

void FtpClose(FtpConnection& connection) {
  FtpStopTransfer(connection);
  if (connection.control < 0) return;
  std::string ignored;
  SendAll(connection.control, "QUIT\r\n", ScaledTimeout(kReplyLimit), -1, ignored);
  // The end of our side after QUIT; what the server has sent is read off (without waiting for
  // more) so that the close does not turn into a reset that could discard the QUIT before the
  // server reads it.
  ::shutdown(connection.control, SHUT_WR);
  char buffer[4096];
  for (int reads = 0; reads < 16; ++reads) {
    if (::recv(connection.control, buffer, sizeof buffer, 0) <= 0) break;
  }
  ::close(connection.control);
  connection.control = -1;
  connection.received.clear();
}

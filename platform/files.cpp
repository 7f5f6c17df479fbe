// Buffered line reading and CR LF line writing over POSIX file descriptors.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// The blocks a reader's read-ahead thread has read and the caller has not taken yet.
struct ReadAhead {
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0, taken = 0;
  };
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Block> full;
  std::vector<std::unique_ptr<char[]>> spare;
  std::int64_t offset = 0;        // where the thread reads next
  std::int64_t cached_bytes = 0;  // what it reads beyond leaves the page cache
  bool stopping = false;
  bool ended = false;  // the thread read the end of the file, or failed (error)
  int error = 0;
};

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kReadAheadBlock = std::size_t{4} << 20;
constexpr std::size_t kReadAheadBlocks = 4;
constexpr std::size_t kWriteFlushAt = 1 << 16;

std::function<void(const std::string& path)> open_line_reader_hook;

constexpr std::int64_t kEndBlock = 64;  // bytes of one scan for line ends

// After a seek or a close: the line ends found and the lines kept belong to the old place.
void ForgetPlace(LineReader& r) {
  r.ends_at = -1;
  r.ends = 0;
  r.kept_from = -1;
}

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

}  // namespace

std::uint64_t LineEndsOfBlock(const char* at) {
  std::uint64_t found = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  for (int part = 0; part < 4; ++part) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + std::ptrdiff_t{16} * part));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr));
    found |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hits))} << (16 * part);
  }
#else
  for (int i = 0; i < kEndBlock; ++i) found |= std::uint64_t{IsLineEnd(at[i])} << i;
#endif
  return found;
}

namespace {

// Index in the buffer of the first LF or CR at or after begin; reader.end when there is none.
// Whole blocks of 64 bytes are scanned at once and their ends kept for the lines that follow;
// the last few bytes of the buffer, which do not fill a block, are looked at one by one.
std::size_t FindLineEnd(LineReader& r) {
  const std::int64_t begin = r.origin + static_cast<std::int64_t>(r.begin);
  const std::int64_t end = r.origin + static_cast<std::int64_t>(r.end);
  std::int64_t from = begin;
  if (r.ends_at >= 0 && begin < r.ends_at + kEndBlock) {
    // No end lies between begin and the kept block (a block is kept only once every byte from
    // the line's start up to it was scanned), so the block's first end at or after begin is it.
    const std::uint64_t ahead = begin > r.ends_at ? r.ends >> (begin - r.ends_at) : r.ends;
    if (ahead != 0) {
      const std::int64_t at = std::max(begin, r.ends_at) + std::countr_zero(ahead);
      return static_cast<std::size_t>(at - r.origin);
    }
    from = r.ends_at + kEndBlock;
  }
  for (; from + kEndBlock <= end; from += kEndBlock) {
    r.ends_at = from;
    r.ends = LineEndsOfBlock(r.buffer.get() + (from - r.origin));
    if (r.ends != 0) return static_cast<std::size_t>(from + std::countr_zero(r.ends) - r.origin);
  }
  for (; from < end; ++from) {
    if (IsLineEnd(r.buffer[static_cast<std::size_t>(from - r.origin)])) {
      return static_cast<std::size_t>(from - r.origin);
    }
  }
  return r.end;
}

void ReadAheadLoop(ReadAhead& ahead, int fd) {
  std::unique_lock lock(ahead.mutex);
  for (;;) {
    ahead.changed.wait(lock, [&ahead] {
      return ahead.stopping || (!ahead.ended && ahead.full.size() < kReadAheadBlocks);
    });
    if (ahead.stopping) return;
    std::unique_ptr<char[]> bytes;
    if (ahead.spare.empty()) {
      bytes = std::make_unique_for_overwrite<char[]>(kReadAheadBlock);
    } else {
      bytes = std::move(ahead.spare.back());
      ahead.spare.pop_back();
    }
    const std::int64_t offset = ahead.offset;
    lock.unlock();
    ssize_t got = 0;
    do {
      got = ::pread(fd, bytes.get(), kReadAheadBlock, offset);
    } while (got < 0 && errno == EINTR);
    const int error = got < 0 ? errno : 0;
    if (got > 0 && offset + got > ahead.cached_bytes) {
      const std::int64_t from = std::max(offset, ahead.cached_bytes);
      ::posix_fadvise(fd, from, offset + got - from, POSIX_FADV_DONTNEED);
    }
    lock.lock();
    if (got > 0) {
      ahead.full.push_back({std::move(bytes), static_cast<std::size_t>(got), 0});
      ahead.offset += got;
    } else {
      ahead.spare.push_back(std::move(bytes));
      ahead.ended = true;
      ahead.error = error;
    }
    ahead.changed.notify_all();
  }
}

void RunReadAhead(ReadAhead& ahead, int fd, std::int64_t offset) {
  ahead.offset = offset;
  ahead.stopping = ahead.ended = false;
  ahead.error = 0;
  ahead.thread = std::thread(ReadAheadLoop, std::ref(ahead), fd);
}

// Stops the thread and forgets the blocks it read.
void HaltReadAhead(ReadAhead& ahead) {
  {
    const std::lock_guard lock(ahead.mutex);
    ahead.stopping = true;
  }
  ahead.changed.notify_all();
  if (ahead.thread.joinable()) ahead.thread.join();
  for (ReadAhead::Block& block : ahead.full) ahead.spare.push_back(std::move(block.bytes));
  ahead.full.clear();
}

// Copies up to `size` bytes that the thread has read, waiting for them; read's answer.
ssize_t TakeReadAhead(ReadAhead& ahead, char* to, std::size_t size) {
  std::unique_lock lock(ahead.mutex);
  ahead.changed.wait(lock, [&ahead] { return !ahead.full.empty() || ahead.ended; });
  if (ahead.full.empty()) {
    errno = ahead.error;
    return ahead.error != 0 ? -1 : 0;
  }
  ReadAhead::Block& block = ahead.full.front();
  const std::size_t count = std::min(size, block.size - block.taken);
  std::memcpy(to, block.bytes.get() + block.taken, count);
  block.taken += count;
  if (block.taken == block.size) {
    ahead.spare.push_back(std::move(block.bytes));
    ahead.full.pop_front();
    ahead.changed.notify_all();
  }
  return static_cast<ssize_t>(count);
}

// Moves the kept and the unread bytes to the front, grows the buffer when they fill it, and
// reads more.
void Refill(LineReader& r) {
  std::size_t first_needed = r.begin;
  if (r.kept_from >= r.origin) {
    first_needed = std::min(first_needed, static_cast<std::size_t>(r.kept_from - r.origin));
  }
  if (first_needed > 0) {
    std::memmove(r.buffer.get(), r.buffer.get() + first_needed, r.end - first_needed);
    r.origin += static_cast<std::int64_t>(first_needed);
    r.end -= first_needed;
    r.begin -= first_needed;
  }
  if (r.end == r.capacity) {
    std::size_t grown = r.capacity * 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    std::memcpy(bigger.get(), r.buffer.get(), r.end);
    r.buffer = std::move(bigger);
    r.capacity = grown;
  }
  for (;;) {
    char* const to = r.buffer.get() + r.end;
    const std::size_t room = r.capacity - r.end;
    const ssize_t got = r.ahead ? TakeReadAhead(*r.ahead, to, room) : ::read(r.fd, to, room);
    if (got > 0) {
      r.end += static_cast<std::size_t>(got);
      return;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) r.error = errno;
    r.file_ended = true;
    return;
  }
}

bool WriteAll(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

bool FlushPending(TextWriter& w) {
  if (w.error != 0) return false;
  if (w.fd < 0) {
    w.error = EBADF;
    return false;
  }
  bool ok = WriteAll(w.fd, w.pending.data(), w.pending.size(), w.error);
  if (ok) w.written += static_cast<std::int64_t>(w.pending.size());
  w.pending.clear();
  return ok;
}

bool OpenWriter(TextWriter& w, const std::string& path, int flags) {
  CloseTextWriter(w);
  w.pending.clear();
  w.path = path;
  w.error = 0;
  w.drop_behind = false;
  w.written = w.sent_to_disk = w.dropped_to = 0;
  w.fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (w.fd < 0) w.error = errno;
  return w.fd >= 0;
}

}  // namespace

LineReader::LineReader() = default;

LineReader::~LineReader() {
  CloseLineReader(*this);
}

void SetOpenLineReaderHook(std::function<void(const std::string& path)> hook) {
  open_line_reader_hook = std::move(hook);
}

bool OpenLineReader(LineReader& r, const std::string& path) {
  if (open_line_reader_hook) open_line_reader_hook(path);
  CloseLineReader(r);
  r.path = path;
  r.begin = r.end = 0;
  r.origin = 0;
  r.error = 0;
  r.file_ended = true;
  r.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd < 0) {
    r.error = errno;
    return false;
  }
  struct stat info {};
  if (::fstat(r.fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    r.error = EISDIR;
    ::close(r.fd);
    r.fd = -1;
    return false;
  }
  ::posix_fadvise(r.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (!r.buffer) {
    r.buffer = std::make_unique_for_overwrite<char[]>(kReadBlock);
    r.capacity = kReadBlock;
  }
  r.file_ended = false;
  return true;
}

void StartReadAhead(LineReader& r, std::int64_t cached_bytes) {
  if (r.fd < 0 || r.ahead) return;
  r.ahead = std::make_unique<ReadAhead>();
  r.ahead->cached_bytes = cached_bytes;
  RunReadAhead(*r.ahead, r.fd, r.origin + static_cast<std::int64_t>(r.end));
}

bool ReadLine(LineReader& r, std::string_view& line) {
  if (r.fd < 0) return false;
  for (;;) {
    const std::size_t at = FindLineEnd(r);
    if (at < r.end) {
      // A CR at the end of the buffer may be the first half of CR LF: look at the next byte.
      if (r.buffer[at] == '\r' && at + 1 == r.end && !r.file_ended) {
        Refill(r);
        continue;
      }
      line = std::string_view(r.buffer.get() + r.begin, at - r.begin);
      r.begin = at + 1;
      if (r.buffer[at] == '\r' && r.begin < r.end && r.buffer[r.begin] == '\n') ++r.begin;
      return true;
    }
    if (r.file_ended) {
      if (r.begin == r.end) return false;
      line = std::string_view(r.buffer.get() + r.begin, r.end - r.begin);
      r.begin = r.end;
      return true;
    }
    Refill(r);
  }
}

void KeepLinesFrom(LineReader& r, std::int64_t position) {
  r.kept_from = position;
}

bool SeekLineReader(LineReader& r, std::int64_t position) {
  if (r.fd < 0 || position < 0) return false;
  // A seek back into the bytes still buffered needs no new read.
  if (position >= r.origin && position <= r.origin + static_cast<std::int64_t>(r.end)) {
    r.begin = static_cast<std::size_t>(position - r.origin);
    ForgetPlace(r);
    return true;
  }
  if (r.ahead) {
    HaltReadAhead(*r.ahead);
    RunReadAhead(*r.ahead, r.fd, position);
  } else if (::lseek(r.fd, position, SEEK_SET) < 0) {
    r.error = errno;
    return false;
  }
  ForgetPlace(r);
  r.origin = position;
  r.begin = r.end = 0;
  r.file_ended = false;
  return true;
}

void CloseLineReader(LineReader& r) {
  if (r.ahead) HaltReadAhead(*r.ahead);
  r.ahead.reset();
  ForgetPlace(r);
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  r.begin = r.end = 0;
  r.file_ended = true;
}

TextWriter::~TextWriter() {
  CloseTextWriter(*this);
}

bool CreateTextFile(TextWriter& w, const std::string& path) {
  return OpenWriter(w, path, O_TRUNC);
}

bool OpenAppendFile(TextWriter& w, const std::string& path) {
  return OpenWriter(w, path, O_APPEND);
}

bool WriteRaw(TextWriter& w, std::string_view bytes) {
  if (w.error != 0 || w.fd < 0) {
    if (w.error == 0) w.error = EBADF;
    return false;
  }
  w.pending.append(bytes);
  if (w.pending.size() >= kWriteFlushAt) return FlushPending(w);
  return true;
}

// Once a step of new bytes is written: waits for the step before (sent at the last call) to
// reach the disk and drops it from the page cache, then starts the write-back of the new one.
void SendStepToDisk(TextWriter& w) {
  constexpr std::int64_t kStep = std::int64_t{32} << 20;
  if (w.written - w.sent_to_disk < kStep) return;
  int error = 0;
  if (w.dropped_to < w.sent_to_disk) {
    if (::sync_file_range(w.fd, w.dropped_to, w.sent_to_disk - w.dropped_to,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      error = errno;
    }
    ::posix_fadvise(w.fd, w.dropped_to, w.sent_to_disk - w.dropped_to, POSIX_FADV_DONTNEED);
    w.dropped_to = w.sent_to_disk;
  }
  if (error == 0 && ::sync_file_range(w.fd, w.sent_to_disk, w.written - w.sent_to_disk,
                                      SYNC_FILE_RANGE_WRITE) != 0) {
    error = errno;
  }
  w.sent_to_disk = w.written;
  // A file system without the call (EINVAL, ESPIPE) keeps the kernel's own write-back.
  if (error != 0 && error != EINVAL && error != ESPIPE && error != EINTR) w.error = error;
}

void DropBehind(TextWriter& w, std::int64_t cached_bytes) {
  w.drop_behind = true;
  w.sent_to_disk = w.dropped_to = std::max(w.written, cached_bytes);
}

bool WriteDirect(TextWriter& w, std::string_view bytes) {
  if (!FlushPending(w) || !WriteAll(w.fd, bytes.data(), bytes.size(), w.error)) return false;
  w.written += static_cast<std::int64_t>(bytes.size());
  if (w.drop_behind) SendStepToDisk(w);
  return w.error == 0;
}

bool WriteTextLine(TextWriter& w, std::string_view line) {
  return WriteRaw(w, line) && WriteRaw(w, "\r\n");
}

bool CloseTextWriter(TextWriter& w, bool sync_to_disk) {
  if (w.fd < 0) return w.error == 0;
  bool ok = FlushPending(w);
  if (ok && sync_to_disk && ::fsync(w.fd) != 0) {
    w.error = errno;
    ok = false;
  }
  if (::close(w.fd) != 0 && ok) {
    w.error = errno;
    ok = false;
  }
  w.fd = -1;
  return ok;
}

int AppendTextLine(const std::string& path, std::string_view line) {
  TextWriter w;
  OpenAppendFile(w, path);
  WriteTextLine(w, line);
  CloseTextWriter(w);
  return w.error;
}

bool ReadFileBlocks(const std::string& path,
                    const std::function<bool(std::string_view block)>& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kReadBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    if (!take(std::string_view(buffer.get(), static_cast<std::size_t>(got)))) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::size_t limit) {
  bytes.clear();
  return ReadFileBlocks(path, [&](std::string_view block) {
    if (bytes.size() + block.size() > limit) return false;
    bytes.append(block);
    return true;
  });
}

int ReplaceFileWith(const std::string& path, std::string_view bytes) {
  const std::string fresh = path + ".new";
  TextWriter w;
  CreateTextFile(w, fresh);
  WriteDirect(w, bytes);
  // On the disk before the rename: a power cut after it must find the new bytes, not an empty
  // file in place of the old one.
  int error = CloseTextWriter(w, /*sync_to_disk=*/true) ? 0 : w.error;
  if (error == 0) error = RenameFile(fresh, path);
  if (error != 0) DeleteFile(fresh);
  return error;
}

int SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int AppendWhole(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  struct stat before {};
  int error = ::fstat(fd, &before) == 0 ? 0 : errno;
  std::size_t written = 0;
  while (error == 0 && written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  // The part that went out is cut off again, unless another writer has appended since.
  struct stat after {};
  if (error != 0 && written > 0 && ::fstat(fd, &after) == 0 &&
      after.st_size == before.st_size + static_cast<off_t>(written)) {
    static_cast<void>(::ftruncate(fd, before.st_size));
  }
  ::close(fd);
  return error;
}

bool EndsWithLineEnd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  struct stat info {};
  char last = '\n';
  if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &last, 1, info.st_size - 1) != 1) {
    last = '\n';
  }
  ::close(fd);
  return last == '\n';
}

bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  stamp.size = static_cast<std::int64_t>(info.st_size);
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                      static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  return true;
}

std::int64_t FileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

int RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::string WorkingDirectory() {
  std::string path(4096, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return "./";
    path.resize(path.size() * 2);
  }
  path.resize(std::strlen(path.c_str()));
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string ErrorText(int error_number) {
  const char* text = ::strerrordesc_np(error_number);
  return text ? text : "error " + std::to_string(error_number);
}

std::string FileErrorText(std::string_view path, int error_number) {
  std::string text(path);
  text += ": ";
  text += ErrorText(error_number);
  return text;
}

StepResult ReadOutcome(const LineReader& reader) {
  if (reader.error == 0) return {};
  return Failure("Cannot read " + FileErrorText(reader.path, reader.error));
}

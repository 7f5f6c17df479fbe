// Text files as the tool reads and writes them: UTF-8 bytes kept as they are; a line ends at
// LF, CR or CR LF and the end is not part of the line; written lines end in CR LF; no
// byte-order mark is removed or written. Also file size, delete and the working directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/step_result.h"

// Bit i set when byte i of the 64 bytes at `at` is an LF or a CR: the line ends of a block
// found at once, for readers of many short lines.
std::uint64_t LineEndsOfBlock(const char* at);

struct ReadAhead;  // a reader's thread that reads the file ahead (StartReadAhead)

// Reads lines from large buffered blocks; a line is a view into the reader's buffer, valid
// until the next call. No allocation per line; lines of any length.
struct LineReader {
  int fd = -1;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  std::size_t begin = 0;    // first unread byte in buffer
  std::size_t end = 0;      // one past the last valid byte in buffer
  std::int64_t origin = 0;  // file offset of buffer[0]
  bool file_ended = false;  // the last read returned no bytes
  int error = 0;            // errno of a failed open or read; 0 when all went well
  std::string path;
  // The line ends (LF and CR) among the 64 bytes of the file from ends_at, one bit a byte
  // (ends_at -1: none scanned yet). Lines are short: one scan of a block serves the next few
  // lines, and the bytes between the next line's start and ends_at are known to hold no end.
  std::int64_t ends_at = -1;
  std::uint64_t ends = 0;
  std::int64_t kept_from = -1;  // file offset from which the bytes stay buffered; -1: none
  std::unique_ptr<ReadAhead> ahead;

  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();
};

// Opens for reading. A reader whose file failed to open is at its end and yields no line;
// reader.error then tells why.
bool OpenLineReader(LineReader& reader, const std::string& path);
// A seam for the tests: called with the path at the start of every OpenLineReader, before the
// file is opened, so that a test can take a file away at exactly that moment (for example
// between the two reads of "blitz.osm", where no event is handled). The program never sets it;
// an empty function (the default) is not called.
void SetOpenLineReaderHook(std::function<void(const std::string& path)> hook);
// How much of a scratch file of many GB, written once and read through a few times soon after,
// stays in the page cache (DropBehind, StartReadAhead): more of it would fill the memory with
// pages that the next read passes over once and other programs need, and on virtual machines
// that hand free memory back to their host, each page touched anew costs as much again as
// the copy into it. Beyond it the file streams from the disk through a few recycled pages.
constexpr std::int64_t kCachedScratchBytes = std::int64_t{1} << 30;

// From now on until the reader is closed, a thread of its own reads the file in large blocks a
// few blocks ahead of the lines, so that the disk or the page cache's copying works beside
// the caller's scanning: for a large file read through, and seldom sought. What it reads
// beyond `cached_bytes` of the file leaves the page cache once read. The lines, the errors and
// what a seek does stay as without it.
void StartReadAhead(LineReader& reader, std::int64_t cached_bytes);
// The next line, without its end. False at the end of the file (or after a read error).
bool ReadLine(LineReader& reader, std::string_view& line);
// Byte offset of the next line to be read, for SeekLineReader.
inline std::int64_t LineReaderPosition(const LineReader& reader) {
  return reader.origin + static_cast<std::int64_t>(reader.begin);
}
bool SeekLineReader(LineReader& reader, std::int64_t position);
// Keeps the lines read from `position` on (a LineReaderPosition taken since the last read) in
// the buffer, so that a caller can hold several lines without copying them, until the next
// KeepLinesFrom, seek or close; -1 keeps nothing. A refill may move the kept bytes: reach them
// through KeptBytes after the last read.
void KeepLinesFrom(LineReader& reader, std::int64_t position);
// Where the kept byte at file offset `position` now lies.
inline const char* KeptBytes(const LineReader& reader, std::int64_t position) {
  return reader.buffer.get() + (position - reader.origin);
}
void CloseLineReader(LineReader& reader);
// Failed with "Cannot read <file>: <cause>" when the reader met an error; Done when it read
// without one.
StepResult ReadOutcome(const LineReader& reader);

// Writes lines, each followed by CR LF, through a buffer. Every failure is kept in `error`
// (the first errno) and reported by the calls that follow, CloseTextWriter included.
struct TextWriter {
  int fd = -1;
  std::string pending;
  int error = 0;
  std::string path;
  std::int64_t written = 0;  // bytes written to the file since it was opened
  // DropBehind: the bytes from dropped_to to sent_to_disk are being written back, those from
  // sent_to_disk to written are only written, those before dropped_to (beyond the part kept
  // cached) left the page cache.
  bool drop_behind = false;
  std::int64_t dropped_to = 0, sent_to_disk = 0;

  TextWriter() = default;
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;
  ~TextWriter();
};

// Creates the file, or truncates an existing one.
bool CreateTextFile(TextWriter& writer, const std::string& path);
// Opens for appending: creates a missing file, never truncates, writes at the end.
bool OpenAppendFile(TextWriter& writer, const std::string& path);
bool WriteTextLine(TextWriter& writer, std::string_view line);  // line + CR LF
bool WriteRaw(TextWriter& writer, std::string_view bytes);
// Writes what is buffered, then the bytes at once without copying them: for data that comes in
// large blocks, such as a download.
bool WriteDirect(TextWriter& writer, std::string_view bytes);
// For a file the writer created: what WriteDirect writes beyond `cached_bytes` of the file is
// sent to the disk in steps of 32 MiB, and each step leaves the page cache once it is on the
// disk (see kCachedScratchBytes). A write-back that fails is the writer's error.
void DropBehind(TextWriter& writer, std::int64_t cached_bytes);
// Writes what is buffered, optionally forces it to the disk (fsync), closes. False when any
// step of the writer's life failed.
bool CloseTextWriter(TextWriter& writer, bool sync_to_disk = false);

// Appends one line + CR LF to a file (created when missing). Returns 0 or the errno.
int AppendTextLine(const std::string& path, std::string_view line);

// The bytes of a whole file, up to `limit` of them; false when it cannot be read or is larger.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::size_t limit);
// Hands the file's bytes over in large blocks, from the start; false when it cannot be read or
// when `take` returns false.
bool ReadFileBlocks(const std::string& path,
                    const std::function<bool(std::string_view block)>& take);
// Writes the bytes beside the file and renames them over it, so that a reader finds the old
// file or the new one, never a part. Returns 0 or the errno; on failure nothing is left beside.
// The new bytes are forced to the disk before the rename.
int ReplaceFileWith(const std::string& path, std::string_view bytes);
// Forces what was written to the file to the disk. Returns 0 or the errno.
int SyncFile(const std::string& path);
// Appends the bytes whole or not at all: what a failed write (a full disk) has put out is cut
// off again, so that the file never ends in a torn piece. Returns 0 or the errno.
int AppendWhole(const std::string& path, std::string_view bytes);
// True when the file's last byte is an LF, and for an empty or missing file.
bool EndsWithLineEnd(const std::string& path);

// What tells one version of a file on disk from another without reading it.
struct FileStamp {
  std::int64_t size = -1;
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since 1970
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// False when the file does not exist or cannot be examined.
bool ReadFileStamp(const std::string& path, FileStamp& stamp);

// Size in bytes; -1 when the file does not exist or cannot be examined.
std::int64_t FileSize(const std::string& path);
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Removes a file; a missing file is no error. Returns 0 or the errno.
int DeleteFile(const std::string& path);
// Renames within one file system, replacing the target. Returns 0 or the errno.
int RenameFile(const std::string& from, const std::string& to);
// The process's working directory with a trailing "/".
std::string WorkingDirectory();

// "No such file or directory" and the like, independent of the locale.
std::string ErrorText(int error_number);
// "<path>: <cause>", for messages that name the file and the cause.
std::string FileErrorText(std::string_view path, int error_number);

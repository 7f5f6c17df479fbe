// libzip writes the archive into a temporary file next to it and renames it at the end of
// zip_close, which also reads and deflates every entry. Reading inflates one entry at a time in
// pieces of a fixed size.
#include "platform/zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/files.h"

namespace {

struct ZipCallbacks {
  const ZipProgress* progress;
  bool stopped = false;
};

void OnProgress(zip_t* /*archive*/, double fraction, void* user) {
  auto& callbacks = *static_cast<ZipCallbacks*>(user);
  if (!callbacks.stopped && !(*callbacks.progress)(fraction)) callbacks.stopped = true;
}

int OnCancel(zip_t* /*archive*/, void* user) {
  return static_cast<ZipCallbacks*>(user)->stopped ? 1 : 0;
}

// libzip names no file when a source fails while the archive is written; a file that cannot
// be read is therefore found and named before.
std::string UnreadableEntry(std::span<const ZipEntry> entries) {
  for (const ZipEntry& entry : entries) {
    const int fd = ::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileErrorText(entry.path, errno);
    ::close(fd);
  }
  return {};
}

ZipResult ZipFailure(std::string message) {
  return {ZipOutcome::Failed, std::move(message)};
}

// An archive that zip_open refused, with libzip's words for why.
ZipResult OpenFailure(const std::string& archive_path, int open_error) {
  zip_error_t error;
  zip_error_init_with_code(&error, open_error);
  ZipResult result = ZipFailure(archive_path + ": " + zip_error_strerror(&error));
  zip_error_fini(&error);
  return result;
}

// "<archive>/<entry>: <cause>".
std::string EntryText(const std::string& archive_path, std::string_view name,
                      std::string_view cause) {
  std::string text = archive_path;
  text.append("/").append(name).append(": ").append(cause);
  return text;
}

constexpr std::size_t kReadPiece = std::size_t{256} << 10;

// The next line end (CR or LF) from a place on, in a piece of the buffer. Whole blocks of 64
// bytes are scanned at once and their ends kept for the lines that follow; the few bytes at the
// piece's end that do not fill a block are looked at one by one.
struct LineEnds {
  const char* stop = nullptr;
  const char* block = nullptr;  // the block last scanned, or none
  std::uint64_t ends = 0;       // its line ends, one bit a byte

  // `from` is the start of a line, or a place up to which no end lies.
  const char* Next(const char* from) {
    if (block != nullptr && from < block + kBlock) {
      const std::uint64_t ahead = from > block ? ends >> (from - block) : ends;
      if (ahead != 0) return std::max(from, block) + std::countr_zero(ahead);
      from = block + kBlock;
    }
    for (; stop - from >= kBlock; from += kBlock) {
      block = from;
      ends = LineEndsOfBlock(from);
      if (ends != 0) return from + std::countr_zero(ends);
    }
    block = nullptr;
    while (from < stop && *from != '\r' && *from != '\n') ++from;
    return from;
  }

  static constexpr std::ptrdiff_t kBlock = 64;
};

// The lines of one open entry. A CR at the end of one piece and an LF at the start of the next
// are one line end.
ZipOutcome ReadEntryLines(zip_file_t* file, const ZipLineReader& reader, std::string& error) {
  const std::unique_ptr<char[]> buffer(new char[kReadPiece]);
  std::size_t kept = 0;  // the start of an unfinished line, at the front of the buffer
  bool lf_may_follow = false;
  while (true) {
    const zip_int64_t got = zip_fread(file, buffer.get() + kept, kReadPiece - kept);
    if (got < 0) {
      error = zip_error_strerror(zip_file_get_error(file));
      return ZipOutcome::Failed;
    }
    if (got == 0) {
      const bool going = kept == 0 || reader.line(std::string_view(buffer.get(), kept));
      return going ? ZipOutcome::Done : ZipOutcome::Stopped;
    }
    const char* start = buffer.get();
    const char* const stop = buffer.get() + kept + static_cast<std::size_t>(got);
    if (lf_may_follow && *start == '\n') ++start;
    lf_may_follow = false;
    // The kept bytes hold no line end: the search starts after them.
    const char* const fresh = std::max<const char*>(start, buffer.get() + kept);
    LineEnds ends{stop};
    for (const char* at = ends.Next(fresh); at != stop; at = ends.Next(start)) {
      if (!reader.line(std::string_view(start, static_cast<std::size_t>(at - start)))) {
        return ZipOutcome::Stopped;
      }
      start = at + 1;
      if (*at == '\r') {
        if (start == stop) lf_may_follow = true;
        if (start != stop && *start == '\n') ++start;
      }
    }
    kept = static_cast<std::size_t>(stop - start);
    if (kept == kReadPiece) {  // a line longer than the buffer: handed over in pieces
      if (!reader.line(std::string_view(start, kept))) return ZipOutcome::Stopped;
      kept = 0;
    } else if (kept > 0) {
      std::memmove(buffer.get(), start, kept);
    }
  }
}

}  // namespace

ZipResult WriteZipArchive(const std::string& archive_path, std::span<const ZipEntry> entries,
                          int level, const ZipProgress& progress) {
  if (std::string unreadable = UnreadableEntry(entries); !unreadable.empty()) {
    return ZipFailure(std::move(unreadable));
  }
  int open_error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (archive == nullptr) return OpenFailure(archive_path, open_error);
  const auto fail_with_archive_error = [&archive, &archive_path]() {
    ZipResult result = ZipFailure(archive_path + ": " + zip_error_strerror(zip_get_error(archive)));
    zip_discard(archive);
    return result;
  };
  for (const ZipEntry& entry : entries) {
    zip_source_t* source = zip_source_file(archive, entry.path.c_str(), 0, -1);
    if (source == nullptr) return fail_with_archive_error();
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      return fail_with_archive_error();
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(level)) != 0) {
      return fail_with_archive_error();
    }
  }
  ZipCallbacks callbacks{&progress};
  zip_register_progress_callback_with_state(archive, 0.001, OnProgress, nullptr, &callbacks);
  zip_register_cancel_callback_with_state(archive, OnCancel, nullptr, &callbacks);
  if (zip_close(archive) != 0) {
    if (callbacks.stopped) {
      zip_discard(archive);
      return {ZipOutcome::Stopped, {}};
    }
    return fail_with_archive_error();
  }
  return {};
}

ZipResult ReadZipLines(const std::string& archive_path, const ZipLineReader& reader) {
  int open_error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error);
  if (archive == nullptr) return OpenFailure(archive_path, open_error);
  const std::unique_ptr<zip_t, decltype(&zip_discard)> closing(archive, zip_discard);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    const char* name = zip_get_name(archive, at, ZIP_FL_ENC_RAW);
    if (name == nullptr) return ZipFailure(archive_path + ": " + zip_strerror(archive));
    bool wanted = false;
    if (!reader.entry(name, wanted)) return {ZipOutcome::Stopped, {}};
    if (!wanted) continue;
    zip_file_t* file = zip_fopen_index(archive, at, 0);
    if (file == nullptr) return ZipFailure(EntryText(archive_path, name, zip_strerror(archive)));
    std::string error;
    const ZipOutcome read = ReadEntryLines(file, reader, error);
    zip_fclose(file);
    if (read == ZipOutcome::Failed) return ZipFailure(EntryText(archive_path, name, error));
    if (read == ZipOutcome::Stopped) return {ZipOutcome::Stopped, {}};
  }
  return {};
}

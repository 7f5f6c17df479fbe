// libzip writes the archive into a temporary file next to it and renames it at the end of
// zip_close, which also reads and deflates every entry.
#include "platform/zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>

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

}  // namespace

ZipResult WriteZipArchive(const std::string& archive_path, std::span<const ZipEntry> entries,
                          int level, const ZipProgress& progress) {
  if (std::string unreadable = UnreadableEntry(entries); !unreadable.empty()) {
    return ZipFailure(std::move(unreadable));
  }
  int open_error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    ZipResult result = ZipFailure(archive_path + ": " + zip_error_strerror(&error));
    zip_error_fini(&error);
    return result;
  }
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

// ZIP archives (libzip): a new archive from a list of files, each deflated.
#pragma once

#include <functional>
#include <span>
#include <string>

struct ZipEntry {
  std::string path;  // the file to pack
  std::string name;  // its name inside the archive
};

enum class ZipOutcome { Done, Stopped, Failed };
struct ZipResult {
  ZipOutcome outcome = ZipOutcome::Done;
  std::string message;  // for Failed: "<path>: <cause>"
};

// Called now and then while the archive is written, with the fraction done (0 to 1); returns
// false to stop.
using ZipProgress = std::function<bool(double fraction)>;

// Writes `archive_path` anew with the entries in the given order, each deflated at `level`
// (1 to 9). The archive only takes the place of an older one once it is complete: a failed or
// stopped run leaves no partial archive behind.
ZipResult WriteZipArchive(const std::string& archive_path, std::span<const ZipEntry> entries,
                          int level, const ZipProgress& progress);

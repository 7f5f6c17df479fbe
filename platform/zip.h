// ZIP archives (libzip): a new archive from a list of files, each deflated, and the lines of an
// archive's entries read back without unpacking them to disk.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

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

// What a reader of an archive's lines is told: each entry's name, which says whether its lines
// are wanted, then each line of a wanted entry. Either returns false to stop the read.
struct ZipLineReader {
  std::function<bool(std::string_view name, bool& wanted)> entry;
  std::function<bool(std::string_view line)> line;
};

// Reads the entries of `archive_path` in the archive's order and hands over the lines of those
// wanted, as the text files are read: a line ends at LF, CR or CR LF and the end is not part of
// it. Inflates each entry in pieces, so any size is read in a fixed amount of memory; a line
// longer than a piece (256 KiB) is handed over in pieces. Stopped when a callback said so;
// Failed with "<archive>: <cause>" or "<archive>/<entry>: <cause>" when it cannot be read.
ZipResult ReadZipLines(const std::string& archive_path, const ZipLineReader& reader);

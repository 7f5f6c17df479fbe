// Tile names, the longitude encoding, and the writer through which every line of the data
// folder goes: each file's lines are buffered in call order and written by appending, all of
// them whenever the buffers reach their budget and at every flush, so only one file is open at
// a time and a line is never lost to the open-file limit.
#include "platform/tile_files.h"

#include <functional>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace {

constexpr std::size_t kBufferBudget = std::size_t{16} << 20;  // buffered bytes of all files
constexpr std::size_t kKeptCapacity = 4096;  // a file's buffer keeps this much after a flush
constexpr std::size_t kWritePiece = 1 << 16;

// A "." of the decimals, and a "/" or NUL byte that would lead into a sub-folder or end the
// path early, become "_": the file stays a tile file of the data folder whatever the text is.
char TileNameChar(char c) {
  return c == '.' || c == '/' || c == '\0' ? '_' : c;
}

struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const {
    return std::hash<std::string_view>{}(path);
  }
};

struct BufferedFile {
  std::string path;
  std::string pending;  // lines not yet written, each with its CR LF
};

struct TileWriter {
  std::string data_folder;
  std::vector<BufferedFile> files;
  std::unordered_map<std::string, std::size_t, PathHash, std::equal_to<>> file_by_path;
  std::size_t last_file = 0;  // the file of the previous line, found again without hashing
  std::size_t buffered = 0;
  std::string failure;  // the first write that failed: file and cause
  TextWriter output;    // reused, so that its buffer is too
  std::string path_buffer, key_buffer;
};
TileWriter writer;

std::size_t FileFor(std::string_view path) {
  if (writer.last_file < writer.files.size() && writer.files[writer.last_file].path == path) {
    return writer.last_file;
  }
  auto found = writer.file_by_path.find(path);
  if (found == writer.file_by_path.end()) {
    writer.files.push_back({std::string(path), {}});
    found = writer.file_by_path.emplace(std::string(path), writer.files.size() - 1).first;
  }
  writer.last_file = found->second;
  return found->second;
}

bool WritePending(BufferedFile& file) {
  OpenAppendFile(writer.output, file.path);
  for (std::size_t at = 0; at < file.pending.size(); at += kWritePiece) {
    if (!WriteRaw(writer.output, std::string_view(file.pending).substr(at, kWritePiece))) break;
  }
  if (!CloseTextWriter(writer.output)) {
    writer.failure = "Cannot write " + FileErrorText(file.path, writer.output.error);
    return false;
  }
  return true;
}

// Appends every file's buffered lines to it. After a failure the other buffers are dropped:
// the job ends with that failure.
bool WriteAllPending() {
  for (BufferedFile& file : writer.files) {
    if (writer.failure.empty() && !file.pending.empty()) WritePending(file);
    file.pending.clear();
    if (file.pending.capacity() > kKeptCapacity) std::string().swap(file.pending);
  }
  writer.buffered = 0;
  return writer.failure.empty();
}

}  // namespace

std::string DataFolder() {
  return WorkingDirectory() + kDataFolderName + "/";
}

void TileKey(std::string_view latitude, std::string& out) {
  out.clear();
  const std::size_t point = latitude.find('.');
  const std::string_view whole = latitude.substr(0, point);
  for (char c : whole) out += TileNameChar(c);
  if (whole.empty() || whole == "-" || whole == "+") out += '0';
  out += '_';
  std::string_view decimals;
  if (point != std::string_view::npos) decimals = Utf8Prefix(latitude.substr(point + 1), 2);
  for (char c : decimals) out += TileNameChar(c);
  for (std::size_t missing = 2 - Utf8Length(decimals); missing > 0; --missing) out += '0';
}

std::string TileFileName(std::string_view latitude) {
  std::string key;
  TileKey(latitude, key);
  return DataFolder() + key + ".csv";
}

void AppendEncodedLongitude(std::string_view longitude, std::string& out) {
  const std::size_t point = longitude.find('.');
  if (point == std::string_view::npos) {
    out += longitude;
    return;
  }
  const int before = point > 0 && IsDigit(longitude[point - 1]) ? longitude[point - 1] - '0' : 0;
  const std::size_t first = point + 1;
  const int after =
      first < longitude.size() && IsDigit(longitude[first]) ? longitude[first] - '0' : 0;
  out += longitude.substr(0, first);
  out += static_cast<char>('0' + (before + after) % 10);
  out += longitude.substr(Utf8NextOffset(longitude, first));
}

std::string EncodeLongitude(std::string_view longitude) {
  std::string encoded;
  AppendEncodedLongitude(longitude, encoded);
  return encoded;
}

void TilePointLine(std::string_view line, std::string& out) {
  out.clear();
  std::string_view rest = line;
  for (int field = 1; field <= 5; ++field) {
    const std::size_t end = rest.find(';');
    const std::string_view value = rest.substr(0, end);
    if (field > 1) out += ';';
    if (field == 4) {
      AppendEncodedLongitude(value, out);
    } else {
      out += value;
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
}

void ResetTileWriter() {
  WriteAllPending();
  writer.files.clear();
  writer.file_by_path.clear();
  writer.last_file = 0;
  writer.failure.clear();
  writer.data_folder = DataFolder();
}

bool AppendLine(std::string_view path, std::string_view text) {
  if (!writer.failure.empty()) return false;
  std::string& pending = writer.files[FileFor(path)].pending;
  pending += text;
  pending += "\r\n";
  writer.buffered += text.size() + 2;
  return writer.buffered < kBufferBudget || WriteAllPending();
}

bool AppendTileLine(std::string_view latitude, std::string_view tile_line) {
  TileKey(latitude, writer.key_buffer);
  if (writer.data_folder.empty()) writer.data_folder = DataFolder();
  writer.path_buffer = writer.data_folder;
  writer.path_buffer += writer.key_buffer;
  writer.path_buffer += ".csv";
  return AppendLine(writer.path_buffer, tile_line);
}

bool AppendDataFileLine(std::string_view name, std::string_view line) {
  if (writer.data_folder.empty()) writer.data_folder = DataFolder();
  writer.path_buffer = writer.data_folder;
  writer.path_buffer += name;
  return AppendLine(writer.path_buffer, line);
}

StepResult FlushTileFiles() {
  if (WriteAllPending()) return {};
  return {StepOutcome::Failed, writer.failure};
}

StepResult TileWriterFailure() {
  StepResult flushed = FlushTileFiles();
  if (IsDone(flushed) || flushed.message.empty()) {
    return Failure("The data folder could not be written.");
  }
  return flushed;
}

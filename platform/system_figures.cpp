// Free disk space from statvfs; available memory from /proc/meminfo, the memory cgroup's files
// (version 1 or 2) and the overcommit mode.
#include "platform/system_figures.h"
#include "platform/text.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>

#include "platform/files.h"

namespace {

// Version 1 says "no limit" with the largest page-aligned value of a signed 64-bit counter;
// every value from 2^62 on is taken as that.
constexpr std::int64_t kUnlimitedFrom = std::int64_t{1} << 62;
constexpr std::size_t kLargestFigureFile = std::size_t{1} << 20;

constexpr char kMeminfo[] = "/proc/meminfo";
constexpr char kOwnCgroup[] = "/proc/self/cgroup";
constexpr char kOvercommitMode[] = "/proc/sys/vm/overcommit_memory";
constexpr char kCgroupV1Memory[] = "/sys/fs/cgroup/memory";
constexpr char kCgroupV2[] = "/sys/fs/cgroup";

std::function<std::int64_t(const std::string&)> free_disk_hook;
std::function<std::int64_t()> available_memory_hook;

// The decimal number at the start of `text` (after blanks); -1 without one.
std::int64_t LeadingNumber(std::string_view text, std::string_view& rest) {
  text = TrimWhitespace(text);
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || value < 0) return -1;
  rest = text.substr(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Calls take(line) for each line of the text, without its end, until take returns true.
template <typename Take>
void ForEachLine(std::string_view text, Take take) {
  while (!text.empty()) {
    if (take(TakeLine(text))) return;
  }
}

// The rest of the line after `name` and `separator`, for the line that starts so; nothing
// found gives `found` false.
std::string_view FieldOf(std::string_view text, std::string_view name, char separator,
                         bool& found) {
  std::string_view value;
  found = false;
  ForEachLine(text, [&](std::string_view line) {
    if (line.size() > name.size() && line.substr(0, name.size()) == name &&
        line[name.size()] == separator) {
      value = line.substr(name.size() + 1);
      found = true;
    }
    return found;
  });
  return value;
}

std::string ReadFigureFile(const std::string& path) {
  std::string text;
  if (!ReadWholeFile(path, text, kLargestFigureFile)) text.clear();
  return text;
}

// Limit − usage of one cgroup folder, the inactive file cache not counted as used;
// kNoMemoryLimit when it has no limit or its files cannot be read.
std::int64_t FolderHeadroom(const std::string& folder, bool v2) {
  const std::int64_t limit =
      CgroupMemoryValue(ReadFigureFile(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes")));
  if (limit < 0 || limit == kNoMemoryLimit) return kNoMemoryLimit;
  std::int64_t usage = CgroupMemoryValue(
      ReadFigureFile(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes")));
  // A usage that cannot be read is at least 0: the limit still binds.
  if (usage < 0 || usage == kNoMemoryLimit) return limit;
  // Version 1's own inactive_file leaves out its descendants' cache; total_ counts them as its
  // usage does.
  const std::int64_t cache = StatValue(ReadFigureFile(folder + "/memory.stat"),
                                       v2 ? "inactive_file" : "total_inactive_file");
  if (cache > 0) usage -= std::min(cache, usage);
  return std::max<std::int64_t>(0, limit - usage);
}

}  // namespace

std::int64_t FreeDiskBytes(const std::string& folder) {
  if (free_disk_hook) return free_disk_hook(folder);
  struct statvfs figures {};
  if (::statvfs(folder.c_str(), &figures) != 0) return -1;
  const auto blocks = static_cast<std::int64_t>(figures.f_bavail);
  const auto block_size = static_cast<std::int64_t>(figures.f_frsize);
  if (block_size > 0 && blocks > INT64_MAX / block_size) return INT64_MAX;
  return blocks * block_size;
}

std::int64_t MeminfoBytes(std::string_view meminfo, std::string_view field) {
  bool found = false;
  const std::string_view value = FieldOf(meminfo, field, ':', found);
  std::string_view unit;
  const std::int64_t number = found ? LeadingNumber(value, unit) : -1;
  if (number < 0) return -1;
  unit = TrimWhitespace(unit);
  if (unit.empty()) return number;  // a count, such as HugePages_Total
  if (unit != "kB" || number > INT64_MAX / 1024) return -1;
  return number * 1024;  // meminfo's "kB" are KiB
}

std::int64_t StatValue(std::string_view stat, std::string_view name) {
  bool found = false;
  const std::string_view value = FieldOf(stat, name, ' ', found);
  std::string_view rest;
  return found ? LeadingNumber(value, rest) : -1;
}

MemoryCgroup FindMemoryCgroup(std::string_view proc_self_cgroup) {
  MemoryCgroup v1;
  MemoryCgroup v2;
  ForEachLine(proc_self_cgroup, [&](std::string_view line) {
    // "hierarchy-ID:controller,controller:path"; the path may hold ":" itself.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(TrimWhitespace(line.substr(second + 1)));
    if (id == "0" && controllers.empty()) {
      v2 = {true, true, path};
      return false;
    }
    while (!controllers.empty()) {
      const std::size_t comma = controllers.find(',');
      if (controllers.substr(0, comma) == "memory") {
        v1 = {true, false, path};
        return true;
      }
      if (comma == std::string_view::npos) break;
      controllers.remove_prefix(comma + 1);
    }
    return false;
  });
  return v1.found ? v1 : v2;
}

std::int64_t CgroupMemoryValue(std::string_view text) {
  text = TrimWhitespace(text);
  if (text == "max") return kNoMemoryLimit;
  std::int64_t value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range && !text.empty() && text[0] != '-') {
    return kNoMemoryLimit;
  }
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return -1;
  return value >= kUnlimitedFrom ? kNoMemoryLimit : value;
}

std::int64_t CgroupHeadroom(const std::string& mount, const MemoryCgroup& place) {
  if (!place.found) return kNoMemoryLimit;
  std::int64_t headroom = kNoMemoryLimit;
  // The cgroup's folder, then each parent's, up to the root of the hierarchy: a parent's limit
  // binds its children too.
  // The kernel writes the path from the root's "/"; one without it is read as if it had one.
  std::string relative = place.path.starts_with('/') ? place.path : "/" + place.path;
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  for (;;) {
    headroom = std::min(headroom, FolderHeadroom(mount + relative, place.v2));
    if (relative.empty()) break;
    relative.erase(relative.rfind('/'));
  }
  return headroom;
}

std::int64_t AvailableMemory(const MemoryFigures& figures) {
  std::int64_t available = kNoMemoryLimit;
  if (figures.mem_available >= 0) available = std::min(available, figures.mem_available);
  if (figures.cgroup_headroom >= 0) available = std::min(available, figures.cgroup_headroom);
  if (figures.overcommit_mode == 2 && figures.commit_limit >= 0 && figures.committed >= 0) {
    available =
        std::min(available, std::max<std::int64_t>(0, figures.commit_limit - figures.committed));
  }
  return available;
}

MemoryFigures ReadMemoryFigures() {
  MemoryFigures figures;
  const std::string meminfo = ReadFigureFile(kMeminfo);
  figures.mem_available = MeminfoBytes(meminfo, "MemAvailable");
  figures.commit_limit = MeminfoBytes(meminfo, "CommitLimit");
  figures.committed = MeminfoBytes(meminfo, "Committed_AS");
  const MemoryCgroup place = FindMemoryCgroup(ReadFigureFile(kOwnCgroup));
  figures.cgroup_headroom = CgroupHeadroom(place.v2 ? kCgroupV2 : kCgroupV1Memory, place);
  std::string_view rest;
  figures.overcommit_mode = static_cast<int>(LeadingNumber(ReadFigureFile(kOvercommitMode), rest));
  return figures;
}

std::int64_t AvailableMemoryBytes() {
  if (available_memory_hook) return available_memory_hook();
  return AvailableMemory(ReadMemoryFigures());
}

void SetFreeDiskHook(std::function<std::int64_t(const std::string& folder)> hook) {
  free_disk_hook = std::move(hook);
}

void SetAvailableMemoryHook(std::function<std::int64_t()> hook) {
  available_memory_hook = std::move(hook);
}

// The memory figures on arbitrary kernel texts. The input is up to five texts separated by NUL
// bytes: "/proc/meminfo", "/proc/self/cgroup", and the limit, usage and "memory.stat" files of
// the cgroup that the second names, laid out in a folder that stands for the hierarchy's root
// (version 1 or 2, as the cgroup line says). Every figure is a number of bytes or "unknown"
// (-1), never below; the headroom lies between 0 and the cgroup's own limit; and the memory
// available is never more than any figure that limits it.
#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/system_figures.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMount[] = "cgroup";

std::vector<std::string_view> SplitAtNul(std::string_view bytes) {
  std::vector<std::string_view> parts;
  while (parts.size() < 4) {
    const std::size_t end = bytes.find('\0');
    if (end == std::string_view::npos) break;
    parts.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  parts.push_back(bytes);
  parts.resize(5);
  return parts;
}

// Whether the cgroup's path stays inside the stand-in root: "/" and plain names, no "..".
bool IsPlainPath(std::string_view path) {
  if (!path.starts_with('/') || path.size() > 200) return false;
  for (std::size_t at = 1; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (name == "." || name == "..") return false;
    for (const char c : name) {
      if (c == '\0') return false;
    }
    at = end + 1;
  }
  return true;
}

// The cgroup's files in its folder under the stand-in root; its ancestors have none.
std::int64_t Headroom(const MemoryCgroup& place, const std::vector<std::string_view>& texts) {
  const std::string mount = WorkingDirectory() + kMount;
  fs::remove_all(mount);
  fs::create_directory(mount);
  if (place.found && IsPlainPath(place.path)) {
    // Joined as text, as the reader joins them: a path "//a" must not become the absolute "/a".
    std::error_code error;
    const fs::path folder = mount + place.path;
    fs::create_directories(folder, error);
    if (!error && fs::is_directory(folder)) {
      WriteFuzzFile(kMount + place.path + (place.v2 ? "/memory.max" : "/memory.limit_in_bytes"),
                    texts[2]);
      WriteFuzzFile(kMount + place.path + (place.v2 ? "/memory.current" : "/memory.usage_in_bytes"),
                    texts[3]);
      WriteFuzzFile(kMount + place.path + "/memory.stat", texts[4]);
    }
  }
  return CgroupHeadroom(mount, place);
}

void CheckFigure(std::int64_t figure, std::string_view what) {
  FuzzCheck(figure >= -1, "a figure below -1: " + std::string(what));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  EnterFuzzFolder();
  const std::vector<std::string_view> texts = SplitAtNul(FuzzBytes(data, size));

  MemoryFigures figures;
  figures.mem_available = MeminfoBytes(texts[0], "MemAvailable");
  figures.commit_limit = MeminfoBytes(texts[0], "CommitLimit");
  figures.committed = MeminfoBytes(texts[0], "Committed_AS");
  CheckFigure(figures.mem_available, "MemAvailable");
  CheckFigure(figures.commit_limit, "CommitLimit");
  CheckFigure(figures.committed, "Committed_AS");
  CheckFigure(MeminfoBytes(texts[0], "HugePages_Total"), "HugePages_Total");
  for (std::size_t i = 2; i < 4; ++i) CheckFigure(CgroupMemoryValue(texts[i]), "a cgroup file");
  CheckFigure(StatValue(texts[4], "inactive_file"), "inactive_file");
  CheckFigure(StatValue(texts[4], "total_inactive_file"), "total_inactive_file");

  const MemoryCgroup place = FindMemoryCgroup(texts[1]);
  figures.cgroup_headroom = Headroom(place, texts);
  FuzzCheck(figures.cgroup_headroom >= 0, "a negative headroom");
  const std::int64_t limit = CgroupMemoryValue(texts[2]);
  if (place.found && IsPlainPath(place.path) && limit >= 0) {
    FuzzCheck(figures.cgroup_headroom <= limit, "a headroom beyond the cgroup's limit");
  }

  for (const int mode : {0, 1, 2}) {
    figures.overcommit_mode = mode;
    const std::int64_t available = AvailableMemory(figures);
    FuzzCheck(available >= 0, "negative memory available");
    FuzzCheck(figures.mem_available < 0 || available <= figures.mem_available,
              "more available than MemAvailable");
    FuzzCheck(available <= figures.cgroup_headroom, "more available than the cgroup allows");
    if (mode == 2 && figures.commit_limit >= 0 && figures.committed >= 0) {
      FuzzCheck(available <= std::max<std::int64_t>(0, figures.commit_limit - figures.committed),
                "more available than the commit limit allows");
    }
  }
  return 0;
}

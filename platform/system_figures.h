// What the system has to spare for a job: free space in a folder's file system and memory that
// can be had without pushing the process into swap, a cgroup's limit or the commit limit. The
// reading of each source is split from its parsing, so that the parsing is tested on texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// ---- disk ----

// Bytes that a process without privileges may still write in the file system of `folder`
// (statvfs: f_bavail × f_frsize); -1 when the folder cannot be examined.
std::int64_t FreeDiskBytes(const std::string& folder);

// ---- memory: the parsing ----

// No limit: what a cgroup without one and a figure that is not known count as.
inline constexpr std::int64_t kNoMemoryLimit = INT64_MAX;

// A field of /proc/meminfo in bytes ("MemAvailable:   23650588 kB" gives 24218202112); -1 when
// the field is missing or not a number.
std::int64_t MeminfoBytes(std::string_view meminfo, std::string_view field);
// A value of "name value" lines, as in a cgroup's memory.stat ("inactive_file 123"); -1 when
// missing.
std::int64_t StatValue(std::string_view stat, std::string_view name);

// Where the process's memory is accounted, from /proc/self/cgroup: the line of a version-1
// hierarchy that names "memory" among its controllers, else the version-2 line "0::<path>".
struct MemoryCgroup {
  bool found = false;
  bool v2 = false;
  std::string path;  // from the hierarchy's root, starting with "/"
};
MemoryCgroup FindMemoryCgroup(std::string_view proc_self_cgroup);
// A cgroup's limit or usage file: a number of bytes. "max" (version 2) and the huge values by
// which version 1 says "no limit" give kNoMemoryLimit; anything else -1.
std::int64_t CgroupMemoryValue(std::string_view text);
// What the cgroup `place` and each of its ancestors up to `mount` (the hierarchy's root folder)
// still allow: the smallest limit − usage among them, where the usage leaves out the inactive
// file cache (memory.stat), which the kernel reclaims before it refuses memory, and a usage
// that cannot be read counts as 0. kNoMemoryLimit when none of them has a limit or their limit
// files cannot be read.
std::int64_t CgroupHeadroom(const std::string& mount, const MemoryCgroup& place);

// The figures from which the available memory is decided.
struct MemoryFigures {
  std::int64_t mem_available = kNoMemoryLimit;    // /proc/meminfo MemAvailable
  std::int64_t cgroup_headroom = kNoMemoryLimit;  // CgroupHeadroom
  int overcommit_mode = 0;                        // /proc/sys/vm/overcommit_memory
  std::int64_t commit_limit = kNoMemoryLimit;     // /proc/meminfo CommitLimit
  std::int64_t committed = 0;                     // /proc/meminfo Committed_AS
};
// The smallest of MemAvailable, the cgroup's headroom and, in overcommit mode 2 (strict
// accounting), CommitLimit − Committed_AS; never below 0. A figure that is missing limits
// nothing.
std::int64_t AvailableMemory(const MemoryFigures& figures);

// ---- memory: the reading ----

// The figures of this process on this system.
MemoryFigures ReadMemoryFigures();
// AvailableMemory of ReadMemoryFigures.
std::int64_t AvailableMemoryBytes();

// ---- seams for the tests ----
// Each replaces what FreeDiskBytes or AvailableMemoryBytes answer, so that a test can play a
// full disk or a small machine; an empty function (the default) restores the system's figure.
// The program never sets them.
void SetFreeDiskHook(std::function<std::int64_t(const std::string& folder)> hook);
void SetAvailableMemoryHook(std::function<std::int64_t()> hook);

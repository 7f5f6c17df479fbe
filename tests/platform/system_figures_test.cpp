// The figures of free disk space and available memory: the parsing of /proc/meminfo,
// /proc/self/cgroup and the cgroup files on texts of both cgroup versions, the walk over a
// cgroup's ancestors in a made-up hierarchy, and the choice of the smallest figure.
#include "platform/system_figures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr char kMeminfo[] =
    "MemTotal:       24609372 kB\n"
    "MemFree:        21005560 kB\n"
    "MemAvailable:   23650588 kB\n"
    "Buffers:          108112 kB\n"
    "HugePages_Total:       0\n"
    "CommitLimit:    12341784 kB\n"
    "Committed_AS:     655028 kB\n"
    "Hugepagesize:       2048 kB\n";

TEST(Meminfo, FieldsInBytesFromKibibytes) {
  EXPECT_EQ(MeminfoBytes(kMeminfo, "MemAvailable"), 23650588LL * 1024);
  EXPECT_EQ(MeminfoBytes(kMeminfo, "CommitLimit"), 12341784LL * 1024);
  EXPECT_EQ(MeminfoBytes(kMeminfo, "Committed_AS"), 655028LL * 1024);
  EXPECT_EQ(MeminfoBytes(kMeminfo, "HugePages_Total"), 0);  // a count without unit
  // A field's name is matched whole: "Mem" is no field, "MemFree" not "MemFre".
  EXPECT_EQ(MeminfoBytes(kMeminfo, "Mem"), -1);
  EXPECT_EQ(MeminfoBytes(kMeminfo, "MemFre"), -1);
  EXPECT_EQ(MeminfoBytes("MemAvailable: lots kB\n", "MemAvailable"), -1);
  EXPECT_EQ(MeminfoBytes("MemAvailable: 5 MB\n", "MemAvailable"), -1);
  EXPECT_EQ(MeminfoBytes("", "MemAvailable"), -1);
  // The last line without its end.
  EXPECT_EQ(MeminfoBytes("MemAvailable: 3 kB", "MemAvailable"), 3072);
}

struct CgroupCase {
  const char* name;
  const char* proc_self_cgroup;
  MemoryCgroup expected;
};

const CgroupCase kCgroupCases[] = {
    {"version_1_memory_line",
     "9:name=systemd:/\n8:pids:/\n4:memory:/process_api/2f5d\n1:cpu:/\n0::/\n",
     {true, false, "/process_api/2f5d"}},
    {"version_1_memory_among_others", "5:cpu,memory,blkio:/a/b\n", {true, false, "/a/b"}},
    {"version_2_only",
     "0::/user.slice/user-1000.slice/session-2.scope\n",
     {true, true, "/user.slice/user-1000.slice/session-2.scope"}},
    {"version_2_path_with_a_colon", "0::/a:b\n", {true, true, "/a:b"}},
    {"hybrid_takes_the_memory_hierarchy", "0::/x\n7:memory:/y\n", {true, false, "/y"}},
    {"memory_is_a_whole_name", "3:memoryless:/z\n", {false, false, ""}},
    {"empty", "", {false, false, ""}},
};

struct FindsCgroup : testing::TestWithParam<CgroupCase> {};

TEST_P(FindsCgroup, OfTheMemoryController) {
  const MemoryCgroup found = FindMemoryCgroup(GetParam().proc_self_cgroup);
  EXPECT_EQ(found.found, GetParam().expected.found);
  EXPECT_EQ(found.v2, GetParam().expected.v2);
  EXPECT_EQ(found.path, GetParam().expected.path);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindsCgroup, testing::ValuesIn(kCgroupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CgroupMemoryValue, NumbersAndTheWaysOfSayingNoLimit) {
  EXPECT_EQ(CgroupMemoryValue("8589934592\n"), 8589934592);
  EXPECT_EQ(CgroupMemoryValue("0\n"), 0);
  EXPECT_EQ(CgroupMemoryValue("max\n"), kNoMemoryLimit);                  // version 2
  EXPECT_EQ(CgroupMemoryValue("9223372036854771712\n"), kNoMemoryLimit);  // version 1
  EXPECT_EQ(CgroupMemoryValue("18446744073709551615\n"), kNoMemoryLimit);
  EXPECT_EQ(CgroupMemoryValue(""), -1);
  EXPECT_EQ(CgroupMemoryValue("-1\n"), -1);
  EXPECT_EQ(CgroupMemoryValue("12 kB\n"), -1);
}

// A made-up hierarchy in a scratch folder: each cgroup a folder with its files.
struct CgroupTree : testing::Test {
  ScratchFolder scratch;
  std::string mount = scratch / "memory";

  void Cgroup(const std::string& relative, const std::map<std::string, std::string>& files) const {
    const fs::path folder = mount + relative;
    fs::create_directories(folder);
    for (const auto& [name, text] : files) WriteFileBytes(folder / name, text);
  }
};

TEST_F(CgroupTree, Version1SmallestHeadroomOverTheAncestorsWithoutInactiveFileCache) {
  Cgroup("", {{"memory.limit_in_bytes", "9223372036854771712\n"},
              {"memory.usage_in_bytes", "5000000000\n"}});
  Cgroup("/jobs", {{"memory.limit_in_bytes", "3000000000\n"},
                   {"memory.usage_in_bytes", "2000000000\n"},
                   {"memory.stat", "cache 900\ninactive_file 1\ntotal_inactive_file 500000000\n"}});
  Cgroup("/jobs/one",
         {{"memory.limit_in_bytes", "2000000000\n"}, {"memory.usage_in_bytes", "100000000\n"}});
  // The parent's 3e9 - (2e9 - 0.5e9) binds before the child's own 2e9 - 0.1e9.
  EXPECT_EQ(CgroupHeadroom(mount, {true, false, "/jobs/one"}), 1'500'000'000);
  EXPECT_EQ(CgroupHeadroom(mount, {true, false, "/jobs/one/"}), 1'500'000'000);
  // A path without its leading "/" is read from the root all the same.
  EXPECT_EQ(CgroupHeadroom(mount, {true, false, "jobs/one"}), 1'500'000'000);
  // Without a limit anywhere, or without the cgroup's files, nothing binds.
  EXPECT_EQ(CgroupHeadroom(mount, {true, false, "/"}), kNoMemoryLimit);
  EXPECT_EQ(CgroupHeadroom(scratch / "nowhere", {true, false, "/jobs"}), kNoMemoryLimit);
  EXPECT_EQ(CgroupHeadroom(mount, {false, false, ""}), kNoMemoryLimit);
}

TEST_F(CgroupTree, Version2MaxAndCurrentUsageAboveTheLimitGivesNothing) {
  Cgroup("", {});  // the root has no memory.max
  Cgroup("/user.slice", {{"memory.max", "max\n"}, {"memory.current", "7000000000\n"}});
  Cgroup("/user.slice/app", {{"memory.max", "4000000000\n"},
                             {"memory.current", "3000000000\n"},
                             {"memory.stat", "anon 1\ninactive_file 1000000000\n"}});
  EXPECT_EQ(CgroupHeadroom(mount, {true, true, "/user.slice/app"}), 2'000'000'000);
  Cgroup("/full", {{"memory.max", "1000\n"}, {"memory.current", "5000\n"}});
  EXPECT_EQ(CgroupHeadroom(mount, {true, true, "/full"}), 0);
  // A usage that cannot be read does not lift the limit.
  Cgroup("/unread", {{"memory.max", "1000\n"}});
  EXPECT_EQ(CgroupHeadroom(mount, {true, true, "/unread"}), 1000);
}

struct FiguresCase {
  const char* name;
  MemoryFigures figures;
  std::int64_t available;
};

const FiguresCase kFiguresCases[] = {
    {"mem_available_alone", {8'000, kNoMemoryLimit, 0, 100, 900}, 8'000},
    {"cgroup_below_mem_available", {8'000, 3'000, 0, 100, 900}, 3'000},
    {"commit_limit_counts_only_in_mode_2", {8'000, 7'000, 1, 5'000, 1'000}, 7'000},
    {"commit_limit_in_mode_2", {8'000, 7'000, 2, 5'000, 1'000}, 4'000},
    {"commit_limit_exceeded_gives_0", {8'000, 7'000, 2, 5'000, 6'000}, 0},
    {"missing_figures_limit_nothing", {-1, kNoMemoryLimit, 2, -1, -1}, kNoMemoryLimit},
};

struct DecidesAvailable : testing::TestWithParam<FiguresCase> {};

TEST_P(DecidesAvailable, AsTheSmallestFigure) {
  EXPECT_EQ(AvailableMemory(GetParam().figures), GetParam().available);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecidesAvailable, testing::ValuesIn(kFiguresCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SystemFigures, ThisMachineGivesSomeAndTheSeamsReplaceThem) {
  ScratchFolder scratch;
  EXPECT_GT(FreeDiskBytes(scratch.path.string()), 0);
  EXPECT_EQ(FreeDiskBytes(scratch / "missing"), -1);
  EXPECT_GT(AvailableMemoryBytes(), 0);
  SetFreeDiskHook([](const std::string&) { return std::int64_t{7}; });
  SetAvailableMemoryHook([] { return std::int64_t{11}; });
  EXPECT_EQ(FreeDiskBytes(scratch.path.string()), 7);
  EXPECT_EQ(AvailableMemoryBytes(), 11);
  SetFreeDiskHook(nullptr);
  SetAvailableMemoryHook(nullptr);
  EXPECT_GT(FreeDiskBytes(scratch.path.string()), 7);
}

}  // namespace

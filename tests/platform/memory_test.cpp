// Reserved regions in memory and in a nameless file: what a commit makes usable, what a discard
// gives back, that a file-backed region leaves no file in its folder, and that a file that cannot
// grow fails the commit with its cause instead of a signal at the first write.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

std::size_t FilesIn(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

std::int64_t SizeOfOpenFile(int file) {
  struct stat info {};
  return ::fstat(file, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// Writes a pattern over the first `bytes` and checks it, and that the rest up to `zeros`
// reads as zero.
void ExpectUsable(const ReservedRegion& region, std::size_t bytes, std::size_t zeros) {
  for (std::size_t at = 0; at < bytes; at += 4096) region.base[at] = std::byte(at / 4096 % 251 + 1);
  for (std::size_t at = 0; at < bytes; at += 4096) {
    ASSERT_EQ(region.base[at], std::byte(at / 4096 % 251 + 1)) << at;
  }
  for (std::size_t at = bytes; at < zeros; at += 4096) ASSERT_EQ(region.base[at], std::byte{0});
}

TEST(MemoryRegion, CommitsInStepsAndDiscardReadsAsZero) {
  ReservedRegion region;
  ASSERT_TRUE(ReserveRegion(region, 64 * kMiB, 8 * kMiB));
  EXPECT_EQ(region.file, -1);
  ASSERT_TRUE(CommitRegion(region, 3 * kMiB));
  EXPECT_GE(region.committed, 3 * kMiB);
  ExpectUsable(region, 3 * kMiB, region.committed);
  DiscardRegion(region, 4096);
  EXPECT_EQ(region.base[8192], std::byte{0});
  EXPECT_FALSE(CommitRegion(region, 65 * kMiB));
  EXPECT_EQ(region.error, ENOMEM);
}

TEST(FileRegion, LivesInANamelessFileThatGrowsWithEachCommit) {
  ScratchFolder scratch;
  const std::string folder = scratch / "table";
  fs::create_directory(folder);
  ReservedRegion region;
  ASSERT_TRUE(ReserveFileRegion(region, folder, 256 * kMiB, 16 * kMiB)) << region.error;
  ASSERT_GE(region.file, 0);
  EXPECT_EQ(FilesIn(folder), 0u);
  EXPECT_EQ(SizeOfOpenFile(region.file), 0);

  ASSERT_TRUE(CommitRegion(region, 5 * kMiB));
  EXPECT_EQ(SizeOfOpenFile(region.file), static_cast<std::int64_t>(region.committed));
  ExpectUsable(region, 5 * kMiB, region.committed);
  ASSERT_TRUE(CommitRegion(region, 40 * kMiB));
  ExpectUsable(region, 5 * kMiB, 40 * kMiB);  // the first bytes kept, the new ones zero
  EXPECT_EQ(FilesIn(folder), 0u);

  // A discard cuts the file back; the part grows again as zeros.
  DiscardRegion(region, 4096);
  EXPECT_EQ(region.committed, 4096u);
  EXPECT_EQ(SizeOfOpenFile(region.file), 4096);
  ASSERT_TRUE(CommitRegion(region, 3 * kMiB));
  EXPECT_EQ(region.base[0], std::byte{1});
  EXPECT_EQ(region.base[8192], std::byte{0});

  const int file = region.file;
  ReleaseRegion(region);
  EXPECT_EQ(region.file, -1);
  EXPECT_EQ(::fcntl(file, F_GETFD), -1);  // closed: its blocks are free
  EXPECT_EQ(FilesIn(folder), 0u);
}

TEST(FileRegion, AFolderThatCannotHoldItFailsWithTheCause) {
  ScratchFolder scratch;
  ReservedRegion region;
  EXPECT_FALSE(ReserveFileRegion(region, scratch / "missing", 16 * kMiB, 16 * kMiB));
  EXPECT_EQ(region.error, ENOENT);
  EXPECT_EQ(region.base, nullptr);
}

// A file that may not grow (here beyond the process's file size limit; a full disk is the same
// path with ENOSPC) fails the commit before the bytes are mapped: no SIGBUS, nothing committed.
TEST(FileRegion, AFileThatCannotGrowFailsTheCommit) {
  ScratchFolder scratch;
  const std::string folder = scratch / "glidewarden_data";
  ReservedRegion region;
  ASSERT_TRUE(ReserveFileRegion(region, folder, 64 * kMiB, 16 * kMiB));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = kMiB;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool committed = CommitRegion(region, 3 * kMiB);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_FALSE(committed);
  EXPECT_EQ(region.error, EFBIG);
  EXPECT_EQ(region.committed, 0u);
  EXPECT_EQ(FilesIn(folder), 0u);
}

TEST(NamelessFile, TheFallbackRemovesItsNameAtOnce) {
  ScratchFolder scratch;
  const std::string folder = scratch / "glidewarden_data";
  const int file = OpenUnlinkedFile(folder);
  ASSERT_GE(file, 0);
  EXPECT_EQ(FilesIn(folder), 0u);
  EXPECT_EQ(::write(file, "abc", 3), 3);
  EXPECT_EQ(SizeOfOpenFile(file), 3);
  ::close(file);
  EXPECT_EQ(OpenUnlinkedFile(scratch / "missing"), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

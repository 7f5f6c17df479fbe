// The line reader and the writers: line ends, positions, missing files, append vs create.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/scratch.h"

namespace {

std::vector<std::string> AllLines(const std::string& path) {
  LineReader reader;
  OpenLineReader(reader, path);
  std::vector<std::string> lines;
  std::string_view line;
  while (ReadLine(reader, line)) lines.emplace_back(line);
  return lines;
}

struct LineCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class LineEnds : public testing::TestWithParam<LineCase> {};

TEST_P(LineEnds, SplitAsTheToolReadsText) {
  ScratchFolder scratch;
  WriteFileBytes(scratch / "in.txt", GetParam().bytes);
  EXPECT_EQ(AllLines(scratch / "in.txt"), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, LineEnds,
    testing::Values(LineCase{"lf", "a\nbb\n", {"a", "bb"}}, LineCase{"cr", "a\rbb\r", {"a", "bb"}},
                    LineCase{"crlf", "a\r\nbb\r\n", {"a", "bb"}},
                    LineCase{"mixed", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
                    LineCase{"no_final_end", "a\nlast", {"a", "last"}},
                    LineCase{"empty_lines_kept", "\n\r\n\r", {"", "", ""}},
                    LineCase{"lf_cr_is_two_ends", "a\n\rb", {"a", "", "b"}},
                    LineCase{"empty_file", "", {}},
                    LineCase{"bom_kept", "\xEF\xBB\xBFid\n", {"\xEF\xBB\xBFid"}},
                    LineCase{"utf8_bytes_kept",
                             "Stra\xC3\x9F"
                             "e\n",
                             {"Stra\xC3\x9F"
                              "e"}}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(Reader, MissingFileIsAtItsEndAndSaysWhy) {
  ScratchFolder scratch;
  LineReader reader;
  EXPECT_FALSE(OpenLineReader(reader, scratch / "absent.osm"));
  EXPECT_EQ(reader.error, ENOENT);
  std::string_view line;
  EXPECT_FALSE(ReadLine(reader, line));
}

TEST(Reader, FolderIsNotReadAsAFile) {
  ScratchFolder scratch;
  LineReader reader;
  EXPECT_FALSE(OpenLineReader(reader, scratch / "osm_data"));
  std::string_view line;
  EXPECT_FALSE(ReadLine(reader, line));
}

TEST(Reader, LinesLongerThanTheBufferArriveWhole) {
  ScratchFolder scratch;
  const std::string long_line(3 * 1024 * 1024 + 17, 'x');
  WriteFileBytes(scratch / "in.txt", "a\n" + long_line + "\r\nb");
  EXPECT_EQ(AllLines(scratch / "in.txt"), (std::vector<std::string>{"a", long_line, "b"}));
}

TEST(Reader, CrLfSplitAcrossBlocksIsOneEnd) {
  ScratchFolder scratch;
  // The CR is the last byte of the first 1 MiB block, the LF the first of the next.
  const std::string first((1 << 20) - 1, 'y');
  WriteFileBytes(scratch / "in.txt", first + "\r\nnext\n");
  LineReader reader;
  ASSERT_TRUE(OpenLineReader(reader, scratch / "in.txt"));
  std::string_view line;
  ASSERT_TRUE(ReadLine(reader, line));
  EXPECT_EQ(line.size(), first.size());
  EXPECT_EQ(LineReaderPosition(reader), static_cast<std::int64_t>(first.size() + 2));
  ASSERT_TRUE(ReadLine(reader, line));
  EXPECT_EQ(line, "next");
}

TEST(Reader, ManyCrOnlyLinesAreReadInOrder) {
  ScratchFolder scratch;
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += std::to_string(i) + "\r";
  WriteFileBytes(scratch / "in.txt", bytes);
  std::vector<std::string> lines = AllLines(scratch / "in.txt");
  ASSERT_EQ(lines.size(), 200000u);
  EXPECT_EQ(lines[199999], "199999");
}

TEST(Reader, PositionTakenCanBeSoughtBackTo) {
  ScratchFolder scratch;
  std::string bytes = "one\r\ntwo\nthree\rfour\n";
  for (int i = 0; i < 100000; ++i) bytes += "filler line to leave the first block\n";
  bytes += "end\n";
  WriteFileBytes(scratch / "in.txt", bytes);
  LineReader reader;
  ASSERT_TRUE(OpenLineReader(reader, scratch / "in.txt"));
  std::string_view line;
  ReadLine(reader, line);
  const std::int64_t after_one = LineReaderPosition(reader);
  EXPECT_EQ(after_one, 5);
  while (ReadLine(reader, line)) {
  }
  EXPECT_EQ(line, "end");
  ASSERT_TRUE(SeekLineReader(reader, after_one));
  ASSERT_TRUE(ReadLine(reader, line));
  EXPECT_EQ(line, "two");
  ReadLine(reader, line);
  const std::int64_t after_three = LineReaderPosition(reader);
  ReadLine(reader, line);
  EXPECT_EQ(line, "four");
  ASSERT_TRUE(SeekLineReader(reader, after_three));  // back within the buffered block
  ASSERT_TRUE(ReadLine(reader, line));
  EXPECT_EQ(line, "four");
}

// The reader finds line ends in blocks of 64 bytes and keeps a block's ends for the lines that
// follow: lines of every length from 0 to 150, ended by LF, CR or CR LF in turn, and a seek back
// to every line's start, split exactly as a byte-by-byte reading does.
TEST(Reader, EndsFoundInBlocksMatchAByteByByteSplit) {
  ScratchFolder scratch;
  const char* const kEnds[] = {"\n", "\r", "\r\n"};
  std::string bytes;
  std::vector<std::string> expected;
  std::vector<std::int64_t> starts;
  for (int length = 0; length <= 150; ++length) {
    for (int end = 0; end < 3; ++end) {
      starts.push_back(static_cast<std::int64_t>(bytes.size()));
      expected.push_back(
          std::string(static_cast<std::size_t>(length), static_cast<char>('a' + end)));
      bytes += expected.back() + kEnds[(length + end) % 3];
    }
  }
  WriteFileBytes(scratch / "in.txt", bytes);
  EXPECT_EQ(AllLines(scratch / "in.txt"), expected);

  LineReader reader;
  ASSERT_TRUE(OpenLineReader(reader, scratch / "in.txt"));
  std::string_view line;
  for (std::size_t k = starts.size(); k-- > 0;) {
    ASSERT_TRUE(SeekLineReader(reader, starts[k]));
    ASSERT_TRUE(ReadLine(reader, line));
    EXPECT_EQ(line, expected[k]) << "line " << k;
    if (k + 1 < starts.size()) {
      EXPECT_EQ(LineReaderPosition(reader), starts[k + 1]);
    }
  }
}

// Lines kept with KeepLinesFrom stay readable through refills that move and grow the buffer:
// runs of lines from several places, each run longer than the 1 MiB read block, compared with
// the file's own bytes; a seek forgets what was kept.
TEST(Reader, KeptLinesSurviveRefills) {
  ScratchFolder scratch;
  std::string bytes;
  for (int k = 0; bytes.size() < std::size_t{5} * 1024 * 1024; ++k) {
    bytes += std::string(static_cast<std::size_t>(k % 97), static_cast<char>('a' + k % 26)) +
             (k % 2 ? "\r\n" : "\n");
  }
  WriteFileBytes(scratch / "in.txt", bytes);
  LineReader reader;
  ASSERT_TRUE(OpenLineReader(reader, scratch / "in.txt"));
  std::string_view line;
  for (int skip : {0, 3, 1000}) {
    for (int k = 0; k < skip; ++k) ASSERT_TRUE(ReadLine(reader, line));
    const std::int64_t start = LineReaderPosition(reader);
    KeepLinesFrom(reader, start);
    std::int64_t last_end = start;
    for (std::size_t kept = 0; kept < (3u << 19) && ReadLine(reader, line); kept += line.size()) {
      last_end =
          (line.data() - KeptBytes(reader, start)) + start + static_cast<std::int64_t>(line.size());
    }
    const auto size = static_cast<std::size_t>(last_end - start);
    EXPECT_EQ(std::string_view(KeptBytes(reader, start), size),
              std::string_view(bytes).substr(static_cast<std::size_t>(start), size));
    KeepLinesFrom(reader, -1);
  }
  ASSERT_TRUE(SeekLineReader(reader, 0));
  EXPECT_EQ(reader.kept_from, -1);
}

// How a reader reads: by itself, or with its read-ahead thread, keeping the whole file or no
// byte of it in the page cache.
enum class Reading { Plain, AheadCached, AheadDropped };

void OpenToRead(LineReader& reader, const std::string& path, Reading reading) {
  ASSERT_TRUE(OpenLineReader(reader, path));
  if (reading == Reading::AheadCached) StartReadAhead(reader, kCachedScratchBytes);
  if (reading == Reading::AheadDropped) StartReadAhead(reader, 0);
}

// What a reading makes of a file: every line with its position, then the line at each of some
// positions sought to (back and forth, out of the buffer and within it), then runs of lines
// kept with KeepLinesFrom across refills, as the kept bytes show them.
std::vector<std::string> Transcript(const std::string& path, Reading reading) {
  LineReader reader;
  OpenToRead(reader, path, reading);
  std::vector<std::string> out;
  std::vector<std::int64_t> starts;
  std::string_view line;
  for (starts.push_back(0); ReadLine(reader, line); starts.push_back(LineReaderPosition(reader))) {
    out.push_back(std::to_string(starts.back()) + ":" + std::string(line));
  }
  out.push_back(reader.error == 0 ? "end" : "error");
  for (std::size_t k : {starts.size() / 2, std::size_t{0}, starts.size() - 1, starts.size() / 3,
                        starts.size() / 3 + 1}) {
    k = std::min(k, starts.size() - 1);
    if (!SeekLineReader(reader, starts[k])) out.push_back("no seek");
    out.push_back(ReadLine(reader, line) ? "at " + std::string(line) : "at the end");
  }
  for (std::size_t k : {std::size_t{0}, starts.size() / 4}) {
    SeekLineReader(reader, starts[k]);
    KeepLinesFrom(reader, starts[k]);
    std::int64_t end = starts[k];
    for (int n = 0; n < 40'000 && ReadLine(reader, line); ++n) end = LineReaderPosition(reader);
    out.emplace_back(KeptBytes(reader, starts[k]), static_cast<std::size_t>(end - starts[k]));
  }
  return out;
}

// The read-ahead thread reads in blocks of 4 MiB: files whose lines end and run across those
// blocks, read each way, give the same lines, positions, seeks and kept bytes.
TEST(Reader, ReadAheadReadsAsTheReaderDoes) {
  const std::size_t kBlock = std::size_t{4} << 20;
  std::string short_lines;
  for (int k = 0; short_lines.size() < 3 * kBlock; ++k) {
    short_lines += std::string(static_cast<std::size_t>(k % 113), static_cast<char>('a' + k % 26));
    short_lines += k % 3 == 0 ? "\r\n" : k % 3 == 1 ? "\n" : "\r";
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"short lines of every end over three blocks", short_lines},
      {"a CR LF split by the block's end", std::string(kBlock - 1, 'y') + "\r\nnext\nlast"},
      {"a line longer than a block", "a\n" + std::string(kBlock + kBlock / 2, 'x') + "\r\nb\n"},
      {"exactly one block", std::string(kBlock - 1, 'z') + "\n"},
      {"one line, no end", "only"},
      {"empty", ""},
  };
  ScratchFolder scratch;
  const std::string path = scratch / "in.txt";
  for (const auto& fixture : cases) {
    SCOPED_TRACE(fixture.name);
    WriteFileBytes(path, fixture.bytes);
    const std::vector<std::string> plain = Transcript(path, Reading::Plain);
    EXPECT_EQ(Transcript(path, Reading::AheadCached), plain);
    EXPECT_EQ(Transcript(path, Reading::AheadDropped), plain);
  }
}

// The pages of `path` from `from` to `to` that the page cache holds.
std::size_t PagesCached(const std::string& path, std::int64_t from, std::int64_t to) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  void* const map = ::mmap(nullptr, static_cast<std::size_t>(to), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  const auto page = static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident(static_cast<std::size_t>((to + page - 1) / page));
  ::mincore(map, static_cast<std::size_t>(to), resident.data());
  ::munmap(map, static_cast<std::size_t>(to));
  std::size_t cached = 0;
  for (auto k = static_cast<std::size_t>(from / page); k < resident.size(); ++k) {
    cached += resident[k] & 1;
  }
  return cached;
}

bool OnTmpfs(const std::string& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

// Beyond the bytes it may keep cached, a file written with DropBehind leaves the page cache
// once on the disk (but for the last step, still in flight), and a read-ahead that may cache
// nothing drops what it read; the bytes stay what was written.
TEST(Writers, DropBehindLeavesThePageCacheAndKeepsTheBytes) {
  ScratchFolder scratch;
  const std::string path = scratch / "big.osm";
  const std::int64_t kMiB = 1 << 20;
  std::string block(static_cast<std::size_t>(kMiB), '\0');
  TextWriter writer;
  ASSERT_TRUE(CreateTextFile(writer, path));
  DropBehind(writer, 8 * kMiB);
  std::string expected;
  for (int k = 0; k < 80; ++k) {
    std::fill(block.begin(), block.end(), static_cast<char>('A' + k % 26));
    block.back() = '\n';
    ASSERT_TRUE(WriteDirect(writer, block)) << FileErrorText(path, writer.error);
    expected += block;
  }
  const auto pages = static_cast<std::size_t>(kMiB / ::sysconf(_SC_PAGESIZE));
  if (!OnTmpfs(path)) {
    // Steps of 32 MiB from 8 MiB on: the one up to 40 MiB is on the disk and dropped, the
    // one up to 72 MiB in flight, the rest not yet a step.
    EXPECT_EQ(PagesCached(path, 0, 8 * kMiB), 8 * pages);
    EXPECT_EQ(PagesCached(path, 8 * kMiB, 40 * kMiB), 0u);
  }
  ASSERT_TRUE(CloseTextWriter(writer, true));
  EXPECT_EQ(ReadFileBytes(path), expected);

  LineReader reader;
  ASSERT_TRUE(OpenLineReader(reader, path));
  StartReadAhead(reader, 0);
  std::string_view line;
  std::size_t lines = 0;
  while (ReadLine(reader, line)) lines += line.size() == block.size() - 1 ? 1 : 0;
  EXPECT_EQ(lines, 80u);
  if (!OnTmpfs(path)) {
    EXPECT_EQ(PagesCached(path, 0, 80 * kMiB), 0u);
  }
}

TEST(Writers, CreateTruncatesAndAppendKeeps) {
  ScratchFolder scratch;
  const std::string path = scratch / "out.csv";
  WriteFileBytes(path, "old\r\n");
  ASSERT_EQ(AppendTextLine(path, "added"), 0);
  EXPECT_EQ(ReadFileBytes(path), "old\r\nadded\r\n");

  TextWriter writer;
  ASSERT_TRUE(CreateTextFile(writer, path));
  EXPECT_TRUE(WriteTextLine(writer, "fresh"));
  EXPECT_TRUE(WriteTextLine(writer, ""));
  EXPECT_TRUE(CloseTextWriter(writer, true));
  EXPECT_EQ(ReadFileBytes(path), "fresh\r\n\r\n");

  ASSERT_EQ(AppendTextLine(scratch / "new.csv", "first"), 0);
  EXPECT_EQ(ReadFileBytes(scratch / "new.csv"), "first\r\n");
}

TEST(Writers, DirectBlocksFollowWhatIsBuffered) {
  ScratchFolder scratch;
  TextWriter writer;
  ASSERT_TRUE(CreateTextFile(writer, scratch / "out.bin"));
  EXPECT_TRUE(WriteRaw(writer, "ab"));
  EXPECT_TRUE(WriteDirect(writer, std::string(100'000, 'c')));
  EXPECT_TRUE(WriteRaw(writer, "d"));
  EXPECT_TRUE(CloseTextWriter(writer));
  EXPECT_EQ(ReadFileBytes(scratch / "out.bin"), "ab" + std::string(100'000, 'c') + "d");

  TextWriter full;
  ASSERT_TRUE(OpenAppendFile(full, "/dev/full"));
  EXPECT_FALSE(WriteDirect(full, "lost"));
  EXPECT_EQ(full.error, ENOSPC);
}

TEST(Writers, FailureIsReportedWithItsCause) {
  ScratchFolder scratch;
  EXPECT_EQ(AppendTextLine(scratch / "no_such_folder/x.csv", "a"), ENOENT);
  TextWriter writer;
  EXPECT_FALSE(CreateTextFile(writer, scratch / "osm_data"));  // a folder
  EXPECT_FALSE(WriteTextLine(writer, "a"));
  EXPECT_FALSE(CloseTextWriter(writer));
  EXPECT_EQ(FileErrorText("x.csv", ENOENT), "x.csv: No such file or directory");
}

TEST(Writers, FullDiskIsReported) {
  TextWriter writer;
  ASSERT_TRUE(OpenAppendFile(writer, "/dev/full"));
  WriteTextLine(writer, "lost");
  EXPECT_FALSE(CloseTextWriter(writer));
  EXPECT_EQ(writer.error, ENOSPC);
}

TEST(Files, SizeDeleteAndWorkingDirectory) {
  ScratchFolder scratch;
  WriteFileBytes(scratch / "f", "12345");
  EXPECT_EQ(FileSize(scratch / "f"), 5);
  EXPECT_EQ(FileSize(scratch / "missing"), -1);
  EXPECT_EQ(DeleteFile(scratch / "f"), 0);
  EXPECT_EQ(DeleteFile(scratch / "f"), 0);  // a missing file is no error
  EXPECT_FALSE(FileExists(scratch / "f"));
  EXPECT_EQ(WorkingDirectory(), scratch.path.string() + "/");
}

}  // namespace

// Reading an archive's entries back line by line: every kind of line end, a CR LF split between
// two of the reader's pieces, a line longer than a piece, entries left out, a stop asked for,
// and an archive that cannot be read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/zip.h"
#include "support/scratch.h"

namespace {

constexpr std::size_t kPiece = std::size_t{256} << 10;  // what the reader inflates at a time

struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

const std::vector<LinesCase>& LinesCases() {
  static const std::vector<LinesCase> cases = {
      {"crlf", "a;1\r\nb;2\r\n", {"a;1", "b;2"}},
      {"lf", "a\nb\n", {"a", "b"}},
      {"cr", "a\rb\r", {"a", "b"}},
      {"empty_lines_kept", "a\r\n\r\nb\n\nc", {"a", "", "b", "", "c"}},
      {"last_line_without_end", "a\r\nb", {"a", "b"}},
      {"empty_entry", "", {}},
      {"crlf_split_between_pieces",
       std::string(kPiece - 1, 'x') + "\r\nnext\r\n",
       {std::string(kPiece - 1, 'x'), "next"}},
      {"line_longer_than_a_piece",
       std::string(kPiece + 10, 'y') + "\r\nz",
       {std::string(kPiece, 'y'), std::string(10, 'y'), "z"}},
  };
  return cases;
}

class ZipLinesTest : public testing::TestWithParam<LinesCase> {};

std::string Pack(const ScratchFolder& scratch,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipEntry> entries;
  for (const auto& [name, bytes] : files) {
    WriteFileBytes(scratch / name, bytes);
    entries.push_back({scratch / name, name});
  }
  std::string archive = scratch / "a.zip";
  EXPECT_EQ(WriteZipArchive(archive, entries, 5, [](double) { return true; }).outcome,
            ZipOutcome::Done);
  return archive;
}

TEST_P(ZipLinesTest, HandsOverTheLinesAsTheTextFilesAreRead) {
  const LinesCase& c = GetParam();
  ScratchFolder scratch;
  const std::string archive = Pack(scratch, {{"t.csv", c.bytes}});
  std::vector<std::string> lines;
  ZipLineReader reader;
  reader.entry = [](std::string_view, bool& wanted) { return wanted = true; };
  reader.line = [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  EXPECT_EQ(ReadZipLines(archive, reader).outcome, ZipOutcome::Done);
  EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipLinesTest, testing::ValuesIn(LinesCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZipLines, ReadsOnlyTheEntriesWantedAndStopsWhenTold) {
  ScratchFolder scratch;
  const std::string archive =
      Pack(scratch, {{"a.csv", "1\r\n2\r\n3\r\n"}, {"b.dat", "x\r\n"}, {"c.csv", "4\r\n"}});
  std::vector<std::string> seen;
  ZipLineReader reader;
  reader.entry = [&seen](std::string_view name, bool& wanted) {
    seen.emplace_back(name);
    wanted = name.ends_with(".csv");
    return true;
  };
  reader.line = [&seen](std::string_view line) {
    seen.emplace_back(line);
    return true;
  };
  EXPECT_EQ(ReadZipLines(archive, reader).outcome, ZipOutcome::Done);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.csv", "1", "2", "3", "b.dat", "c.csv", "4"}));

  seen.clear();
  reader.line = [&seen](std::string_view line) {
    seen.emplace_back(line);
    return line != "2";
  };
  EXPECT_EQ(ReadZipLines(archive, reader).outcome, ZipOutcome::Stopped);
  EXPECT_EQ(seen, (std::vector<std::string>{"a.csv", "1", "2"}));
}

TEST(ZipLines, AnArchiveThatCannotBeReadIsNamed) {
  ScratchFolder scratch;
  WriteFileBytes(scratch / "broken.zip", "PK not really");
  ZipLineReader reader;
  reader.entry = [](std::string_view, bool& wanted) { return wanted = true; };
  reader.line = [](std::string_view) { return true; };
  for (const std::string& path : {scratch / "broken.zip", scratch / "missing.zip"}) {
    const ZipResult result = ReadZipLines(path, reader);
    EXPECT_EQ(result.outcome, ZipOutcome::Failed);
    EXPECT_TRUE(result.message.starts_with(path + ": ")) << result.message;
  }
}

}  // namespace

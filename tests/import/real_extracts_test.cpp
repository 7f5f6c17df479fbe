// One import of each real extract: every line of every tile file has five fields, a heading of
// 0 to 360, a known speed code, the link marker, and lies in the tile of its latitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "import/road_passes.h"
#include "import_fixtures.h"
#include "platform/utf8.h"
#include "platform/window_headless.h"
#include "road_filter.h"
#include "shell/shell.h"
#include "support/osm_data.h"
#include "support/scratch.h"
#include "support/skip_or_fail.h"

namespace {

bool IsWholeNumber(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool IsSpeedCode(std::string_view code) {
  if (code == "0" || code == "-1" || code == "-2") return true;
  return !code.empty() && Utf8Length(code) <= 3 && ToInteger(code) >= 10;
}

// Every line of one tile file; the number of lines checked.
std::int64_t CheckTileFile(const std::string& name, const std::string& bytes) {
  EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF")) << name;
  EXPECT_TRUE(bytes.ends_with("\r\n")) << name;
  std::int64_t lines = 0;
  std::string key;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) break;
    const std::string_view line = std::string_view(bytes).substr(at, end - at);
    at = end + 2;
    ++lines;
    const std::string_view heading = SeparatedField(line, ';', 1);
    const std::string_view speed = SeparatedField(line, ';', 2);
    const std::string_view lat = SeparatedField(line, ';', 3);
    const std::string_view link = SeparatedField(line, ';', 5);
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 4) << name << ": " << line;
    EXPECT_TRUE(IsWholeNumber(heading) && ToInteger(heading) <= 360) << name << ": " << line;
    EXPECT_TRUE(IsSpeedCode(speed)) << name << ": " << line;
    EXPECT_TRUE(link == "N" || link == "L") << name << ": " << line;
    TileKey(lat, key);
    EXPECT_EQ(key + ".csv", name) << line;
    EXPECT_EQ(line.find('\n'), std::string_view::npos);
    if (testing::Test::HasFailure()) break;  // one report per file is enough
  }
  return lines;
}

// Each test filters the extract's roads and imports them in a scratch folder.
class RealExtracts : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string pbf = RealExtract(GetParam());
    if (!std::filesystem::exists(pbf)) SKIP_OR_FAIL() << pbf << " is not here (set GW_OSM_DIR)";
    ResetHeadless();
    OpenMainWindow();
    job_running = 1;
    const StepResult filtered = FilterRoads(pbf);
    ASSERT_EQ(filtered.outcome, StepOutcome::Done) << filtered.message;
    ASSERT_TRUE(IsDone(ImportRoads())) << GetText(kStatusLine);
  }
  void TearDown() override {
    ResetHeadless();
    job_running = 0;
  }

  ScratchFolder scratch;
};

TEST_P(RealExtracts, EveryTileLineMeetsTheLineForm) {
  EXPECT_GT(LastNodeIndex, 1000);
  EXPECT_GT(InfoPointCount, 100);
  std::int64_t lines = 0;
  for (const auto& [name, bytes] : FolderFiles(scratch / "glidewarden_data")) {
    lines += CheckTileFile(name, bytes);
  }
  EXPECT_EQ(lines, InfoPointCount);
  EXPECT_EQ(GetText(kInfoPointsValue), FormatCount(InfoPointCount));
}

// The node table of the real road file holds what a plain table of its node lines holds.
TEST_P(RealExtracts, NodeTableMatchesAPlainTableOfTheNodeLines) {
  ExpectNodeTableAsPlainTable(NodeLinesOf(ReadFileBytes(scratch / "temp.osm")));
}

INSTANTIATE_TEST_SUITE_P(
    Import, RealExtracts,
    testing::Values("liechtenstein-2013-08-03.osm.pbf", "monaco-2016-03-05.osm.pbf"),
    [](const testing::TestParamInfo<const char*>& info) {
      return std::string(info.param).substr(0, std::string(info.param).find('-'));
    });

}  // namespace

// The first steps of a job: Go without a source resets the counters and saves the settings, and
// nothing starts.
#include "shell_fixture.h"

namespace {

struct NoSourceCase {
  const char* name;
  int option;
  std::string extract;
  std::string osm_path;
};

const NoSourceCase kNoSourceCases[] = {
    {"pbf_option_with_empty_extract_box", kPbfOption, "", "/home/u/town.osm"},
    {"osm_option_with_empty_path", kOsmOption, "https://x.test/a.osm.pbf", ""},
};

struct GoWithoutSource : ShellTest, testing::WithParamInterface<NoSourceCase> {};

TEST_P(GoWithoutSource, ResetsCountersSavesAndStartsNothing) {
  const NoSourceCase& c = GetParam();
  RestoreSettings({c.extract, c.osm_path, "192.168.1.34", "DACH2"});
  SetState(c.option, 1);
  SetEnabled(kGoButton, true);
  for (int counter : {kNodesValue, kEndpointsValue, kInfoPointsValue}) SetText(counter, "7");

  EXPECT_EQ(ExitCodeOf([] { UserClick(kGoButton); }), std::nullopt);

  for (int counter : {kNodesValue, kEndpointsValue, kInfoPointsValue}) {
    EXPECT_EQ(GetText(counter), "0");
  }
  EXPECT_EQ(ReadFileBytes(scratch / kSettingsFile),
            c.extract + "\r\n" + c.osm_path + "\r\n192.168.1.34\r\nDACH2\r\n");
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(download_active, 0);
  EXPECT_EQ(GetText(kExitButton), "Exit");
  for (int control : kJobLockedControls) EXPECT_TRUE(IsEnabled(control)) << control;
  EXPECT_EQ(GetText(kStatusLine), "");
  EXPECT_TRUE(ShownMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, GoWithoutSource, testing::ValuesIn(kNoSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The settings file and the extract list: what start-up restores, the exact bytes a save
// writes, a save that fails without losing the old file, and the changed-IP rule.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <vector>

#include "platform/files.h"
#include "shell_fixture.h"

namespace {

using SettingsTest = ShellTest;

struct ReadCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no settings file
  SettingsLines expected;
};

const ReadCase kReadCases[] = {
    {"missing_file", std::nullopt, {"", "", "", ""}},
    {"two_lines",
     "https://x.test/a.osm.pbf\r\n/home/u/town.osm\r\n",
     {"https://x.test/a.osm.pbf", "/home/u/town.osm", "", ""}},
    {"lf_cr_and_crlf_endings", "a\nb\rc\r\nd", {"a", "b", "c", "d"}},
    {"empty_middle_lines", "a\r\n\r\n\r\nDACH2\r\n", {"a", "", "", "DACH2"}},
    {"lines_beyond_four_ignored", "a\nb\nc\nd\ne\n", {"a", "b", "c", "d"}},
    {"byte_order_mark_stays_in_line_1",
     "\xEF\xBB\xBF"
     "a\r\nb\r\n10.0.0.9\r\nX\r\n",
     {"\xEF\xBB\xBF"
      "a",
      "b", "10.0.0.9", "X"}},
    {"blanks_kept", " a \r\n b\r\n\r\n DACH \r\n", {" a ", " b", "", " DACH "}},
};

// A text change as the control log records it.
std::string TextEntry(int control, const std::string& text) {
  std::string entry = "text " + std::to_string(control);
  return text.empty() ? entry : entry + " " + text;
}

struct ReadSettings : SettingsTest, testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSettings, RestoresLinesIntoControlsWithoutEvents) {
  const ReadCase& c = GetParam();
  if (c.file) WriteFileBytes(scratch / kSettingsFile, *c.file);
  SetUserEventHandler(nullptr);  // any event raised would stay queued
  ClearControlLog();

  LoadSettings();

  EXPECT_EQ(GetText(kExtractCombo), c.expected.extract);
  EXPECT_EQ(GetText(kOsmPathField), c.expected.osm_path);
  EXPECT_EQ(GetText(kDeviceIpField), c.expected.device_ip);
  EXPECT_EQ(LoadedIp, c.expected.device_ip);
  EXPECT_EQ(GetText(kAreaCodeField), c.expected.area_code);
  EXPECT_EQ(ControlLog(),
            (std::vector<std::string>{
                TextEntry(26, c.expected.area_code), TextEntry(19, c.expected.extract),
                TextEntry(3, c.expected.osm_path), TextEntry(24, c.expected.device_ip)}));
  WindowEvent event;
  EXPECT_FALSE(PollEvent(event));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadSettings, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, RestoredReservedCodeStaysBlackUntilEdited) {
  WriteFileBytes(scratch / kSettingsFile, "\r\n/home/u/town.osm\r\n\r\nDACH\r\n");
  SetEnabled(kGoButton, true);
  LoadSettings();
  EXPECT_EQ(GetText(kAreaCodeField), "DACH");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kBlack);
  EXPECT_TRUE(IsEnabled(kGoButton));
  EXPECT_TRUE(IsEnabled(kExitButton));

  UserFocus(kAreaCodeField);  // the first event of the field runs its filter
  EXPECT_EQ(GetTextColour(kAreaCodeField), kRed);
  EXPECT_FALSE(IsEnabled(kGoButton));
}

struct ListCase {
  const char* name;
  std::optional<std::string> file;
  std::vector<std::string> items;
};

const ListCase kListCases[] = {
    {"missing_file", std::nullopt, {}},
    {"empty_file", "", {}},
    {"empty_middle_line",
     "https://x.test/a.pbf\r\n\r\nhttps://x.test/c.pbf\r\n",
     {"https://x.test/a.pbf", "", "https://x.test/c.pbf"}},
    {"no_end_after_last_line", "a\nb", {"a", "b"}},
    {"lines_as_they_stand",
     " a \n\xEF\xBB\xBF"
     "b\n",
     {" a ",
      "\xEF\xBB\xBF"
      "b"}},
};

struct ReadExtractList : SettingsTest, testing::WithParamInterface<ListCase> {};

TEST_P(ReadExtractList, EachLineBecomesAnItem) {
  const ListCase& c = GetParam();
  if (c.file) WriteFileBytes(scratch / kExtractListFile, *c.file);
  SetText(kExtractCombo, "typed");
  LoadExtractList();
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(ItemCount(kExtractCombo)));
  for (int i = 0; i < ItemCount(kExtractCombo); ++i) items.push_back(ItemText(kExtractCombo, i));
  EXPECT_EQ(items, c.items);
  EXPECT_EQ(GetText(kExtractCombo), "typed");
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadExtractList, testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SaveCase {
  const char* name;
  SettingsLines controls;
  std::string bytes;
};

const SaveCase kSaveCases[] = {
    {"all_empty_is_8_bytes", {"", "", "", ""}, "\r\n\r\n\r\n\r\n"},
    {"four_lines_crlf",
     {"https://x.test/a.osm.pbf", "/home/u/town.osm", "192.168.1.34", "DACH2"},
     "https://x.test/a.osm.pbf\r\n/home/u/town.osm\r\n192.168.1.34\r\nDACH2\r\n"},
    {"utf8_without_byte_order_mark",
     {"/home/jürgen/ä.pbf", "", "", "ÄB"},
     "/home/jürgen/ä.pbf\r\n\r\n\r\nÄB\r\n"},
};

struct SaveSettingsBytes : SettingsTest, testing::WithParamInterface<SaveCase> {};

TEST_P(SaveSettingsBytes, WritesFourLinesExactly) {
  const SaveCase& c = GetParam();
  WriteFileBytes(scratch / kSettingsFile, "an older and much longer file\r\n\r\n\r\n\r\n\r\n");
  RestoreSettings(c.controls);
  LoadedIp = "10.0.0.1";

  EXPECT_TRUE(SaveSettings());

  EXPECT_EQ(SettingsBytes(), c.bytes);
  EXPECT_EQ(LoadedIp, c.controls.device_ip);
  EXPECT_FALSE(FileExists(scratch / "osm2Glidewarden.ini.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveSettingsBytes, testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, SaveTakesTheIpFieldAsLoadedIp) {
  LoadedIp = "192.168.1.34";
  SetText(kDeviceIpField, "192.168.1.99");
  SaveSettings();
  EXPECT_EQ(LoadedIp, "192.168.1.99");
  EXPECT_EQ(SettingsBytes(), "\r\n\r\n192.168.1.99\r\n\r\n");
}

constexpr char kOldSettings[] = "https://x.test/old.pbf\r\n/old.osm\r\n10.0.0.1\r\nOLD\r\n";

void FillControlsWithNewSettings() {
  RestoreSettings({"https://x.test/new-and-longer.osm.pbf", "/new.osm", "10.0.0.2", "NEW"});
}

TEST_F(SettingsTest, FailedOpenKeepsTheOldFile) {
  WriteFileBytes(scratch / kSettingsFile, kOldSettings);
  std::filesystem::create_directory(scratch / "osm2Glidewarden.ini.tmp");
  FillControlsWithNewSettings();

  EXPECT_FALSE(SaveSettings());

  EXPECT_EQ(SettingsBytes(), kOldSettings);
  EXPECT_TRUE(IsDirectory(scratch / "osm2Glidewarden.ini.tmp"));  // not ours to remove
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFileAndRemovesTheNewOne) {
  WriteFileBytes(scratch / kSettingsFile, kOldSettings);
  FillControlsWithNewSettings();
  // A file-size limit below the new file's size makes the write fail part-way, as a full disk
  // does.
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  sighandler_t previous_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveSettings();
  setrlimit(RLIMIT_FSIZE, &previous);
  signal(SIGXFSZ, previous_handler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(SettingsBytes(), kOldSettings);
  EXPECT_FALSE(FileExists(scratch / "osm2Glidewarden.ini.tmp"));
}

TEST_F(SettingsTest, FailedRenameRemovesTheNewFile) {
  std::filesystem::create_directories(scratch / kSettingsFile + "/inside");
  FillControlsWithNewSettings();

  EXPECT_FALSE(SaveSettings());

  EXPECT_TRUE(FileExists(scratch / kSettingsFile + "/inside"));
  EXPECT_FALSE(FileExists(scratch / "osm2Glidewarden.ini.tmp"));
}

TEST_F(SettingsTest, StaleTemporaryFileIsReplaced) {
  WriteFileBytes(scratch / "osm2Glidewarden.ini.tmp", "left by a crash, longer than the new file");
  RestoreSettings({"a", "b", "", "C"});
  EXPECT_TRUE(SaveSettings());
  EXPECT_EQ(SettingsBytes(), "a\r\nb\r\n\r\nC\r\n");
}

TEST_F(SettingsTest, UnchangedIpChangesNothing) {
  RestoreSettings({"", "", "192.168.1.34", ""});
  EXPECT_EQ(ExitCodeOf([] { CheckIpUnchanged(); }), std::nullopt);
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_FALSE(FileExists(scratch / kSettingsFile));
}

TEST_F(SettingsTest, ChangedIpIsSavedAndEndsTheTool) {
  WriteFileBytes(scratch / kSettingsFile, kOldSettings);
  LoadSettings();
  SetText(kDeviceIpField, "10.0.0.77");

  EXPECT_EQ(ExitCodeOf([] { CheckIpUnchanged(); }), 0);

  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "");
  EXPECT_EQ(ShownMessages()[0].text, "IP was changed, please restart the tool");
  EXPECT_EQ(ShownMessages()[0].buttons, MessageButtons::Ok);
  EXPECT_EQ(SettingsBytes(), "https://x.test/old.pbf\r\n/old.osm\r\n10.0.0.77\r\nOLD\r\n");
}

TEST_F(SettingsTest, ExitToolSavesNothing) {
  RestoreSettings({"a", "", "", ""});
  EXPECT_EQ(ExitCodeOf([] { ExitTool(); }), 0);
  EXPECT_FALSE(FileExists(scratch / kSettingsFile));
}

}  // namespace

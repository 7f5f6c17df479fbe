// The start-up on the headless window: the settings restored, the device test with its notice
// and question, the extract server check with its two outcomes, and the folders the job needs.
// FTP servers listen on addresses of their own (support/test_addresses.h).
#include <algorithm>
#include <filesystem>
#include <vector>

#include "tool_fixture.h"

namespace {

struct StartupTest : ToolTest {};

bool AskedTheDeviceQuestion() {
  const std::vector<ShownMessage>& shown = ShownMessages();
  const auto question =
      std::ranges::find(shown, "GlideWarden Device not ready", &ShownMessage::caption);
  if (question == shown.end()) return false;
  EXPECT_EQ(question->text, "Should only the local data be generated ?");
  EXPECT_EQ(question->buttons, MessageButtons::YesNo);
  return true;
}

TEST_F(StartupTest, EmptyIpAndServerDown) {
  // A settings file of two lines: the IP and the area code start empty.
  WriteSettings("https://x.test/a.osm.pbf\r\n/home/u/town.osm\r\n");
  std::filesystem::remove(scratch / "osm_data");
  std::filesystem::remove(scratch / "glidewarden_data");

  StartTool();

  // No device test at all.
  EXPECT_EQ(OpenedWindows(), std::vector<int>{kMainWindow});
  EXPECT_FALSE(AskedTheDeviceQuestion());
  EXPECT_EQ(device_online, 0);
  EXPECT_EQ(LoadedIp, "");
  EXPECT_EQ(GetText(kDeviceIpField), "");
  EXPECT_EQ(GetText(kAreaCodeField), "");
  EXPECT_EQ(GetText(kExtractCombo), "https://x.test/a.osm.pbf");
  EXPECT_EQ(GetText(kOsmPathField), "/home/u/town.osm");
  for (int counter : {kNodesValue, kEndpointsValue, kInfoPointsValue}) {
    EXPECT_EQ(GetText(counter), "0");
  }
  EXPECT_TRUE(IsEnabled(kExitButton));
  // The server is down: the .pbf source is off and the .osm source chosen.
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "");
  EXPECT_EQ(ShownMessages()[0].text, kServerNotReady);
  for (int control : {kGoButton, kPbfOption, kExtractCombo, kPbfBrowseButton}) {
    EXPECT_FALSE(IsEnabled(control)) << control;
  }
  EXPECT_EQ(GetState(kPbfOption), 0);
  EXPECT_EQ(GetState(kOsmOption), 1);
  EXPECT_FALSE(std::filesystem::exists(scratch / "dach.html"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "osm_data"));
  EXPECT_TRUE(std::filesystem::is_directory(scratch / "glidewarden_data"));
  EXPECT_EQ(GetText(kStatusLine), "");

  // Choosing an .osm file enables Go.
  HandleUserEvents();
  QueueFileDialogAnswer("/home/u/other.osm");
  UserClick(kOsmBrowseButton);
  EXPECT_TRUE(IsEnabled(kGoButton));
}

TEST_F(StartupTest, ServerUpEnablesThePbfSource) {
  StartExtractServer();
  WriteSettings("\r\n/home/u/town.osm\r\n\r\nDACH\r\n");

  StartTool();

  EXPECT_TRUE(ShownMessages().empty());
  for (int control : {kGoButton, kPbfOption, kExtractCombo, kPbfBrowseButton, kExitButton}) {
    EXPECT_TRUE(IsEnabled(control)) << control;
  }
  EXPECT_EQ(GetState(kPbfOption), 1);
  EXPECT_EQ(GetState(kOsmOption), 0);
  // The restored reserved code blocks nothing until it is edited.
  EXPECT_EQ(GetText(kAreaCodeField), "DACH");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kBlack);
  EXPECT_FALSE(std::filesystem::exists(scratch / "dach.html"));
}

TEST_F(StartupTest, DeviceThatAnswersIsOnline) {
  const std::string served = scratch / "device";
  std::filesystem::create_directory(served);
  ServerProcess device;
  ASSERT_TRUE(StartPyftpdlib(device, kStartupDevice, served, scratch / "device.log"));
  WriteSettings(std::string("\r\n\r\n") + kStartupDevice + "\r\nAB1\r\n");

  StartTool();

  EXPECT_EQ(OpenedWindows(), (std::vector<int>{kMainWindow, kFtpTestWindow}));
  EXPECT_FALSE(IsWindowOpen(kFtpTestWindow));
  EXPECT_EQ(WindowTitle(kFtpTestWindow), "");
  EXPECT_FALSE(AskedTheDeviceQuestion());
  EXPECT_EQ(device_online, 1);
  EXPECT_EQ(LoadedIp, kStartupDevice);
  EXPECT_TRUE(IsEnabled(kExitButton));
}

struct DeviceOffCase {
  const char* name;
  MessageAnswer answer;
  std::optional<int> exit_code;
};

const DeviceOffCase kDeviceOffCases[] = {
    {"yes_goes_on_with_local_data", MessageAnswer::Yes, std::nullopt},
    {"no_ends_without_saving", MessageAnswer::No, 0},
};

struct DeviceOff : StartupTest, testing::WithParamInterface<DeviceOffCase> {};

TEST_P(DeviceOff, AsksWhetherToGoOnLocally) {
  const DeviceOffCase& c = GetParam();
  const std::string settings = std::string("\r\n\r\n") + kNothingListens + "\r\nAB1\r\n";
  WriteSettings(settings);
  QueueMessageAnswer(c.answer);

  EXPECT_EQ(ExitCodeOf([] { StartTool(); }), c.exit_code);

  EXPECT_EQ(OpenedWindows(), (std::vector<int>{kMainWindow, kFtpTestWindow}));
  EXPECT_FALSE(IsWindowOpen(kFtpTestWindow));
  EXPECT_TRUE(AskedTheDeviceQuestion());
  EXPECT_EQ(device_online, 0);
  EXPECT_EQ(SettingsBytes(), settings);
  if (c.exit_code) {
    EXPECT_EQ(ShownMessages().size(), 1u);  // ended before the server check
  } else {
    EXPECT_TRUE(IsEnabled(kExitButton));
    EXPECT_EQ(ShownMessages().back().text, kServerNotReady);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOff, testing::ValuesIn(kDeviceOffCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, DeviceAddressForOneRunReplacesLineThreeOnly) {
  const std::string settings = "\r\n\r\n192.168.1.34\r\nAB1\r\n";
  WriteSettings(settings);
  StartupChoices choices;
  choices.test_device = false;
  choices.check_extract_server = false;
  choices.device_ip = kStartupOneRunDevice;

  StartTool(choices);

  EXPECT_EQ(LoadedIp, kStartupOneRunDevice);
  EXPECT_EQ(GetText(kDeviceIpField), kStartupOneRunDevice);
  EXPECT_EQ(GetText(kAreaCodeField), "AB1");
  EXPECT_EQ(device_online, 0);
  EXPECT_EQ(OpenedWindows(), std::vector<int>{kMainWindow});
  EXPECT_TRUE(ShownMessages().empty());
  // Without the server check the controls stay as built: the .pbf source on, Go off.
  EXPECT_TRUE(IsEnabled(kPbfBrowseButton));
  EXPECT_FALSE(IsEnabled(kGoButton));
  EXPECT_EQ(SettingsBytes(), settings);
}

}  // namespace

// One set of cases for both window back ends: what was built, which actions raise events, and
// that the program's own changes never do.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/actor.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

std::vector<int> ControlsOf(const std::vector<WindowEvent>& events) {
  std::vector<int> numbers;
  for (const WindowEvent& e : events) {
    if (e.kind == EventKind::Control) numbers.push_back(e.control);
  }
  return numbers;
}

struct WindowContract : testing::Test {
  void SetUp() override {
    OpenMainWindow();
    TakeEvents();
  }
  void TearDown() override {
    CloseWindow(kFtpTestWindow);
    CloseWindow(kMainWindow);
    TakeEvents();
  }
};

TEST_F(WindowContract, MainWindowIsBuiltAsLaidOut) {
  EXPECT_EQ(WindowTitle(kMainWindow), "OSM2GlideWarden Version 1.9");
  const Geometry client = WindowClientGeometry(kMainWindow);
  EXPECT_EQ(client.width, 520);
  EXPECT_EQ(client.height, 340);
  for (const ControlSpec& layout : kMainWindowSpec.controls) {
    SCOPED_TRACE(layout.number);
    EXPECT_EQ(KindOfControl(layout.number), layout.kind);
    EXPECT_EQ(ControlGeometry(layout.number),
              (Geometry{layout.x, layout.y, layout.width, layout.height}));
    if (layout.kind != ControlKind::ProgressBar) {
      EXPECT_EQ(GetText(layout.number), layout.text);
    }
    EXPECT_EQ(IsEnabled(layout.number), layout.enabled);
  }
  EXPECT_EQ(kMainWindowSpec.controls.size(), 27u);
  EXPECT_EQ(GetState(kPbfOption), 1);
  EXPECT_EQ(GetState(kOsmOption), 0);
  EXPECT_EQ(GetState(kSpeedcamCheckBox), 1);
  EXPECT_FALSE(IsEnabled(kExitButton));
  EXPECT_FALSE(IsEnabled(kGoButton));
  EXPECT_EQ(GetProgress(kProgressBar), (ProgressState{0, 0, 0}));
  EXPECT_EQ(ItemCount(kExtractCombo), 0);
  EXPECT_EQ(GetText(kExitButton), "Exit");
  EXPECT_EQ(GetText(kGoButton), "Go");
}

TEST_F(WindowContract, ControlsAreCreatedInTheirOrder) {
  std::vector<int> order;
  for (const ControlSpec& layout : kMainWindowSpec.controls) order.push_back(layout.number);
  EXPECT_EQ(order, (std::vector<int>{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                     14, 15, 16, 17, 19, 20, 21, 22, 24, 23, 25, 26, 27}));
}

TEST_F(WindowContract, FtpTestWindowShowsItsNotice) {
  OpenFtpTestWindow();
  EXPECT_TRUE(IsWindowOpen(kFtpTestWindow));
  EXPECT_EQ(WindowTitle(kFtpTestWindow), "");
  const Geometry client = WindowClientGeometry(kFtpTestWindow);
  EXPECT_EQ(client.width, 210);
  EXPECT_EQ(client.height, 40);
  EXPECT_EQ(GetText(kFtpTestLabel), "FTP is being tested, please wait ...");
  EXPECT_EQ(ControlGeometry(kFtpTestLabel), (Geometry{20, 12, 200, 20}));
  CloseWindow(kFtpTestWindow);
  EXPECT_FALSE(IsWindowOpen(kFtpTestWindow));
  EXPECT_TRUE(IsWindowOpen(kMainWindow));
}

TEST_F(WindowContract, ProgramChangesRaiseNoEvents) {
  SetText(kDeviceIpField, "192.168.1.34");
  SetText(kAreaCodeField, "DACH");
  SetText(kOsmPathField, "/tmp/a.osm");
  SetText(kExtractCombo, "https://example.org/a.osm.pbf");
  SetText(kStatusLine, "Import data ...");
  SetState(kOsmOption, 1);
  SetState(kSpeedcamCheckBox, 0);
  AddItem(kExtractCombo, "https://example.org/b.osm.pbf");
  SetEnabled(kGoButton, true);
  SetEnabled(kExitButton, true);
  SetTextColour(kAreaCodeField, kRed);
  MoveCaretToEnd(kAreaCodeField);
  SetProgressBounds(kProgressBar, 0, 100);
  SetProgressPosition(kProgressBar, 40);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(GetText(kDeviceIpField), "192.168.1.34");
  EXPECT_EQ(GetText(kExtractCombo), "https://example.org/a.osm.pbf");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kRed);
  EXPECT_EQ(GetProgress(kProgressBar), (ProgressState{0, 100, 40}));
}

TEST_F(WindowContract, EachClickRaisesOneEventWithTheControlNumber) {
  SetEnabled(kGoButton, true);
  SetEnabled(kExitButton, true);
  for (int control : {kPbfOption, kOsmOption, kSpeedcamCheckBox, kOsmBrowseButton, kExitButton,
                      kGoButton, kPbfBrowseButton}) {
    SCOPED_TRACE(control);
    ActClick(control);
    EXPECT_EQ(ControlsOf(TakeEvents()), std::vector<int>{control});
  }
}

TEST_F(WindowContract, ClickOnADisabledControlRaisesNothing) {
  ActClick(kGoButton);
  SetEnabled(kOsmOption, false);
  ActClick(kOsmOption);
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_EQ(GetState(kOsmOption), 0);
}

TEST_F(WindowContract, OptionButtonsExcludeEachOther) {
  ActClick(kOsmOption);
  EXPECT_EQ(GetState(kOsmOption), 1);
  EXPECT_EQ(GetState(kPbfOption), 0);
  ActClick(kPbfOption);
  EXPECT_EQ(GetState(kPbfOption), 1);
  EXPECT_EQ(GetState(kOsmOption), 0);
  // Clearing one from the program clears only that one.
  SetState(kPbfOption, 0);
  EXPECT_EQ(GetState(kPbfOption), 0);
  EXPECT_EQ(GetState(kOsmOption), 0);
  SetState(kOsmOption, 1);
  EXPECT_EQ(GetState(kOsmOption), 1);
}

TEST_F(WindowContract, CheckBoxTogglesOnEachClick) {
  ActClick(kSpeedcamCheckBox);
  EXPECT_EQ(GetState(kSpeedcamCheckBox), 0);
  ActClick(kSpeedcamCheckBox);
  EXPECT_EQ(GetState(kSpeedcamCheckBox), 1);
}

TEST_F(WindowContract, EachKeystrokeRaisesOneEvent) {
  for (int control : {kOsmPathField, kDeviceIpField, kAreaCodeField, kExtractCombo}) {
    SCOPED_TRACE(control);
    ActFocus(control);
    TakeEvents();
    ActType(control,
            "a\xC3\x9F"
            "1");
    EXPECT_EQ(ControlsOf(TakeEvents()), (std::vector<int>{control, control, control}));
    EXPECT_EQ(GetText(control),
              "a\xC3\x9F"
              "1");
    EXPECT_EQ(CaretPosition(control), 3);
  }
}

TEST_F(WindowContract, FocusChangesOfIpAndAreaCodeRaiseEventsLosingFirst) {
  ActFocus(kDeviceIpField);
  EXPECT_EQ(ControlsOf(TakeEvents()), std::vector<int>{kDeviceIpField});
  ActFocus(kAreaCodeField);
  EXPECT_EQ(ControlsOf(TakeEvents()), (std::vector<int>{kDeviceIpField, kAreaCodeField}));
  ActFocus(kOsmPathField);
  EXPECT_EQ(ControlsOf(TakeEvents()), std::vector<int>{kAreaCodeField});
}

TEST_F(WindowContract, ChoosingAComboItemRaisesOneEventAndSetsTheText) {
  AddItem(kExtractCombo, "https://example.org/a.osm.pbf");
  AddItem(kExtractCombo, "");
  AddItem(kExtractCombo, "https://example.org/c.osm.pbf");
  EXPECT_EQ(GetText(kExtractCombo), "");  // adding items leaves the edit text alone
  EXPECT_EQ(ItemCount(kExtractCombo), 3);
  EXPECT_EQ(ItemText(kExtractCombo, 1), "");
  ActChooseItem(kExtractCombo, 0);
  TakeEvents();
  ActChooseItem(kExtractCombo, 2);
  std::vector<int> numbers = ControlsOf(TakeEvents());
  ASSERT_FALSE(numbers.empty());
  EXPECT_TRUE(
      std::all_of(numbers.begin(), numbers.end(), [](int n) { return n == kExtractCombo; }));
  EXPECT_EQ(GetText(kExtractCombo), "https://example.org/c.osm.pbf");
}

TEST_F(WindowContract, ReturnInTheComboNeverAddsTheTypedText) {
  ActType(kExtractCombo, "typed");
  ActPressReturn(kExtractCombo);
  EXPECT_EQ(ItemCount(kExtractCombo), 0);
  EXPECT_EQ(GetText(kExtractCombo), "typed");
}

TEST_F(WindowContract, CloseRequestIsAnEventAndTheWindowStays) {
  ActRequestClose(kMainWindow);
  std::vector<WindowEvent> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::Close);
  EXPECT_TRUE(IsWindowOpen(kMainWindow));
}

TEST_F(WindowContract, CaretGoesToTheEnd) {
  SetText(kAreaCodeField,
          "D\xC3\x84"
          "CH");
  MoveCaretToEnd(kAreaCodeField);
  EXPECT_EQ(CaretPosition(kAreaCodeField), 4);
}

TEST_F(WindowContract, ProgressKeepsValuesBeyondIntAndOutsideTheRange) {
  SetProgressBounds(kProgressBar, 0, 6'000'000'000);
  SetProgressPosition(kProgressBar, 7'000'000'000);
  EXPECT_EQ(GetProgress(kProgressBar), (ProgressState{0, 6'000'000'000, 7'000'000'000}));
  SetProgressMaximum(kProgressBar, 10);
  EXPECT_EQ(GetProgress(kProgressBar).maximum, 10);
  EXPECT_EQ(GetProgress(kProgressBar).minimum, 0);
}

}  // namespace

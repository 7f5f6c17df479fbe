// The handlers of the main window: the two input filters as a user types, the file dialogs,
// the extract box, the Exit button, a close request, and the changed-IP rule in every handler
// that applies it.
#include <vector>

#include "platform/files.h"
#include "platform/utf8.h"
#include "shell_fixture.h"

namespace {

using EventsTest = ShellTest;

enum class Input { Type, Paste, Clear, Focus };

void Enter(int control, Input input, std::string_view text) {
  switch (input) {
    case Input::Type:
      UserType(control, text);  // one keystroke at a time, each handled before the next
      break;
    case Input::Paste:
      UserPaste(control, text);
      break;
    case Input::Clear:
      UserClearText(control);
      break;
    case Input::Focus:
      UserFocus(control);
      break;
  }
}

void ExpectCaretAtEnd(int control) {
  EXPECT_EQ(CaretPosition(control), static_cast<int>(Utf8Length(GetText(control))));
}

// ---- device IP ----

struct IpCase {
  const char* name;
  std::string before;
  Input input;
  std::string entered;
  std::string after;
};

const IpCase kIpCases[] = {
    {"digits_and_dots_stay", "", Input::Type, "192.168.1.34", "192.168.1.34"},
    {"letter_at_the_end_disappears", "192.168.1.3", Input::Type, "a", "192.168.1.3"},
    {"letter_typed_midway_disappears", "", Input::Type, "10.0x.1", "10.0.1"},
    {"comma_at_the_end_disappears", "10.0.0", Input::Type, ",", "10.0.0"},
    {"comma_inside_takes_the_last_character", "", Input::Paste, "192,168.1.34", "192,168.1.3"},
    {"letter_inside_stays", "", Input::Paste, "10.a.0.1", "10.a.0.1"},
    {"paragraph_sign_disappears", "10.0.0.1", Input::Type, "§", "10.0.0.1"},
    {"sharp_s_disappears", "10.0.0.1", Input::Type, "ß", "10.0.0.1"},
    {"umlaut_disappears_whole", "10.0.0.", Input::Type, "ä", "10.0.0."},
    {"only_one_character_per_edit", "", Input::Paste, "1,2,3x", "1,2,3"},
    {"empty_stays_empty", "", Input::Focus, "", ""},
    {"cleared_stays_empty", "10.0.0.1", Input::Clear, "", ""},
};

struct IpFilter : EventsTest, testing::WithParamInterface<IpCase> {};

TEST_P(IpFilter, RemovesAtMostTheLastCharacter) {
  const IpCase& c = GetParam();
  SetText(kDeviceIpField, c.before);
  LoadedIp = "unrelated";  // editing the IP alone never applies the changed-IP rule
  EXPECT_EQ(ExitCodeOf([&] { Enter(kDeviceIpField, c.input, c.entered); }), std::nullopt);
  EXPECT_EQ(GetText(kDeviceIpField), c.after);
  ExpectCaretAtEnd(kDeviceIpField);
  EXPECT_TRUE(ShownMessages().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, IpFilter, testing::ValuesIn(kIpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- area code ----

struct AreaCase {
  const char* name;
  Input input;
  std::string entered;
  std::string after;
  bool reserved;
};

const AreaCase kAreaCases[] = {
    {"dach_is_reserved", Input::Type, "dach", "DACH", true},
    {"dach2_is_free", Input::Type, "dach2", "DACH2", false},
    {"user_prefix_is_reserved", Input::Type, "user7", "USER7", true},
    {"usa_is_free", Input::Type, "usa", "USA", false},
    {"gpx_is_reserved", Input::Type, "gpx", "GPX", true},
    {"single_letter_code_is_reserved", Input::Type, "b", "B", true},
    {"use_is_free", Input::Type, "use", "USE", false},
    {"eight_pasted_characters_cut_to_five", Input::Paste, "abcdefgh", "ABCDE", false},
    {"cut_after_trimming_blanks", Input::Paste, "   abcdefgh  ", "ABCDE", false},
    {"short_code_keeps_its_blanks", Input::Paste, " ab ", " AB ", false},
    {"cut_counts_characters_not_bytes", Input::Paste, "äöüéàç", "ÄÖÜÉÀ", false},
    {"dot_removed", Input::Type, "a.b", "AB", false},
    {"sharp_s_removed", Input::Type, "ßa", "A", false},
    {"umlaut_upper_cased", Input::Type, "ä", "Ä", false},
    {"one_character_removed_per_edit", Input::Paste, "a§b", "A§", false},
    {"empty_is_free", Input::Focus, "", "", false},
    // The area file gets the code without blanks around it: a blank does not free a code.
    {"leading_blank_still_reserved", Input::Type, " dach", " DACH", true},
    {"trailing_blank_still_reserved", Input::Type, "dach ", "DACH ", true},
};

struct AreaCodeFilter : EventsTest, testing::WithParamInterface<AreaCase> {};

TEST_P(AreaCodeFilter, UpperCasesCutsAndMarksReservedCodes) {
  const AreaCase& c = GetParam();
  // The opposite of the expected states, so that the filter must set each of them.
  SetEnabled(kGoButton, c.reserved);
  SetEnabled(kExitButton, c.reserved);
  SetTextColour(kAreaCodeField, c.reserved ? kBlack : kRed);
  Enter(kAreaCodeField, c.input, c.entered);
  EXPECT_EQ(GetText(kAreaCodeField), c.after);
  EXPECT_EQ(GetTextColour(kAreaCodeField), c.reserved ? kRed : kBlack);
  EXPECT_EQ(IsEnabled(kGoButton), !c.reserved);
  EXPECT_EQ(IsEnabled(kExitButton), !c.reserved);
  ExpectCaretAtEnd(kAreaCodeField);
}

INSTANTIATE_TEST_SUITE_P(Cases, AreaCodeFilter, testing::ValuesIn(kAreaCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, DigitAfterReservedCodeFreesGoAndExit) {
  UserType(kAreaCodeField, "dach");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kRed);
  EXPECT_FALSE(IsEnabled(kGoButton));
  EXPECT_FALSE(IsEnabled(kExitButton));
  UserType(kAreaCodeField, "2");
  EXPECT_EQ(GetText(kAreaCodeField), "DACH2");
  EXPECT_EQ(GetTextColour(kAreaCodeField), kBlack);
  EXPECT_TRUE(IsEnabled(kGoButton));
  EXPECT_TRUE(IsEnabled(kExitButton));
}

// ---- file dialogs and the extract box ----

struct DialogCase {
  const char* name;
  int button;
  std::string answer;  // empty: cancelled
  std::string extract_before;
  std::string filter;
  std::string osm_path_after;
  std::string extract_after;
  int option_selected;  // 1 or 2
  bool go_enabled;
};

const DialogCase kDialogCases[] = {
    {"osm_chosen", kOsmBrowseButton, "/home/u/town.osm", "https://x.test/a.pbf",
     "OSM-Files (*.osm)|*.osm", "/home/u/town.osm", "https://x.test/a.pbf", 2, true},
    {"osm_cancelled_disables_go", kOsmBrowseButton, "", "https://x.test/a.pbf",
     "OSM-Files (*.osm)|*.osm", "/old.osm", "https://x.test/a.pbf", 1, false},
    {"pbf_chosen", kPbfBrowseButton, "/home/u/land.pbf", "", "PBF-Files (*.pbf)|*.pbf", "/old.osm",
     "/home/u/land.pbf", 1, true},
    {"pbf_cancelled_with_empty_box_disables_go", kPbfBrowseButton, "", "",
     "PBF-Files (*.pbf)|*.pbf", "/old.osm", "", 1, false},
    {"pbf_cancelled_with_text_keeps_go", kPbfBrowseButton, "", "https://x.test/a.pbf",
     "PBF-Files (*.pbf)|*.pbf", "/old.osm", "https://x.test/a.pbf", 1, true},
};

struct FileDialogs : EventsTest, testing::WithParamInterface<DialogCase> {};

TEST_P(FileDialogs, ChoiceSetsSourceAndGo) {
  const DialogCase& c = GetParam();
  SetText(kOsmPathField, "/old.osm");
  SetText(kExtractCombo, c.extract_before);
  SetState(kPbfOption, 1);
  SetEnabled(kGoButton, true);
  QueueFileDialogAnswer(c.answer);

  UserClick(c.button);

  ASSERT_EQ(ShownFileDialogs().size(), 1u);
  EXPECT_EQ(ShownFileDialogs()[0].title, "Select File");
  EXPECT_EQ(ShownFileDialogs()[0].default_name, "");
  EXPECT_EQ(ShownFileDialogs()[0].filter, c.filter);
  EXPECT_EQ(GetText(kOsmPathField), c.osm_path_after);
  EXPECT_EQ(GetText(kExtractCombo), c.extract_after);
  EXPECT_EQ(GetState(kPbfOption), c.option_selected == 1 ? 1 : 0);
  EXPECT_EQ(GetState(kOsmOption), c.option_selected == 2 ? 1 : 0);
  EXPECT_EQ(IsEnabled(kGoButton), c.go_enabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDialogs, testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, ExtractBoxEnablesGoButNeverDisablesIt) {
  AddItem(kExtractCombo, "https://x.test/a.pbf");
  UserChooseItem(kExtractCombo, 0);
  EXPECT_TRUE(IsEnabled(kGoButton));
  UserClearText(kExtractCombo);
  EXPECT_TRUE(IsEnabled(kGoButton));
  SetEnabled(kGoButton, false);
  UserType(kExtractCombo, " ");
  EXPECT_TRUE(IsEnabled(kGoButton));
}

TEST_F(EventsTest, OptionClickChangesOnlyTheSelection) {
  UserClick(kOsmOption);
  EXPECT_EQ(GetState(kOsmOption), 1);
  EXPECT_EQ(GetState(kPbfOption), 0);
  EXPECT_FALSE(IsEnabled(kGoButton));
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_FALSE(FileExists(scratch / kSettingsFile));
}

// ---- ending the tool ----

TEST_F(EventsTest, CloseRequestIsIgnored) {
  EXPECT_EQ(ExitCodeOf([] { UserRequestClose(kMainWindow); }), std::nullopt);
  EXPECT_TRUE(IsWindowOpen(kMainWindow));
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_FALSE(FileExists(scratch / kSettingsFile));
}

TEST_F(EventsTest, ExitWithChangedIpSavesItWithoutMessage) {
  RestoreSettings({"https://x.test/a.pbf", "/home/u/town.osm", "192.168.1.34", "DACH2"});
  WriteFileBytes(scratch / "dach.html", "<html/>");
  UserClearText(kDeviceIpField);
  UserType(kDeviceIpField, "10.0.0.7");

  EXPECT_EQ(ExitCodeOf([] { UserClick(kExitButton); }), 0);

  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_EQ(SettingsBytes(), "https://x.test/a.pbf\r\n/home/u/town.osm\r\n10.0.0.7\r\nDACH2\r\n");
  EXPECT_FALSE(IsWindowOpen(kMainWindow));
  EXPECT_FALSE(FileExists(scratch / "dach.html"));
}

struct ChangedIpCase {
  const char* name;
  int control;
};

const ChangedIpCase kChangedIpCases[] = {
    {"pbf_option", kPbfOption},       {"osm_option", kOsmOption},
    {"osm_dialog", kOsmBrowseButton}, {"pbf_dialog", kPbfBrowseButton},
    {"extract_box", kExtractCombo},   {"go", kGoButton},
};

struct ChangedIp : EventsTest, testing::WithParamInterface<ChangedIpCase> {};

TEST_P(ChangedIp, ShowsMessageSavesAndEnds) {
  const int control = GetParam().control;
  RestoreSettings({"https://x.test/a.pbf", "/home/u/town.osm", "192.168.1.34", "DACH2"});
  SetEnabled(kGoButton, true);
  SetText(kNodesValue, "1,234");
  QueueFileDialogAnswer("/home/u/other.osm");
  UserType(kDeviceIpField, "5");

  const auto exit_code = ExitCodeOf([&] {
    if (control == kExtractCombo) {
      UserType(kExtractCombo, "x");
    } else {
      UserClick(control);
    }
  });

  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].caption, "");
  EXPECT_EQ(ShownMessages()[0].text, "IP was changed, please restart the tool");
  EXPECT_EQ(ShownMessages()[0].buttons, MessageButtons::Ok);
  EXPECT_TRUE(ShownFileDialogs().empty());
  EXPECT_EQ(GetText(kNodesValue), "1,234");  // no job step ran
  const std::string extract =
      control == kExtractCombo ? "https://x.test/a.pbfx" : "https://x.test/a.pbf";
  EXPECT_EQ(SettingsBytes(), extract + "\r\n/home/u/town.osm\r\n192.168.1.345\r\nDACH2\r\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, ChangedIp, testing::ValuesIn(kChangedIpCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

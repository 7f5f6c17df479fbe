// What each user action on the main window does: the file dialogs, the Exit button, Go, and the
// two input filters that police the device IP and the area code while they are typed.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/utf8.h"
#include "platform/window.h"
#include "shell/shell.h"

namespace {

constexpr char kDialogTitle[] = "Select File";
constexpr char kPbfFilter[] = "PBF-Files (*.pbf)|*.pbf";
constexpr char kOsmFilter[] = "OSM-Files (*.osm)|*.osm";

// The only characters an IP may end with.
constexpr std::string_view kIpLastCharacters = "0123456789.";
// Refused anywhere; the area code refuses "." as well, which the IP needs.
constexpr std::string_view kIpRefused = "!§$%&/()=?,;:\\+~*'ß}][{<>@";
constexpr std::string_view kAreaCodeRefused = "!§$%&/()=?.,;:\\+~*'ß}][{<>@";

// Codes the device keeps for its own areas, and the prefix of its user areas.
constexpr std::array<std::string_view, 10> kReservedAreaCodes = {"B",   "DACH", "E",   "F", "GB",
                                                                 "GPX", "I",    "IRL", "L", "NL"};
constexpr std::string_view kReservedAreaPrefix = "USER";
constexpr std::size_t kAreaCodeMaxLength = 5;  // characters

std::string_view WithoutLastCharacter(std::string_view text) {
  const std::size_t length = Utf8Length(text);
  return length == 0 ? text : Utf8Prefix(text, length - 1);
}

std::string_view LastCharacter(std::string_view text) {
  return text.substr(WithoutLastCharacter(text).size());
}

// Whether any character (code point) of `characters` occurs in `text`.
bool ContainsAnyOf(std::string_view text, std::string_view characters) {
  for (std::size_t at = 0; at < characters.size();) {
    const std::size_t next = Utf8NextOffset(characters, at);
    if (text.find(characters.substr(at, next - at)) != std::string_view::npos) return true;
    at = next;
  }
  return false;
}

bool IsReservedAreaCode(std::string_view code) {
  return std::ranges::find(kReservedAreaCodes, code) != kReservedAreaCodes.end() ||
         Utf8Prefix(code, kReservedAreaPrefix.size()) == kReservedAreaPrefix;
}

// Removes the last character after an edit that left a refused character anywhere or a
// character other than a digit or "." at the end. At most one character goes per edit, so a
// letter pasted into the middle stays.
void FilterDeviceIp() {
  const std::string ip = GetText(kDeviceIpField);
  const std::string_view last = LastCharacter(ip);
  const bool allowed_end =
      last.size() == 1 && kIpLastCharacters.find(last[0]) != std::string_view::npos;
  if (!allowed_end || ContainsAnyOf(ip, kIpRefused)) {
    SetText(kDeviceIpField, WithoutLastCharacter(ip));
  }
  MoveCaretToEnd(kDeviceIpField);
}

// Cuts the code to 5 characters, upper-cases it one character for one ("ß" stays and is then
// removed as refused), removes the last character when a refused one is in it, and shows a
// reserved code in red with Go and Exit disabled until it is changed.
void FilterAreaCode() {
  const std::string typed = GetText(kAreaCodeField);
  const std::string_view trimmed = TrimBlanks(typed);
  if (Utf8Length(trimmed) > kAreaCodeMaxLength) {
    SetText(kAreaCodeField, Utf8Prefix(trimmed, kAreaCodeMaxLength));
  }
  const std::string code = Utf8ToUpperSimple(GetText(kAreaCodeField));
  SetText(kAreaCodeField, code);
  if (ContainsAnyOf(code, kAreaCodeRefused)) SetText(kAreaCodeField, WithoutLastCharacter(code));
  // The area file gets the code without the blanks around it, so " DACH" is DACH as well.
  const bool reserved = IsReservedAreaCode(TrimBlanks(code));
  SetTextColour(kAreaCodeField, reserved ? kRed : kBlack);
  SetEnabled(kGoButton, !reserved);
  SetEnabled(kExitButton, !reserved);
  MoveCaretToEnd(kAreaCodeField);
}

void ChooseOsmFile() {
  CheckIpUnchanged();
  const std::string path = OpenFileDialog(kDialogTitle, "", kOsmFilter);
  if (path.empty()) {
    SetEnabled(kGoButton, false);
    return;
  }
  SetText(kOsmPathField, path);
  SetState(kPbfOption, 0);
  SetState(kOsmOption, 1);
  SetEnabled(kGoButton, true);
}

void ChoosePbfFile() {
  CheckIpUnchanged();
  const std::string path = OpenFileDialog(kDialogTitle, "", kPbfFilter);
  if (path.empty()) {
    if (GetText(kExtractCombo).empty()) SetEnabled(kGoButton, false);
    return;
  }
  SetText(kExtractCombo, path);
  SetState(kPbfOption, 1);
  SetState(kOsmOption, 0);
  SetEnabled(kGoButton, true);
}

void ExtractChanged() {
  CheckIpUnchanged();
  if (!GetText(kExtractCombo).empty()) SetEnabled(kGoButton, true);
}

void ExitPressed() {
  SaveSettings();
  CloseWindow(kMainWindow);
  DeleteFile(kServerPageFile);
  ExitTool();
}

}  // namespace

void HandleEvent(const WindowEvent& event) {
  if (event.kind != EventKind::Control) return;  // the window stays open
  switch (event.control) {
    case kPbfOption:
    case kOsmOption:
      CheckIpUnchanged();  // the selection has changed by itself
      break;
    case kOsmBrowseButton:
      ChooseOsmFile();
      break;
    case kPbfBrowseButton:
      ChoosePbfFile();
      break;
    case kExtractCombo:
      ExtractChanged();
      break;
    case kExitButton:
      ExitPressed();
      break;
    case kGoButton:
      RunJobUnderLock();
      break;
    case kDeviceIpField:
      FilterDeviceIp();
      break;
    case kAreaCodeField:
      FilterAreaCode();
      break;
    default:
      break;
  }
}

// The layout of the main window and of the device-test notice, and the control operations
// that several steps of a job share.
#include <iterator>

#include "platform/window.h"
#include "shell/shell.h"

namespace {

using K = ControlKind;

// Creation order: 0 to 17, 19, 20, 21, 22, 24, 23, 25, 26, 27 (number 18 is not used).
constexpr ControlSpec kMainControls[] = {
    {kProgressBar, K::ProgressBar, 110, 60, 390, 20, "", true, 0},
    {kPbfOption, K::OptionButton, 20, 20, 80, 20, "PBF File", true, 1},
    {kOsmOption, K::OptionButton, 20, 110, 80, 20, "OSM File", true, 0},
    {kOsmPathField, K::TextField, 110, 110, 350, 20, "", true, 0},
    {kOsmBrowseButton, K::PushButton, 470, 110, 30, 20, "...", true, 0},
    {kSizeCaption, K::Label, 110, 85, 90, 20, "Filesize (MB) :", true, 0},
    {kSizeValue, K::Label, 185, 85, 90, 20, "", true, 0},
    {kLoadedCaption, K::Label, 290, 85, 110, 20, "Data loaded (MB) :", true, 0},
    {kLoadedValue, K::Label, 390, 85, 100, 20, "", true, 0},
    {kNodesCaption, K::RightLabel, 30, 180, 130, 20, "Nodes read :", true, 0},
    {kEndpointsCaption, K::RightLabel, 30, 210, 130, 20, "Way endpoints read :", true, 0},
    {kInfoPointsCaption, K::RightLabel, 30, 240, 130, 20, "Info points save :", true, 0},
    {kNodesValue, K::Label, 170, 180, 80, 20, "", true, 0},
    {kEndpointsValue, K::Label, 170, 210, 80, 20, "", true, 0},
    {kInfoPointsValue, K::Label, 170, 240, 80, 20, "", true, 0},
    {kExitButton, K::PushButton, 20, 280, 230, 40, "Exit", false, 0},
    {kSpeedcamCheckBox, K::CheckBox, 110, 140, 140, 20, "Import speedcams", true, 1},
    {kGoButton, K::PushButton, 290, 280, 210, 40, "Go", false, 0},
    {kExtractCombo, K::ComboBox, 110, 20, 350, 20, "", true, 0},
    {kPbfBrowseButton, K::PushButton, 470, 20, 30, 20, "...", true, 0},
    {kStatusLine, K::Label, 280, 240, 210, 20, "", true, 0},
    {kDeviceIpCaption, K::Label, 275, 192, 155, 20, "GlideWarden Device IP", true, 0},
    {kDeviceIpField, K::TextField, 280, 208, 120, 20, "", true, 0, true},
    {kDeviceIpHint, K::Label, 410, 210, 100, 20, "e.g. : 192.168.1.34", true, 0},
    {kAreaCodeCaption, K::Label, 275, 143, 150, 20, "Glidewarden Area code", true, 0},
    {kAreaCodeField, K::TextField, 280, 159, 120, 20, "", true, 0, true},
    {kAreaCodeHint, K::Label, 410, 161, 100, 20, "e.g. : DACH2", true, 0},
};

// The device-test notice (window 1) holds a single label and nothing the user can press.
constexpr ControlSpec kFtpTestControls[] = {
    {kFtpTestLabel, K::Label, 20, 12, 200, 20, "FTP is being tested, please wait ...", true, 0},
};

}  // namespace

// The main window is 520 by 340, and its controls are created in the order of kMainControls.
const WindowSpec kMainWindowSpec = {kMainWindow, "OSM2GlideWarden Version 1.9", 520, 340,
                                    kMainControls};
// The device-test notice has an empty title and is 210 by 40.
const WindowSpec kFtpTestWindowSpec = {kFtpTestWindow, "", 210, 40, kFtpTestControls};

void OpenMainWindow() {
  OpenWindow(kMainWindowSpec);
}
void OpenFtpTestWindow() {
  OpenWindow(kFtpTestWindowSpec);
}

// WindowPacer calls this with 0 and the step's total at each of its updates, so the bar's scale
// follows whichever step is running.
void SetProgressRange(std::int64_t minimum, std::int64_t maximum) {
  SetProgressBounds(kProgressBar, minimum, maximum);
}

// Writes the caption of control 15 first, then enables or disables every control in
// kJobLockedControls. With locked true, those controls are disabled while a job runs. StopJob
// calls this with "Exit" and false to give them back. The Exit button's own enabled state is left
// as it was; FinishJob enables it separately.
void SetJobLock(std::string_view caption, bool locked) {
  SetText(kExitButton, caption);
  for (int control : kJobLockedControls) SetEnabled(control, !locked);
}

// EnterPhase passes each phase's text here, so the status line shows where the job stands.
void SetStatus(std::string_view text) {
  SetText(kStatusLine, text);
}

// Shows "0" in the info-point, endpoint and node counters before a job's steps write their own
// counts through ShowProgress.
void ResetCounters() {
  for (int counter : {kInfoPointsValue, kEndpointsValue, kNodesValue}) SetText(counter, "0");
}

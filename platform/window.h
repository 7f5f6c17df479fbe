// The window layer: two windows of numbered controls, user events, message boxes and the
// open-file dialog. Two back ends implement it, picked at link time: window_qt.cpp (Qt 6
// Widgets) and window_headless.cpp (an in-memory twin for tests and the batch front end).
// Callers address every control by its number; numbers are unique across both windows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

enum class ControlKind {
  Label,
  RightLabel,  // a label whose text is right-aligned
  TextField,   // one line of editable text
  PushButton,
  OptionButton,  // option buttons of one window form one exclusive group
  CheckBox,
  ComboBox,  // editable combo box with a drop-down list
  ProgressBar,
};

struct ControlSpec {
  int number;
  ControlKind kind;
  int x, y, width, height;  // in pixels of the window's client area
  std::string_view text;    // initial text
  bool enabled;
  int state;                   // option button or check box: 1 selected or ticked, 0 not
  bool reports_focus = false;  // text field: gaining and losing the focus raise events
};

struct WindowSpec {
  int number;  // 0 the main window, 1 the device-test notice
  std::string_view title;
  int width, height;                      // client size in pixels
  std::span<const ControlSpec> controls;  // in creation order
};

enum class EventKind {
  Control,  // a user action on a control: click, edit, choice, focus gained or lost
  Close,    // the user asked to close a window; the window stays open
};

struct WindowEvent {
  EventKind kind = EventKind::Control;
  int window = 0;
  int control = 0;
};

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ProgressState {
  std::int64_t minimum = 0, maximum = 0, position = 0;
  friend bool operator==(const ProgressState&, const ProgressState&) = default;
};

enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// Starts the toolkit (once per process). Numbers are always written and read with "." in the
// core, whatever the user's locale: the Qt back end restores LC_NUMERIC to "C" after start.
void InitWindowing(int& argc, char** argv);
void ShutdownWindowing();

// Builds a window with its controls in the given order and shows it centred on the screen.
void OpenWindow(const WindowSpec& layout);
void CloseWindow(int window);
bool IsWindowOpen(int window);

// Changes made here never raise events; only user actions do.
void SetText(int control, std::string_view text);  // combo box: its edit text
std::string GetText(int control);
void SetEnabled(int control, bool enabled);
bool IsEnabled(int control);
void SetState(int control, int state);  // selecting an option button clears the other
int GetState(int control);
void AddItem(int control, std::string_view item);  // appends; the edit text stays as it is
int ItemCount(int control);
std::string ItemText(int control, int index);
void SetProgressPosition(int control, std::int64_t position);
void SetProgressMaximum(int control, std::int64_t maximum);
void SetProgressBounds(int control, std::int64_t minimum, std::int64_t maximum);
ProgressState GetProgress(int control);
void SetTextColour(int control, Rgb colour);
Rgb GetTextColour(int control);
void MoveCaretToEnd(int control);  // caret after the last character, nothing selected
int CaretPosition(int control);    // in characters from the start of the text

// Read-back of what was built, for checks of the layout.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
Geometry ControlGeometry(int control);  // within the window's client area
ControlKind KindOfControl(int control);
std::string WindowTitle(int window);
Geometry WindowClientGeometry(int window);  // x and y on the screen

// Lets the windows repaint while the GUI thread waits on the network: handles what the window
// system has pending except user input, which stays queued for PollEvent and WaitEvent. Call it
// on the GUI thread only (elsewhere it does nothing); the headless back end has nothing to paint.
void KeepWindowsPainted();

// Takes the next pending user event without waiting; false when there is none.
bool PollEvent(WindowEvent& event);
// Waits until the user acts and returns that event.
WindowEvent WaitEvent();

MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageButtons buttons);

// filter is "display text|pattern", e.g. "PBF-Files (*.pbf)|*.pbf". Returns the chosen file's
// full path, or an empty text when the user cancels. The working directory stays as it was.
std::string OpenFileDialog(std::string_view title, std::string_view default_name,
                           std::string_view filter);

// A front end's view of what the user is shown, for its record of a run: every text the
// program sets on a control, and every message box before it waits for the answer. One
// observer of each kind; nullptr removes it. The back ends report through the Note functions.
using ShownTextObserver = std::function<void(int control, std::string_view text)>;
using ShownMessageObserver = std::function<void(std::string_view caption, std::string_view text)>;
void SetShownTextObserver(ShownTextObserver observer);
void SetShownMessageObserver(ShownMessageObserver observer);
void NoteShownText(int control, std::string_view text);
void NoteShownMessage(std::string_view caption, std::string_view text);

// The window layer without a screen: a table of controls in memory that behaves as the Qt
// windows do, with user actions driven by tests or by the batch front end.
#include "platform/window_headless.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

#include "platform/utf8.h"

namespace {

struct HeadlessControl {
  int window = 0;
  ControlSpec layout{};
  std::string text;
  bool enabled = true;
  int state = 0;
  std::vector<std::string> items;
  ProgressState progress;
  Rgb colour;
  int caret = 0;  // in characters
};

struct HeadlessWindow {
  std::string title;
  Geometry client;
  bool open = false;
};

std::map<int, HeadlessControl> controls;
std::map<int, HeadlessWindow> windows;
std::deque<WindowEvent> pending_events;
std::deque<MessageAnswer> message_answers;
std::deque<std::string> file_dialog_answers;
std::vector<ShownMessage> shown_messages;
std::vector<ShownFileDialog> shown_file_dialogs;
std::vector<int> opened_windows;
std::function<void()> user_event_handler;
std::function<void()> poll_hook;
std::function<void()> idle_wait_handler;
int focused_control = 0;
std::vector<std::string> control_log;
// The texts given to each control and not yet returned by ControlTexts, the newest
// kShownTextLimit of each, so that a control nobody asks about cannot grow without end.
constexpr std::size_t kShownTextLimit = 1000;
std::map<int, std::deque<std::string>> shown_texts;
bool handler_running = false;
bool in_poll_hook = false;

void Log(std::string_view what, int control, std::string_view value = {}) {
  std::string entry(what);
  entry += ' ';
  entry += std::to_string(control);
  if (!value.empty()) {
    entry += ' ';
    entry += value;
  }
  control_log.push_back(std::move(entry));
}

HeadlessControl* Find(int number) {
  auto it = controls.find(number);
  return it == controls.end() ? nullptr : &it->second;
}

bool IsTextControl(const HeadlessControl& c) {
  return c.layout.kind == ControlKind::TextField || c.layout.kind == ControlKind::ComboBox;
}

// A control takes user input only while it and its window exist and it is enabled.
HeadlessControl* UsableControl(int number) {
  HeadlessControl* c = Find(number);
  if (c == nullptr || !c->enabled || !windows[c->window].open) return nullptr;
  return c;
}

void RaiseEvent(WindowEvent event) {
  pending_events.push_back(event);
  if (user_event_handler && !handler_running && !in_poll_hook) {
    handler_running = true;
    user_event_handler();
    handler_running = false;
  }
}

void RaiseControlEvent(const HeadlessControl& c) {
  RaiseEvent({EventKind::Control, c.window, c.layout.number});
}

void InsertAtCaret(HeadlessControl& c, std::string_view inserted) {
  std::size_t at = Utf8ByteOffset(c.text, c.caret);
  c.text.insert(at, inserted);
  c.caret += static_cast<int>(Utf8Length(inserted));
}

}  // namespace

void InitWindowing(int& /*argc*/, char** /*argv*/) {}
void ShutdownWindowing() {}

void OpenWindow(const WindowSpec& layout) {
  HeadlessWindow& w = windows[layout.number];
  w.title = std::string(layout.title);
  w.client = {0, 0, layout.width, layout.height};
  w.open = true;
  opened_windows.push_back(layout.number);
  for (const ControlSpec& cs : layout.controls) {
    HeadlessControl c;
    c.window = layout.number;
    c.layout = cs;
    c.text = std::string(cs.text);
    c.enabled = cs.enabled;
    c.state = cs.state;
    controls[cs.number] = c;
  }
}

void CloseWindow(int window) {
  windows[window].open = false;
  for (auto it = controls.begin(); it != controls.end();) {
    it = it->second.window == window ? controls.erase(it) : std::next(it);
  }
  if (focused_control != 0 && Find(focused_control) == nullptr) focused_control = 0;
}

bool IsWindowOpen(int window) {
  auto it = windows.find(window);
  return it != windows.end() && it->second.open;
}

void SetText(int control, std::string_view text) {
  if (HeadlessControl* c = Find(control)) {
    Log("text", control, text);
    std::deque<std::string>& texts = shown_texts[control];
    if (texts.size() == kShownTextLimit) texts.pop_front();
    texts.emplace_back(text);
    c->text = std::string(text);
    NoteShownText(control, text);
    // As a text field does when its whole text is replaced: the caret goes to the end.
    c->caret = static_cast<int>(Utf8Length(c->text));
  }
}

std::string GetText(int control) {
  HeadlessControl* c = Find(control);
  return c ? c->text : std::string();
}

void SetEnabled(int control, bool enabled) {
  if (HeadlessControl* c = Find(control)) {
    Log(enabled ? "enable" : "disable", control);
    c->enabled = enabled;
    if (!enabled && focused_control == control) focused_control = 0;
  }
}

bool IsEnabled(int control) {
  HeadlessControl* c = Find(control);
  return c != nullptr && c->enabled;
}

void SetState(int control, int state) {
  HeadlessControl* c = Find(control);
  if (c == nullptr) return;
  Log("state", control, std::to_string(state));
  c->state = state;
  if (c->layout.kind == ControlKind::OptionButton && state == 1) {
    for (auto& [number, other] : controls) {
      if (number != control && other.window == c->window &&
          other.layout.kind == ControlKind::OptionButton) {
        other.state = 0;
      }
    }
  }
}

int GetState(int control) {
  HeadlessControl* c = Find(control);
  return c ? c->state : 0;
}

void AddItem(int control, std::string_view item) {
  if (HeadlessControl* c = Find(control)) {
    Log("item", control, item);
    c->items.emplace_back(item);
  }
}

int ItemCount(int control) {
  HeadlessControl* c = Find(control);
  return c ? static_cast<int>(c->items.size()) : 0;
}

std::string ItemText(int control, int index) {
  HeadlessControl* c = Find(control);
  if (c == nullptr || index < 0 || index >= static_cast<int>(c->items.size())) return {};
  return c->items[static_cast<std::size_t>(index)];
}

void SetProgressPosition(int control, std::int64_t position) {
  if (HeadlessControl* c = Find(control)) {
    Log("position", control, std::to_string(position));
    c->progress.position = position;
  }
}

void SetProgressMaximum(int control, std::int64_t maximum) {
  if (HeadlessControl* c = Find(control)) {
    Log("maximum", control, std::to_string(maximum));
    c->progress.maximum = maximum;
  }
}

void SetProgressBounds(int control, std::int64_t minimum, std::int64_t maximum) {
  if (HeadlessControl* c = Find(control)) {
    Log("range", control, std::to_string(minimum) + ".." + std::to_string(maximum));
    c->progress.minimum = minimum;
    c->progress.maximum = maximum;
  }
}

ProgressState GetProgress(int control) {
  HeadlessControl* c = Find(control);
  return c ? c->progress : ProgressState{};
}

void SetTextColour(int control, Rgb colour) {
  if (HeadlessControl* c = Find(control)) {
    Log("colour", control,
        std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
            std::to_string(colour.blue));
    c->colour = colour;
  }
}

Rgb GetTextColour(int control) {
  HeadlessControl* c = Find(control);
  return c ? c->colour : Rgb{};
}

void MoveCaretToEnd(int control) {
  if (HeadlessControl* c = Find(control)) c->caret = static_cast<int>(Utf8Length(c->text));
}

int CaretPosition(int control) {
  HeadlessControl* c = Find(control);
  return c ? c->caret : 0;
}

Geometry ControlGeometry(int control) {
  HeadlessControl* c = Find(control);
  if (c == nullptr) return {};
  return {c->layout.x, c->layout.y, c->layout.width, c->layout.height};
}

ControlKind KindOfControl(int control) {
  HeadlessControl* c = Find(control);
  return c ? c->layout.kind : ControlKind::Label;
}

std::string WindowTitle(int window) {
  auto it = windows.find(window);
  return it == windows.end() ? std::string() : it->second.title;
}

Geometry WindowClientGeometry(int window) {
  auto it = windows.find(window);
  return it == windows.end() ? Geometry{} : it->second.client;
}

void KeepWindowsPainted() {}

bool PollEvent(WindowEvent& event) {
  if (poll_hook && !in_poll_hook) {
    in_poll_hook = true;
    poll_hook();
    in_poll_hook = false;
  }
  if (pending_events.empty()) return false;
  event = pending_events.front();
  pending_events.pop_front();
  return true;
}

WindowEvent WaitEvent() {
  WindowEvent event;
  while (!PollEvent(event)) {
    if (idle_wait_handler) {
      idle_wait_handler();
    } else {
      std::fputs("headless window: waiting for a user event that can never come\n", stderr);
      std::exit(1);
    }
  }
  return event;
}

MessageAnswer ShowMessage(std::string_view caption, std::string_view text, MessageButtons buttons) {
  shown_messages.push_back({std::string(caption), std::string(text), buttons});
  NoteShownMessage(caption, text);
  MessageAnswer answer = buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
  if (!message_answers.empty()) {
    answer = message_answers.front();
    message_answers.pop_front();
  }
  return answer;
}

std::string OpenFileDialog(std::string_view title, std::string_view default_name,
                           std::string_view filter) {
  shown_file_dialogs.push_back(
      {std::string(title), std::string(default_name), std::string(filter)});
  if (file_dialog_answers.empty()) return {};
  std::string path = std::move(file_dialog_answers.front());
  file_dialog_answers.pop_front();
  return path;
}

// ---- user actions ----

void UserType(int control, std::string_view text) {
  UserFocus(control);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = Utf8NextOffset(text, at);
    HeadlessControl* c = UsableControl(control);
    if (c == nullptr || !IsTextControl(*c)) return;
    InsertAtCaret(*c, text.substr(at, next - at));
    RaiseControlEvent(*c);
    at = next;
  }
}

void UserPaste(int control, std::string_view text) {
  UserFocus(control);
  HeadlessControl* c = UsableControl(control);
  if (c == nullptr || !IsTextControl(*c) || text.empty()) return;
  InsertAtCaret(*c, text);
  RaiseControlEvent(*c);
}

void UserClearText(int control) {
  UserFocus(control);
  HeadlessControl* c = UsableControl(control);
  if (c == nullptr || !IsTextControl(*c) || c->text.empty()) return;
  c->text.clear();
  c->caret = 0;
  RaiseControlEvent(*c);
}

void UserClick(int control) {
  HeadlessControl* c = UsableControl(control);
  if (c == nullptr) return;
  if (c->layout.kind == ControlKind::OptionButton) {
    SetState(control, 1);
  } else if (c->layout.kind == ControlKind::CheckBox) {
    c->state = c->state == 1 ? 0 : 1;
  } else if (c->layout.kind != ControlKind::PushButton) {
    return;
  }
  RaiseControlEvent(*c);
}

static bool ReportsFocus(const HeadlessControl& c) {
  return c.layout.reports_focus;
}

void UserFocus(int control) {
  HeadlessControl* gaining = UsableControl(control);
  if (gaining == nullptr || control == focused_control) return;
  HeadlessControl* losing = Find(focused_control);
  focused_control = control;
  if (losing != nullptr && ReportsFocus(*losing)) RaiseControlEvent(*losing);
  gaining = Find(control);  // the handler of the losing event may have changed the table
  if (gaining != nullptr && ReportsFocus(*gaining)) RaiseControlEvent(*gaining);
}

void UserChooseItem(int control, int index) {
  HeadlessControl* c = UsableControl(control);
  if (c == nullptr || c->layout.kind != ControlKind::ComboBox) return;
  if (index < 0 || index >= static_cast<int>(c->items.size())) return;
  c->text = c->items[static_cast<std::size_t>(index)];
  c->caret = static_cast<int>(Utf8Length(c->text));
  RaiseControlEvent(*c);
}

void UserRequestClose(int window) {
  if (IsWindowOpen(window)) RaiseEvent({EventKind::Close, window, 0});
}

void SetUserEventHandler(std::function<void()> handle_pending_events) {
  user_event_handler = std::move(handle_pending_events);
}

void SetPollHook(std::function<void()> hook) {
  poll_hook = std::move(hook);
}

void QueueMessageAnswer(MessageAnswer answer) {
  message_answers.push_back(answer);
}
void QueueFileDialogAnswer(std::string path) {
  file_dialog_answers.push_back(std::move(path));
}

const std::vector<ShownMessage>& ShownMessages() {
  return shown_messages;
}
const std::vector<ShownFileDialog>& ShownFileDialogs() {
  return shown_file_dialogs;
}
const std::vector<int>& OpenedWindows() {
  return opened_windows;
}
int FocusedControl() {
  return focused_control;
}

const std::vector<std::string>& ControlLog() {
  return control_log;
}
void ClearControlLog() {
  control_log.clear();
  shown_texts.clear();
}

std::vector<std::string> ControlTexts(int control) {
  std::vector<std::string> texts;
  const auto found = shown_texts.find(control);
  if (found == shown_texts.end()) return texts;
  texts.assign(std::make_move_iterator(found->second.begin()),
               std::make_move_iterator(found->second.end()));
  shown_texts.erase(found);
  return texts;
}

void SetIdleWaitHandler(std::function<void()> handler) {
  idle_wait_handler = std::move(handler);
}

void ResetHeadless() {
  controls.clear();
  windows.clear();
  pending_events.clear();
  message_answers.clear();
  file_dialog_answers.clear();
  shown_messages.clear();
  shown_file_dialogs.clear();
  opened_windows.clear();
  control_log.clear();
  shown_texts.clear();
  user_event_handler = nullptr;
  poll_hook = nullptr;
  idle_wait_handler = nullptr;
  focused_control = 0;
  handler_running = false;
  in_poll_hook = false;
}

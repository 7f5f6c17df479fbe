// The headless back end's own operations: acting as the user, scripting the answers of
// message boxes and file dialogs, and reading back what the program showed. Tests and the
// batch front end use them; the Qt back end has no counterpart.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

// User actions. Each raises the events a person's action raises, on enabled controls only.
// When an event handler is set (SetUserEventHandler), every event is handed to it before the
// action returns, so one keystroke is handled before the next one is typed.
// Typing, pasting and clearing first move the focus into the field, as a click into it does.
void UserType(int control, std::string_view text);   // one keystroke per character, at the caret
void UserPaste(int control, std::string_view text);  // inserts at the caret, one event
void UserClearText(int control);                     // selects all and deletes: one event
void UserClick(int control);                         // buttons, option buttons, check box
void UserFocus(int control);  // focus moves here: the losing control's event comes first
void UserChooseItem(int control, int index);  // combo box: the item becomes the edit text
void UserRequestClose(int window);

// Called for each user event while no handler call is in progress. Pass nullptr to queue
// events for PollEvent/WaitEvent instead.
void SetUserEventHandler(std::function<void()> handle_pending_events);

// Runs at the start of every PollEvent call, e.g. to press Cancel at a chosen moment of a
// long job. Actions made inside the hook are queued, never handed to the event handler.
void SetPollHook(std::function<void()> hook);

// Answers given to the next message boxes and file dialogs, in order. Without a scripted
// answer a message box answers OK (or Yes) and a file dialog is cancelled.
void QueueMessageAnswer(MessageAnswer answer);
void QueueFileDialogAnswer(std::string path);

struct ShownMessage {
  std::string caption;
  std::string text;
  MessageButtons buttons = MessageButtons::Ok;
};
struct ShownFileDialog {
  std::string title;
  std::string default_name;
  std::string filter;
};
const std::vector<ShownMessage>& ShownMessages();
const std::vector<ShownFileDialog>& ShownFileDialogs();
const std::vector<int>& OpenedWindows();  // every OpenWindow call, in order
int FocusedControl();                     // 0 when no control has the focus

// Every change the program made to a control, in order: "text 15 Cancel", "enable 1",
// "disable 17", "state 2 1", "colour 26 255,0,0", "range 0 0..5", "maximum 0 9",
// "position 0 4", "item 19 URL".
const std::vector<std::string>& ControlLog();
// Empties the control log and forgets the texts kept for ControlTexts.
void ClearControlLog();
// Every text the program gave `control` since the last call for it (or since the log was
// cleared), in order, empty texts included; what it returns is forgotten. Of a control nobody
// asks about, only the newest 1,000 texts are kept.
std::vector<std::string> ControlTexts(int control);

// Called when WaitEvent finds no event and none can come; the default ends the process
// with a message, since no user will ever act. Tests may throw from it instead.
void SetIdleWaitHandler(std::function<void()> handler);

// Forgets every window, control, queued event, answer, record and hook.
void ResetHeadless();

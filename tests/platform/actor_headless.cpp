#include "platform/actor.h"
#include "platform/window_headless.h"

const char* BackEndName() {
  return "headless";
}
void ActType(int control, std::string_view text) {
  UserType(control, text);
}
void ActClick(int control) {
  UserClick(control);
}
void ActFocus(int control) {
  UserFocus(control);
}
void ActChooseItem(int control, int index) {
  UserChooseItem(control, index);
}
void ActPressReturn(int /*control*/) {}
void ActRequestClose(int window) {
  UserRequestClose(window);
}

std::vector<WindowEvent> TakeEvents() {
  std::vector<WindowEvent> events;
  WindowEvent event;
  while (PollEvent(event)) events.push_back(event);
  return events;
}

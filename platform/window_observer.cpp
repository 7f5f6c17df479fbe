// The observers of what the window shows, shared by both window back ends.
#include <utility>

#include "platform/window.h"

namespace {

ShownTextObserver text_observer;
ShownMessageObserver message_observer;

}  // namespace

void SetShownTextObserver(ShownTextObserver observer) {
  text_observer = std::move(observer);
}

void SetShownMessageObserver(ShownMessageObserver observer) {
  message_observer = std::move(observer);
}

void NoteShownText(int control, std::string_view text) {
  if (text_observer) text_observer(control, text);
}

void NoteShownMessage(std::string_view caption, std::string_view text) {
  if (message_observer) message_observer(caption, text);
}

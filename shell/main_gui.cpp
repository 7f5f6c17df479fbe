// Entry point of the window program.
#include "platform/window.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  InitWindowing(argc, argv);
  OpenMainWindow();
  PumpEvents();
  for (int counter : {kInfoPointsValue, kEndpointsValue, kNodesValue}) SetText(counter, "0");
  SetEnabled(kExitButton, true);
  for (;;) {
    WindowEvent event = WaitEvent();
    if (event.kind == EventKind::Control && event.control == kExitButton) break;
  }
  CloseWindow(kMainWindow);
  ShutdownWindowing();
  return 0;
}

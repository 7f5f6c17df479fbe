// Entry point of the window program: the start-up, then every window event to its handler until
// a handler ends the tool. Its working folder is the folder it is started in.
#include "platform/window.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  InitWindowing(argc, argv);
  StartRunLog();  // the record of every job, in the working folder
  StartTool();
  for (;;) HandleEvent(WaitEvent());
}

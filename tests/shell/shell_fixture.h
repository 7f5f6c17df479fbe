// The main window as start-up leaves it, driven through the headless back end: every user
// event is handled before the next action, and ExitTool throws instead of ending the tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "shell/startup.h"
#include "support/scratch.h"

struct ToolExited {
  int exit_code;
};

struct ShellTest : testing::Test {
  ScratchFolder scratch;

  void SetUp() override {
    ResetHeadless();
    OpenMainWindow();
    SetEnabled(kExitButton, true);
    LoadedIp.clear();
    job_running = download_active = 0;
    SetExitFunction([](int exit_code) { throw ToolExited{exit_code}; });
    SetUserEventHandler([] {
      WindowEvent event;
      while (PollEvent(event)) HandleEvent(event);
    });
  }

  void TearDown() override {
    SetExitFunction(nullptr);
    ResetHeadless();
  }

  // The exit code when the action ends the tool, nothing when the tool goes on.
  template <typename Action>
  static std::optional<int> ExitCodeOf(Action action) {
    try {
      action();
    } catch (const ToolExited& exited) {
      return exited.exit_code;
    }
    return std::nullopt;
  }

  std::string SettingsBytes() const { return ReadFileBytes(scratch / kSettingsFile); }
};

namespace {

// Rows of the test tables are shown by their name.
template <typename Case>
requires requires(const Case& row) {
  std::string_view(row.name);
}
void PrintTo(const Case& row, std::ostream* out) {
  *out << row.name;
}

}  // namespace

// The job lock and the event pump: Cancel aborts, every other event is dropped unseen.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/scratch.h"

namespace {

// Each test starts from a fresh headless window with the main window open and both job flags at 0;
// TearDown resets the window again so no state reaches the next test.
struct JobStateTest : testing::Test {
  ScratchFolder scratch;
  void SetUp() override {
    ResetHeadless();
    OpenMainWindow();
    job_running = download_active = 0;
  }
  void TearDown() override { ResetHeadless(); }
};

TEST_F(JobStateTest, JobLockSetsTheCaptionThenEachControlInOrder) {
  ClearControlLog();
  SetJobLock("Cancel", true);
  // The log pins the order: the caption of control 15 comes first, then the eight controls are
  // disabled one by one in this fixed sequence, ending at 17.
  EXPECT_EQ(ControlLog(), (std::vector<std::string>{"text 15 Cancel", "disable 1", "disable 2",
                                                    "disable 19", "disable 3", "disable 4",
                                                    "disable 20", "disable 16", "disable 17"}));
  EXPECT_FALSE(IsEnabled(kGoButton));
  ClearControlLog();
  SetJobLock("Exit", false);
  EXPECT_EQ(ControlLog().front(), "text 15 Exit");
  EXPECT_EQ(ControlLog().back(), "enable 17");
  EXPECT_TRUE(IsEnabled(kPbfOption));
}

// The position is set before the range; the expected state {0, 4096, 7} shows that setting the
// range keeps the position.
TEST_F(JobStateTest, ProgressRangeSetsBothBounds) {
  SetProgressPosition(kProgressBar, 7);
  SetProgressRange(0, 4096);
  EXPECT_EQ(GetProgress(kProgressBar), (ProgressState{0, 4096, 7}));
}

TEST_F(JobStateTest, CancelAbortsTheJob) {
  SetEnabled(kExitButton, true);
  SetJobLock("Cancel", true);
  // Both flags are raised so the test can see that Cancel clears the download flag as well as the
  // job flag.
  job_running = download_active = 1;
  for (const char* name : {"temp.osm", "blitz.osm", "dach.html", "temp.o5m"}) {
    WriteFileBytes(scratch / name, "x");
  }
  SetText(kSizeValue, "12");
  SetText(kLoadedValue, "3");
  SetText(kNodesValue, "100,000");
  SetProgressPosition(kProgressBar, 5);

  UserClick(kExitButton);
  // The click is only queued; the pump takes it off and runs the abort.
  PumpEvents();

  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(download_active, 0);
  EXPECT_FALSE(FileExists(scratch / "temp.osm"));
  EXPECT_FALSE(FileExists(scratch / "blitz.osm"));
  EXPECT_FALSE(FileExists(scratch / "dach.html"));
  EXPECT_TRUE(FileExists(scratch / "temp.o5m"));  // the abort leaves it to the job
  EXPECT_EQ(GetText(kSizeValue), "");
  EXPECT_EQ(GetText(kLoadedValue), "");
  EXPECT_EQ(GetText(kNodesValue), "100,000");        // counters stay
  EXPECT_EQ(GetProgress(kProgressBar).position, 0);  // an aborted job leaves the bar empty
  EXPECT_EQ(GetText(kExitButton), "Exit");
  EXPECT_TRUE(IsEnabled(kGoButton));
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
}

TEST_F(JobStateTest, OtherEventsAreDroppedUnseen) {
  SetEnabled(kGoButton, true);
  job_running = 1;
  UserClick(kGoButton);
  UserType(kDeviceIpField, "1x");
  UserRequestClose(kMainWindow);
  PumpEvents();
  EXPECT_EQ(job_running, 1);
  EXPECT_EQ(GetText(kStatusLine), "");
  EXPECT_EQ(GetText(kDeviceIpField), "1x");  // typed, but no filter ran
  WindowEvent event;
  // No event is left queued, so the dropped events were consumed rather than held for later.
  EXPECT_FALSE(PollEvent(event));
}

TEST_F(JobStateTest, PollHookCanPressCancelMidJob) {
  SetEnabled(kExitButton, true);
  job_running = 1;
  int polls = 0;
  // The hook runs once per pump, and the click on the third call is handled in that same pump, so
  // job_running falls to 0 only after the third PumpEvents.
  SetPollHook([&] {
    if (++polls == 3) UserClick(kExitButton);
  });
  PumpEvents();
  PumpEvents();
  EXPECT_EQ(job_running, 1);
  PumpEvents();
  EXPECT_EQ(job_running, 0);
}

}  // namespace

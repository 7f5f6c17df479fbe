// Where the progress bar stands when a step of the job is over: the steps that show their own
// progress (conversion, scan, filter, archive) and an abort leave it empty, however they end;
// a finished upload leaves it full. The device listens on port 2121 of its own address in the test
// address table.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "acquire/acquire.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/ftp_servers.h"
#include "support/job_window.h"
#include "support/osm_data.h"
#include "support/scratch.h"
#include "support/skip_or_fail.h"
#include "support/test_addresses.h"

namespace {

namespace fs = std::filesystem;

struct BarEnd {
  const char* name;
  bool needs_extract;  // the real extract, which not every machine has
  int cancel_at_poll;  // 0: no Cancel
  std::function<void(const ScratchFolder&)> step;
  bool full;  // else empty
};

std::string Liechtenstein() {
  return RealExtract("liechtenstein-2013-08-03.osm.pbf");
}

void Pack(const ScratchFolder& scratch) {
  WriteFileBytes(scratch / "glidewarden_data/4711.csv", "47.11,8.15,90,5\n");
  PackDataFolder();
}

void UploadTo(const ScratchFolder& scratch) {
  ScriptServer device;
  ASSERT_TRUE(StartScriptServer(device, scratch.path.string(), "normal", kProgressBarDevice, 2121));
  WriteFileBytes(scratch / "glidewarden_data/osm_daten.zip", ArchiveBytes(std::size_t{300} * 1024));
  LoadedIp = kProgressBarDevice;
  device_online = 1;
  Job job;
  job.choices.device_ip = LoadedIp;
  static_cast<void>(RunJobStep(job, JobStep::Upload));
  EXPECT_EQ(GetText(kStatusLine), "Upload successful");
}

const BarEnd kBarEnds[] = {
    {"convert_done", true, 0, [](auto&) { ConvertExtract(Liechtenstein()); }, false},
    {"convert_cancelled", true, 1, [](auto&) { ConvertExtract(Liechtenstein()); }, false},
    {"convert_failed", false, 0, [](auto& s) { ConvertExtract(s / "osm_data/missing.pbf"); },
     false},
    {"filter_after_convert_done", true, 0,
     [](auto&) {
       ConvertExtract(Liechtenstein());
       FilterExtract(true);
     },
     false},
    {"scan_and_filter_done", false, 0, [](auto&) { FilterOsmFile(Fixture("small.osm"), true); },
     false},
    {"scan_cancelled", false, 1, [](auto&) { FilterOsmFile(Fixture("small.osm"), true); }, false},
    {"scan_failed", false, 0,
     [](auto& s) {
       WriteFileBytes(s / "broken.osm", "not map data\n");
       FilterOsmFile(s / "broken.osm", true);
     },
     false},
    {"filter_cancelled", false, 2, [](auto&) { FilterOsmFile(Fixture("small.osm"), true); }, false},
    {"archive_done", false, 0, Pack, false},
    {"archive_cancelled", false, 1, Pack, false},
    {"archive_failed", false, 0,
     [](auto& s) {
       fs::create_symlink(s / "glidewarden_data/gone.csv", s / "glidewarden_data/link.csv");
       Pack(s);
     },
     false},
    {"abort", false, 0, [](auto&) { AbortJob(); }, false},
    {"upload_finished", false, 0, UploadTo, true},
};

struct ProgressBarEnd : testing::TestWithParam<BarEnd> {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;

  void SetUp() override {
    OpenWindowOfARunningJob();
    // What an earlier step may have left: a range and a position within it.
    SetProgressRange(0, 100);
    SetProgressPosition(kProgressBar, 57);
  }
  void TearDown() override {
    DiscardOsmScan();
    ResetHeadless();
    job_running = 0;
    device_online = 0;
  }
};

TEST_P(ProgressBarEnd, LeavesTheBarEmptyOrFull) {
  const BarEnd& c = GetParam();
  if (c.needs_extract && !fs::exists(Liechtenstein()))
    SKIP_OR_FAIL() << "missing " << Liechtenstein();
  if (c.cancel_at_poll > 0) {
    SetPollHook([poll = c.cancel_at_poll, count = 0]() mutable {
      if (++count == poll) UserClick(kExitButton);
    });
  }

  c.step(scratch);

  const ProgressState bar = GetProgress(kProgressBar);
  if (c.full) {
    EXPECT_GT(bar.maximum, bar.minimum);
    EXPECT_EQ(bar.position, bar.maximum);
  } else {
    EXPECT_EQ(bar.position, 0);
  }
  if (c.cancel_at_poll > 0) {
    EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ProgressBarEnd, testing::ValuesIn(kBarEnds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

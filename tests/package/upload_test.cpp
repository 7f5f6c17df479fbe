// The upload of the archive to the device and the device's login, on the headless window, with
// FTP servers on port 2121 of addresses of their own (support/test_addresses.h), so tests can run
// in parallel.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/package.h"
#include "platform/files.h"
#include "platform/ftp.h"
#include "platform/window_headless.h"
#include "shell/shell.h"
#include "support/ftp_servers.h"
#include "support/job_window.h"
#include "support/scratch.h"

namespace {

struct UploadTest : testing::Test {
  static void SetUpTestSuite() { UseShortTimeLimits(); }
  ScratchFolder scratch;
  std::string archive = scratch / "glidewarden_data/osm_daten.zip";

  void SetUp() override { StartJob(); }
  // A job that has reached the upload, with a device that answered at start-up.
  static void StartJob() {
    OpenWindowOfARunningJob();
    device_online = 1;
    ClearControlLog();
  }
  void TearDown() override {
    ResetHeadless();
    job_running = 0;
  }
  // The job's upload step, to the device at LoadedIp.
  static void Upload() {
    Job job;
    job.choices.device_ip = LoadedIp;
    static_cast<void>(RunJobStep(job, JobStep::Upload));
  }
};

std::vector<std::string> Slice(const std::vector<std::string>& log, std::size_t from,
                               std::size_t count) {
  return {log.begin() + static_cast<std::ptrdiff_t>(from),
          log.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

TEST_F(UploadTest, ArchiveArrivesWithProgressAndHonestStatus) {
  const std::string served = scratch / "served";
  std::filesystem::create_directory(served);
  ServerProcess server;
  ASSERT_TRUE(StartPyftpdlib(server, kUploadPyftpdlib, served, scratch / "pyftpdlib.log"));
  const std::int64_t size = 3 * 1024 * 1024 + 5000;
  WriteFileBytes(archive, ArchiveBytes(static_cast<std::size_t>(size)));
  LoadedIp = kUploadPyftpdlib;

  Upload();

  EXPECT_TRUE(ReadFileBytes(served + "/osm_daten.zip") == ReadFileBytes(archive));
  EXPECT_EQ(device_online, 1);
  EXPECT_TRUE(ShownMessages().empty());
  const std::vector<std::string>& log = ControlLog();
  ASSERT_GE(log.size(), 10u);
  const std::string kb = std::to_string(size / 1024);
  EXPECT_EQ(Slice(log, 0, 5),
            (std::vector<std::string>{
                "text 21 Upload started", "maximum 0 " + std::to_string(size),
                "text 5 Filesize (KB) :", "text 7 Data loaded (KB) :", "text 6 " + kb}));
  EXPECT_EQ(Slice(log, log.size() - 3, 3),
            (std::vector<std::string>{"text 8 " + kb, "position 0 " + std::to_string(size),
                                      "text 21 Upload successful"}));
  // Between them, each poll shows the progress on the bar, then in kilobytes on label 8. Each
  // reads the value afresh, so the label may already show a later value: a larger count, or 0
  // once the transfer has finished (-3 / 1024). The last poll saw the end.
  const std::size_t polls_end = log.size() - 3;
  ASSERT_EQ((polls_end - 5) % 2, 0u);
  std::int64_t previous = -1;
  for (std::size_t i = 5; i < polls_end; i += 2) {
    ASSERT_TRUE(log[i].starts_with("position 0 ")) << log[i];
    ASSERT_TRUE(log[i + 1].starts_with("text 8 ")) << log[i + 1];
    const std::int64_t value = std::stoll(log[i].substr(11));
    const std::int64_t label = std::stoll(log[i + 1].substr(7));
    if (value != kFtpFinished) {
      EXPECT_GE(value, previous);
    }
    EXPECT_TRUE(label == 0 || label >= value / 1024) << log[i] << " / " << log[i + 1];
    previous = value;
  }
  EXPECT_EQ(log[polls_end - 1], "text 8 0");
  EXPECT_EQ(GetProgress(kProgressBar), (ProgressState{0, size, size}));
}

TEST_F(UploadTest, ArchiveBelowOneKilobyteShowsZeroAndAFullBar) {
  ScriptServer server;
  ASSERT_TRUE(
      StartScriptServer(server, scratch.path.string(), "normal", kUploadSmallArchive, 2121));
  WriteFileBytes(archive, ArchiveBytes(1023));
  LoadedIp = kUploadSmallArchive;

  Upload();

  EXPECT_EQ(GetText(kSizeValue), "0");
  EXPECT_EQ(GetText(kLoadedValue), "0");
  EXPECT_EQ(GetProgress(kProgressBar), (ProgressState{0, 1023, 1023}));
  EXPECT_EQ(GetText(kStatusLine), "Upload successful");
  ASSERT_TRUE(WaitForServerEnd(server.process));
  EXPECT_TRUE(ReadFileBytes(server.data_path) == ReadFileBytes(archive));
}

TEST_F(UploadTest, DeviceThatRefusesTheLoginIsReportedAndSkippedFromNowOn) {
  struct Case {
    const char* address;
    const char* scenario;  // nullptr: nothing listens
  };
  for (const Case& test : {Case{kUploadNoDevice, nullptr}, Case{kUploadPass530, "pass-530"}}) {
    SCOPED_TRACE(test.address);
    StartJob();
    ScriptServer server;
    if (test.scenario != nullptr) {
      ASSERT_TRUE(
          StartScriptServer(server, scratch.path.string(), test.scenario, test.address, 2121));
    }
    WriteFileBytes(archive, ArchiveBytes(5000));
    LoadedIp = test.address;

    Upload();

    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].caption, "Error");
    EXPECT_EQ(ShownMessages()[0].text, "GlideWarden Device not ready");
    EXPECT_EQ(ShownMessages()[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(device_online, 0);
    EXPECT_EQ(ControlLog(), std::vector<std::string>{"text 21 Upload started"});
  }
}

TEST_F(UploadTest, FailedTransferTurnsTheDeviceOffWithoutAMessage) {
  struct Case {
    const char* address;
    const char* scenario;
    bool archive_exists;
    std::string commands_end;
  };
  const std::vector<Case> cases = {
      {kUploadStor550, "stor-550", true, "STOR osm_daten.zip\r\nQUIT\r\n"},
      {kUploadFinal552, "final-552", true, "(data connection open)\nQUIT\r\n"},
      // No archive (the archiver failed): nothing may replace the device's copy.
      {kUploadQuitAfterLogin, "normal", false, "PASS pebble\r\nQUIT\r\n"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.address);
    StartJob();
    ScriptServer server;
    ASSERT_TRUE(
        StartScriptServer(server, scratch.path.string(), test.scenario, test.address, 2121));
    DeleteFile(archive);
    if (test.archive_exists) WriteFileBytes(archive, ArchiveBytes(200'000));
    LoadedIp = test.address;

    Upload();

    EXPECT_EQ(device_online, 0);
    EXPECT_TRUE(ShownMessages().empty());
    EXPECT_EQ(GetText(kStatusLine), "Upload started");
    EXPECT_EQ(ControlLog().back(), "text 8 0");
    ASSERT_TRUE(WaitForServerEnd(server.process));
    const std::string commands = ReadFileBytes(server.log_path);
    EXPECT_TRUE(commands.ends_with(test.commands_end)) << commands;
  }
}

TEST_F(UploadTest, CancelBreaksTheUploadOffAndKeepsTheDeviceOnline) {
  ScriptServer server;  // reads about 200 KB/s: the upload would take seconds
  ASSERT_TRUE(StartScriptServer(server, scratch.path.string(), "slow", kUploadCancelled, 2121));
  WriteFileBytes(archive, ArchiveBytes(std::size_t{2} * 1024 * 1024));
  LoadedIp = kUploadCancelled;
  bool pressed = false;
  SetPollHook([&] {
    if (!pressed && GetProgress(kProgressBar).position > 0) {
      UserClick(kExitButton);
      pressed = true;
    }
  });

  Upload();

  ASSERT_TRUE(pressed);
  EXPECT_EQ(job_running, 0);
  EXPECT_EQ(device_online, 1);
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_EQ(GetText(kStatusLine), "Operation aborted");
  EXPECT_EQ(GetText(kSizeValue), "");
  EXPECT_EQ(GetText(kLoadedValue), "");
  EXPECT_EQ(ControlLog().back(), "text 21 Operation aborted");  // nothing refilled after it
  ASSERT_TRUE(WaitForServerEnd(server.process));
  const std::string commands = ReadFileBytes(server.log_path);
  EXPECT_TRUE(commands.ends_with("(data connection reset)\nQUIT\r\n")) << commands;
  EXPECT_LT(ReadFileBytes(server.data_path).size(), ReadFileBytes(archive).size());
}

TEST_F(UploadTest, OfflineDeviceGetsNoTraffic) {
  ScriptServer server;
  ASSERT_TRUE(
      StartScriptServer(server, scratch.path.string(), "normal", kUploadOfflineDevice, 2121));
  WriteFileBytes(archive, ArchiveBytes(5000));
  LoadedIp = kUploadOfflineDevice;
  device_online = 0;

  Upload();

  EXPECT_TRUE(ControlLog().empty());
  EXPECT_TRUE(ShownMessages().empty());
  EXPECT_EQ(device_online, 0);
  EXPECT_EQ(ReadFileBytes(server.log_path), "");
}

TEST_F(UploadTest, ProbeLogsInAndQuits) {
  struct Case {
    const char* address;
    const char* scenario;  // nullptr: nothing listens
    bool online;
    std::string commands;
  };
  const std::vector<Case> cases = {
      {kUploadTestNormal, "normal", true, "USER glide\r\nPASS pebble\r\nQUIT\r\n"},
      {kUploadTestPass530, "pass-530", false, "USER glide\r\nPASS pebble\r\nQUIT\r\n"},
      {kUploadTestNoServer, nullptr, false, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.address);
    ScriptServer server;
    if (test.scenario != nullptr) {
      ASSERT_TRUE(
          StartScriptServer(server, scratch.path.string(), test.scenario, test.address, 2121));
    }
    EXPECT_EQ(ProbeDeviceLogin(test.address), test.online);
    if (test.scenario != nullptr) {
      ASSERT_TRUE(WaitForServerEnd(server.process));
      EXPECT_EQ(ReadFileBytes(server.log_path), test.commands);
    }
  }
}

}  // namespace

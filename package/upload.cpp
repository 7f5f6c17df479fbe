// The upload of the archive to the device, and the device's login that the start-up test uses.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "package/package.h"
#include "platform/files.h"
#include "platform/ftp.h"
#include "platform/window.h"
#include "shell/job.h"

namespace {

constexpr int kDevicePort = 2121;
constexpr const char* kDeviceUser = "glide";
constexpr const char* kDevicePassword = "pebble";
constexpr char kNotReady[] = "GlideWarden Device not ready";
// How often the upload loop looks at the progress and lets the window breathe.
constexpr std::chrono::milliseconds kUploadPollInterval{10};

// Bytes as whole kilobytes, truncated toward zero (so -1 and -3 read "0").
std::string KilobyteText(std::int64_t bytes) {
  char text[24];
  const auto [end, error] = std::to_chars(text, text + sizeof text, bytes / 1024);
  return std::string(text, end);
}

// On the GUI thread: the windows are repainted while the device takes its time to answer.
bool LoginToDevice(FtpConnection& device, const std::string& ip) {
  return FtpConnect(device, ip, kDevicePort, kDeviceUser, kDevicePassword, KeepWindowsPainted);
}

}  // namespace

bool ProbeDeviceLogin(const std::string& ip) {
  FtpConnection device;
  if (!LoginToDevice(device, ip)) return false;
  FtpClose(device);
  return true;
}

UploadResult UploadPackage(const std::string& archive, const std::string& ip) {
  // Login; a refusal is told once by the job.
  FtpConnection device;
  if (!LoginToDevice(device, ip)) return {StepOutcome::Done, JobOutcome::NotUploaded, kNotReady};
  // Size of the archive (-1 when it is missing).
  const std::int64_t size = FileSize(archive);
  // Bar and captions.
  SetProgressMaximum(kProgressBar, size);
  SetText(kSizeCaption, "Filesize (KB) :");
  SetText(kLoadedCaption, "Data loaded (KB) :");
  SetText(kSizeValue, KilobyteText(size));
  // The send runs on the client's thread.
  FtpStartSend(device, archive, kArchiveFile);
  // Poll until finished or failed; each sub-step reads the progress afresh.
  UploadResult result{StepOutcome::Done, JobOutcome::NotUploaded, {}};
  for (;;) {
    SetProgressPosition(kProgressBar, FtpProgress(device));
    SetText(kLoadedValue, KilobyteText(FtpProgress(device)));
    if (FtpProgress(device) == kFtpFinished) {
      SetText(kLoadedValue, KilobyteText(size));
      SetProgressPosition(kProgressBar, size);
      result.package = JobOutcome::Uploaded;
      break;
    }
    if (FtpProgress(device) == kFtpFailed) break;
    PumpEvents();
    // Cancel: the abort has run. The transfer is broken off at once rather than left to finish,
    // and nothing here touches the controls again.
    if (job_running == 0) {
      FtpStopTransfer(device);
      result.outcome = StepOutcome::Cancelled;
      break;
    }
    std::this_thread::sleep_for(kUploadPollInterval);
  }
  // QUIT.
  FtpClose(device);
  return result;
}

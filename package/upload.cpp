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
constexpr const char* kArchiveName = "osm_daten.zip";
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

JobOutcome UploadPackage() {
  // Only a device that answered receives the package.
  if (device_online != 1) return JobOutcome::Imported;
  // Status.
  SetStatus("Upload started");
  // Login; a refusal is told once and ends the uploads of this run.
  FtpConnection device;
  if (!LoginToDevice(device, LoadedIp)) {
    ShowMessage("Error", "GlideWarden Device not ready", MessageButtons::Ok);
    device_online = 0;
    return JobOutcome::NotUploaded;
  }
  // Size of the archive (-1 when it is missing).
  const std::string archive = WorkingDirectory() + "glidewarden_data/" + kArchiveName;
  const std::int64_t size = FileSize(archive);
  // Bar and captions.
  SetProgressMaximum(kProgressBar, size);
  SetText(kSizeCaption, "Filesize (KB) :");
  SetText(kLoadedCaption, "Data loaded (KB) :");
  SetText(kSizeValue, KilobyteText(size));
  // The send runs on the client's thread.
  FtpStartSend(device, archive, kArchiveName);
  // Poll until finished or failed; each sub-step reads the progress afresh.
  JobOutcome outcome = JobOutcome::NotUploaded;
  for (;;) {
    SetProgressPosition(kProgressBar, FtpProgress(device));
    SetText(kLoadedValue, KilobyteText(FtpProgress(device)));
    if (FtpProgress(device) == kFtpFinished) {
      SetText(kLoadedValue, KilobyteText(size));
      SetProgressPosition(kProgressBar, size);
      SetStatus("Upload successful");
      device_online = 1;
      outcome = JobOutcome::Uploaded;
      break;
    }
    if (FtpProgress(device) == kFtpFailed) {
      device_online = 0;
      break;
    }
    PumpEvents();
    // Cancel: the abort has run. The transfer is broken off at once rather than left to finish,
    // and nothing here touches the controls again; the device stays online for the next job.
    if (job_running == 0) {
      FtpStopTransfer(device);
      outcome = JobOutcome::Aborted;
      break;
    }
    std::this_thread::sleep_for(kUploadPollInterval);
  }
  // QUIT.
  FtpClose(device);
  return outcome;
}

// The device package: speed cameras, the area file, the archive and the upload.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/job.h"

// ---- speed_cameras.cpp ----
// "blitz.osm" is read twice, line by line: first its enforcement relations, to learn which
// device node has which speed limit, then its nodes. Every camera node accepted becomes one
// camera point ("0;-3;" + latitude + ";" + encoded longitude + ";" + speed), appended through
// the tile writer to the tile file of its latitude, after the road points, and to
// "speedcam.dat".

// The speed-camera import, after the road import: camera points from "blitz.osm". Lets the
// window breathe once at its start and honours a Cancel only there (Cancelled). Failed when
// blitz.osm cannot be read or a camera point could not be written.
StepResult ImportSpeedCameras();

// ---- area_file.cpp ----

// "area.ini" in the data folder with the area code as its one line; none for an empty code.
StepResult WriteAreaFile(const std::string& area_code);

// ---- archive.cpp: the data folder ----

// Every file in "glidewarden_data" deleted (before the import).
StepResult EmptyDataFolder();
// "glidewarden_data/osm_daten.zip": every other file of the folder deflated at level 5 under
// its bare name, in name order, the bar following.
StepResult PackDataFolder();
// The ".csv" files of "glidewarden_data" deleted (the tile files, once they are in the archive).
StepResult DeleteTileFiles();

// ---- upload.cpp ----

// How an upload ended: Cancelled when the user broke it off (the job has ended then), else Done
// with how the package fared (Uploaded or NotUploaded) and, for a device that refused the
// login, the message the user is told.
struct UploadResult {
  StepOutcome outcome = StepOutcome::Done;
  JobOutcome package = JobOutcome::NotUploaded;
  std::string message;
};
// Sends `archive` to the device at `ip` (port 2121) as "osm_daten.zip", with progress on the
// window. A Cancel during the upload breaks the transfer off.
UploadResult UploadPackage(const std::string& archive, const std::string& ip);
// The start-up device test: logs in to the device's FTP server at ip (port 2121) and, when that
// succeeds, closes again with QUIT. Every wait has its time limit.
bool ProbeDeviceLogin(const std::string& ip);

// The device package: speed cameras, the area file, the archive and the upload.
#pragma once

#include <string>

// ---- speed_cameras.cpp ----

// Stage 5 of the import: camera points from "blitz.osm". True when the job was found aborted
// at its start.
bool ImportSpeedCameras();

// ---- package.cpp ----

// The last stage of the import: area file, archive, upload, the job's end.
void WritePackage();

// ---- upload.cpp ----

// Sends "glidewarden_data/osm_daten.zip" to the device at LoadedIp when the device is online,
// with progress on the window. A Cancel during the upload breaks the transfer off.
void UploadPackage();
// The start-up device test: logs in to the device's FTP server at ip (port 2121) and, when that
// succeeds, closes again with QUIT. Every wait has its time limit.
bool ProbeDeviceLogin(const std::string& ip);

// The device package: speed cameras, the area file, the archive and the upload.
#pragma once

// ---- speed_cameras.cpp ----

// Stage 5 of the import: camera points from "blitz.osm". True when the job was found aborted
// at its start.
bool ImportSpeedCameras();

// ---- package.cpp ----

// The last stage of the import: area file, archive, upload, the job's end.
void WritePackage();

// ---- upload.cpp ----

// Sends the archive to the device when it is online.
void UploadPackage();

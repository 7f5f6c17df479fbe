// Map-data acquisition: the extract server check, the extract download, and the conversion,
// filter, delete and archive steps that turn an extract into "temp.osm" and "blitz.osm" and
// the data folder into "osm_daten.zip".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/shell.h"

// ---- extract_server.cpp ----

// The public map-extract server, used unless OSM2GW_EXTRACT_SERVER names another base address
// (for example "http://127.0.0.1:8080", scheme as given).
inline constexpr std::string_view kDefaultExtractServer = "https://download.geofabrik.de";

// The server's base address without a trailing "/".
std::string ExtractServerAddress();
// Fetches the server's "/index.html" into "dach.html" in the working directory. True when the
// transfer ended without a transport error, whatever the HTTP status; on failure "dach.html"
// is removed. The caller deletes it after the check.
bool CheckExtractServer();

// ---- download.cpp ----

// The file name a job stores an extract URL under: the last "/"-field of the URL's path, where
// the path follows the first "/" after "://" and ends before a "?". Empty when there is none
// or when it is not a plain name inside the folder: ".", "..", a "/" or "\", a control
// character.
std::string ExtractFileName(std::string_view url);
bool IsUsableFileName(std::string_view name);

// The expected size from the header text of a HEAD request: the value of the first line, in
// arrival order, that names Content-Length (without regard to case), also when it belongs to a
// redirect. 0 when there is none or its value is not a size.
std::int64_t ExpectedSizeFromHeaders(std::string_view header_text);

// Downloads url into folder + name (folder ends in "/") while it shows the size, the
// megabytes received and the progress bar, and calls PumpEvents after every block and at
// least once a second. The job sets download_active to 1 before the call; a Cancel clears it
// (PumpEvents has then ended the job) and the result is Cancelled. The body goes to a
// temporary file beside the target, which replaces the target only when the body is complete
// and matches the checksum the server publishes beside it (when it publishes one); on Cancel
// or failure the temporary file is removed and an earlier target file stays as it was.
// download_active is 0 on return.
StepResult DownloadExtract(const std::string& folder, const std::string& name,
                           const std::string& url);

// ---- commands.cpp ----

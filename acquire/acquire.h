// Map-data acquisition: the extract server check, the catalogue of regions, the extract
// download, and the conversion and filter steps that turn an extract into "temp.osm" and
// "blitz.osm".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/catalogue.h"
#include "shell/job.h"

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

// ---- regions.cpp ----

// The server's catalogue of regions, kept as "osm_data/index-v1-nogeom.json".
inline constexpr char kCatalogueName[] = "index-v1-nogeom.json";

// The regions of the catalogue: the kept copy while it is younger than a day, else the
// server's, which replaces the copy (atomically) only when a 200 brought one that parses. When
// the server fails, the copy serves and `note` says so; without either, false with `error`.
bool LoadRegionCatalogue(std::vector<Region>& regions, std::string& note, std::string& error);
// The regions whose id or name holds `word` without regard to case (all for an empty word),
// sorted by id.
std::vector<Region> MatchingRegions(const std::vector<Region>& regions, std::string_view word);
// The kept copy of the catalogue whatever its age, without a request; false without one.
bool ReadCachedRegions(std::vector<Region>& regions);

// ---- download.cpp ----

// The file name a job stores an extract URL under: the last "/"-field of the URL's path, where
// the path follows the first "/" after "://" and ends before a "?". Empty when there is none
// or when it is not a plain name inside the folder: ".", "..", a "/" or "\", a control
// character.
std::string ExtractFileName(std::string_view url);

// What a download did, for the front ends' record of the job.
enum class DownloadDecision { Downloaded, Unchanged, Resumed, Updated };

struct DownloadResult {
  StepOutcome outcome = StepOutcome::Done;
  std::string message;  // as StepResult's
  DownloadDecision decision = DownloadDecision::Downloaded;
  std::int64_t resumed_at = 0;  // with Resumed: the bytes an earlier job had kept
  bool not_found = false;       // the server has no extract at the address (404 or 410)
  // With Updated: the change files fetched, their bytes, and the new state's data date.
  std::int64_t change_files = 0;
  std::int64_t change_bytes = 0;
  std::string updated_to;
  // Why an extract that an update could serve was downloaded in the old way; empty otherwise.
  std::string not_updated;
};

// What a job asks of a download beyond its address.
struct DownloadChoices {
  bool full_download = false;      // never an update (the batch's --full-download)
  std::function<void()> on_apply;  // called as an update starts to apply its change files
};

// Downloads url into folder + name (folder ends in "/") while it shows the size, the
// megabytes received and the progress bar, and calls PumpEvents after every block and at
// least once a second. The job sets download_active to 1 before the call; a Cancel clears it
// (PumpEvents has then ended the job) and the result is Cancelled.
//
// An extract "*-latest.osm.pbf" whose complete download is recorded and still as it was left,
// and whose header gives a sequence number, is updated instead (UpdateExtract in
// acquire/download.h): its server's state is asked, and when it is newer the change files since
// the file's state are fetched and kept beside the file, merged into every later read of it.
// No request for the extract or its checksum is then made. When the update cannot serve (see
// not_updated), and for any other address, the download goes on as follows.
//
// A header query comes first: a 404 or 410, a 403, 429 or 503 there ends the download before
// anything else is asked. When "<name>.download" beside the target says that the target is
// still the file a complete download left, and the server says its extract is unchanged (its
// ".md5", else a strong ETag, else Last-Modified and the length), nothing is fetched and the
// controls end as that download left them. Otherwise the body goes to "<name>.part", which
// replaces the target only when the body is complete and matches the checksum the server
// publishes beside it (when it publishes one); then "<name>.download" is written. A transfer
// broken by the network, a time limit or a passing refusal (403, 429, 503) keeps the part and
// its record "<name>.part.download" when the server gave a validator, and the next download
// of the same address asks only for the rest (If-Range); Cancel, any other failure and a
// checksum mismatch remove them. An earlier target file stays as it was on every failure.
// download_active is 0 on return.
DownloadResult DownloadExtract(const std::string& folder, const std::string& name,
                               const std::string& url, const DownloadChoices& choices = {});
// "downloaded", "unchanged, not downloaded again", "resumed at N bytes" or "updated by N change
// files (S MB) to <data date>", and " (not updated: <reason>)" after a download an update could
// not spare.
std::string DownloadDecisionText(const DownloadResult& result);
// Whether a download of url into folder + name would fetch nothing: "<name>.download" says the
// file is still as a complete download of that address left it, and the server says its
// extract is unchanged, by the same tests as DownloadExtract but with its published MD5 asked
// first, so that a server that publishes one is asked once. No request when the record does not
// fit; false when the server cannot be asked. Uses download_active as a download does and
// leaves it 0.
bool ExtractUnchangedOnServer(const std::string& folder, const std::string& name,
                              const std::string& url);

// ---- extract_update.cpp ----

// Whether the server's newest state is the one of the downloaded extract `file` of `url` (its
// kept changes included), by one request of the update folder's "state.txt"; Unknown when the
// file is none an update serves or the server cannot tell. Uses download_active as a download
// does and leaves it 0.
enum class ExtractCurrency { Current, Newer, Unknown };
ExtractCurrency CheckExtractCurrent(const std::string& url, const std::string& file);
// The sequence number of the state a downloaded extract holds, its kept changes included; -1
// when it states none.
std::int64_t DownloadedSequenceNumber(const std::string& file);

// ---- download_record.cpp ----

// The MD5 that the record beside `target` ("<target>.download") holds while the file is still as
// that download left it; empty otherwise.
std::string RecordedDownloadMd5(const std::string& target);

// ---- conversion.cpp: the input into "temp.osm" and "blitz.osm" ----
// Each keeps the window alive with PumpEvents; after a Cancel it stops, removes what it had
// begun to write and returns Cancelled. Failed carries "<file>: <cause>".

// For a .pbf input (status "Convert data ..."): the pass that reads the extract and learns what
// to keep. FilterExtract must follow.
StepResult ConvertExtract(const std::string& input_path);
// For a .pbf input (status "Filter data ..."): writes "temp.osm" and, when asked, "blitz.osm"
// from what ConvertExtract learnt; without speed cameras a stale "blitz.osm" is removed.
StepResult FilterExtract(bool with_speed_cameras);
// For an .osm input (status "Filter data ..."): both passes at once.
StepResult FilterOsmFile(const std::string& input_path, bool with_speed_cameras);

// ---- data_date.cpp ----

// A timestamp as the front ends show a data date: "2013-08-03 19:00 UTC" for the ISO 8601 form
// in UTC, another form as it stands, "unknown" for none or one with a control character.
std::string DataDateText(const std::string& stamp);
// When the data of an extract was taken, as its header states it: "2013-08-03 19:00 UTC" (a
// .pbf's replication timestamp or its "timestamp=" feature, an .osm file's root timestamp, by
// the file's extension; for a downloaded extract with kept changes, the state they bring); a
// timestamp of another form as it stands; "unknown" without one.
std::string ExtractDataDate(const std::string& input_path);

// ---- osm_filter.cpp: the filter behind "temp.osm" and "blitz.osm" ----

// The nodes that the filter wrote into "temp.osm" (0 once a new scan begins, and after a
// filter that failed or was stopped): what the import's node table will hold.
std::int64_t FilteredRoadNodeCount();
// Forgets a scan that will not be written (its scratch files vanish).
void DiscardOsmScan();

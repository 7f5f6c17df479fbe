// The regions the extract server offers, by name: its catalogue fetched at most once a day and
// kept in "osm_data/", and the search that the batch's --list-regions and --region use.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/utf8.h"

namespace {

constexpr std::size_t kCatalogueLimit = std::size_t{64} * 1024 * 1024;
constexpr auto kCatalogueLifetime = std::chrono::hours(24);

bool IsFresh(const std::string& path) {
  FileStamp stamp;
  if (!ReadFileStamp(path, stamp)) return false;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return now - stamp.modified_ns < std::chrono::nanoseconds(kCatalogueLifetime).count();
}

// The catalogue from the server: true with the regions when a 200 brought a catalogue that
// parses; `why` says what went wrong otherwise.
bool FetchCatalogue(const std::string& url, std::string& text, std::vector<Region>& regions,
                    std::string& why) {
  const HttpResult answer = HttpGet(
      url, HttpStatusRule::SuccessOnly,
      [&](std::string_view block) {
        if (text.size() + block.size() > kCatalogueLimit) return false;
        text.append(block);
        return true;
      },
      [] { return true; });
  if (answer.end != HttpEnd::Complete || answer.status != 200) {
    why = answer.error.empty() ? "the catalogue is too large" : answer.error;
    return false;
  }
  if (!ParseRegionCatalogue(text, regions)) {
    why = "the answer is no catalogue of regions";
    return false;
  }
  return true;
}

bool ReadCachedCatalogue(const std::string& path, std::vector<Region>& regions) {
  std::string text;
  return ReadWholeFile(path, text, kCatalogueLimit) && ParseRegionCatalogue(text, regions);
}

}  // namespace

bool LoadRegionCatalogue(std::vector<Region>& regions, std::string& note, std::string& error) {
  const std::string folder = WorkingDirectory() + kDownloadFolderName + "/";
  const std::string cache = folder + kCatalogueName;
  if (IsFresh(cache) && ReadCachedCatalogue(cache, regions)) return true;
  const std::string url = ExtractServerAddress() + "/" + kCatalogueName;
  std::string text;
  std::string why;
  if (FetchCatalogue(url, text, regions, why)) {
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    ReplaceFileWith(cache, text);  // a cache that cannot be written only costs a fetch
    return true;
  }
  if (ReadCachedCatalogue(cache, regions)) {
    note = url + ": " + why + "; using the copy of " + cache;
    return true;
  }
  error = url + ": " + why + ", and there is no copy in " + cache;
  return false;
}

bool ReadCachedRegions(std::vector<Region>& regions) {
  return ReadCachedCatalogue(WorkingDirectory() + kDownloadFolderName + "/" + kCatalogueName,
                             regions);
}

std::vector<Region> MatchingRegions(const std::vector<Region>& regions, std::string_view word) {
  const std::string wanted = Utf8ToUpperSimple(word);
  std::vector<Region> found;
  for (const Region& region : regions) {
    if (Utf8ToUpperSimple(region.id).find(wanted) != std::string::npos ||
        Utf8ToUpperSimple(region.name).find(wanted) != std::string::npos) {
      found.push_back(region);
    }
  }
  std::ranges::sort(found, {}, &Region::id);
  return found;
}

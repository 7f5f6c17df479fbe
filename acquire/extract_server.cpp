// The start-up check of the map-extract server and the server's address.
#include <cstdlib>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/http.h"

std::string ExtractServerAddress() {
  const char* chosen = std::getenv("OSM2GW_EXTRACT_SERVER");
  std::string address(chosen != nullptr && *chosen != '\0' ? std::string_view(chosen)
                                                           : kDefaultExtractServer);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

bool CheckExtractServer() {
  const std::string page = WorkingDirectory() + "dach.html";
  TextWriter file;
  CreateTextFile(file, page);  // a file that cannot be made fails the first block
  const HttpResult result =
      HttpGet(ExtractServerAddress() + "/index.html", HttpStatusRule::AnyStatus,
              [&](std::string_view block) { return WriteRaw(file, block); }, {});
  const bool written = CloseTextWriter(file);
  const bool fetched = result.end == HttpEnd::Complete && written;
  if (!fetched) DeleteFile(page);
  return fetched;
}

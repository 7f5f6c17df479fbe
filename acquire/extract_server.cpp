// The start-up check of the map-extract server and the server's address.
#include <chrono>
#include <cstdlib>

#include "acquire/acquire.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/timeouts.h"
#include "platform/window.h"

namespace {

// The whole check, however the server sends its page (scaled by OSM2GW_TIMEOUT_SCALE).
constexpr std::chrono::seconds kServerCheckLimit{90};

}  // namespace

std::string ExtractServerAddress() {
  const char* chosen = std::getenv("OSM2GW_EXTRACT_SERVER");
  std::string address(chosen != nullptr && *chosen != '\0' ? std::string_view(chosen)
                                                           : kDefaultExtractServer);
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

bool CheckExtractServer() {
  const std::string page = WorkingDirectory() + kServerPageFile;
  TextWriter file;
  CreateTextFile(file, page);  // a file that cannot be made fails the first block
  // The start-up waits for this check, so a server that trickles its page must not hold it up
  // beyond a limit of its own. Meanwhile the windows are repainted between short waits.
  const auto deadline = std::chrono::steady_clock::now() + ScaledTimeout(kServerCheckLimit);
  HttpGetOptions options;
  options.while_waiting = KeepWindowsPainted;
  const HttpResult result = HttpGet(
      ExtractServerAddress() + "/index.html", HttpStatusRule::AnyStatus,
      [&](std::string_view block) { return WriteRaw(file, block); },
      [&] { return std::chrono::steady_clock::now() < deadline; }, options);
  const bool written = CloseTextWriter(file);
  const bool fetched = result.end == HttpEnd::Complete && written;
  if (!fetched) DeleteFile(page);
  return fetched;
}

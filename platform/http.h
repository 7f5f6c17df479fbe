// HTTP(S) requests through libcurl, for the map-extract server. Every request follows
// redirects, sends the same user agent, ignores proxy settings of the environment, speaks only
// HTTP and HTTPS (also after a redirect), checks TLS certificates as the library does by
// default, and gives up when the connection is not made within 30 s or when nothing arrives
// for 60 s (both scaled by OSM2GW_TIMEOUT_SCALE).
#pragma once

#include <functional>
#include <string>
#include <string_view>

inline constexpr std::string_view kHttpUserAgent = "Mozilla/5.0 Gecko/41.0 Firefox/41.0";

enum class HttpEnd {
  Complete,  // the transfer ended without a transport error
  Stopped,   // a handler of the caller asked to stop
  Failed,    // transport error, time limit, or a refused status (see HttpStatusRule)
};

struct HttpResult {
  HttpEnd end = HttpEnd::Failed;
  long status = 0;    // HTTP status of the last response; 0 when none arrived
  std::string error;  // why it failed, without the URL; empty unless end is Failed
};

// Handed each block of the body as libcurl delivers it (the library's buffer, not a copy);
// returns false to stop the transfer.
using HttpBlockHandler = std::function<bool(std::string_view block)>;
// Called at least once a second while a request runs, also while nothing arrives; returns
// false to stop the transfer.
using HttpProgressHandler = std::function<bool()>;

enum class HttpStatusRule {
  AnyStatus,    // the body of any final response is handed over (an error page too)
  SuccessOnly,  // a final status other than 2xx fails the request before any body is handed over
};

// GET: the body of the final response of the redirect chain, block by block.
HttpResult HttpGet(const std::string& url, HttpStatusRule rule, const HttpBlockHandler& on_block,
                   const HttpProgressHandler& on_progress);

// HEAD: every header line of every response of the redirect chain, appended to header_text in
// arrival order, each with its CR LF. A request that fails may leave some lines in it.
HttpResult HttpHead(const std::string& url, std::string& header_text,
                    const HttpProgressHandler& on_progress);

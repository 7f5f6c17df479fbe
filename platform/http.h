// HTTP(S) requests through libcurl, for the map-extract server. Every request follows
// redirects, sends the same user agent (the program's name and version), ignores proxy settings of
// the environment, speaks only HTTP and HTTPS (also after a redirect), checks TLS certificates as
// the library does by default, and gives up when the connection is not made within 30 s or when
// nothing arrives for 60 s (both scaled by OSM2GW_TIMEOUT_SCALE).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/version.h"

// "osm2glidewarden/1.9": servers of map data ask clients to name themselves, and may refuse
// those that pose as a browser.
inline const std::string kHttpUserAgent =
    std::string(kProgramName) + "/" + std::string(kProgramVersion);

enum class HttpEnd {
  Complete,  // the transfer ended without a transport error
  Stopped,   // a handler of the caller asked to stop
  Failed,    // transport error, time limit, or a refused status (see HttpStatusRule)
};

struct HttpResult {
  HttpEnd end = HttpEnd::Failed;
  long status = 0;    // HTTP status of the last response; 0 when none arrived
  std::string error;  // why it failed, without the URL; empty unless end is Failed
  // The wait in seconds that the last response's Retry-After asks for (either form); -1 when
  // it sent none.
  std::int64_t retry_after = -1;
};

// Handed each block of the body as libcurl delivers it (the library's buffer, not a copy);
// returns false to stop the transfer.
using HttpBlockHandler = std::function<bool(std::string_view block)>;
// Called at least once a second while a request runs, also while nothing arrives; returns
// false to stop the transfer.
using HttpProgressHandler = std::function<bool()>;
// Called on the caller's thread at least every 20 ms or so while a request waits on the
// network, e.g. to let the windows repaint; it cannot stop the transfer.
using HttpWaitHook = void (*)();

enum class HttpStatusRule {
  AnyStatus,    // the body of any final response is handed over (an error page too)
  SuccessOnly,  // a final status other than 2xx fails the request before any body is handed over
};

// Called once with the final response's status and its header lines (each with its CR LF),
// before its first body block, or at its end when it sent none; returns false to stop.
using HttpResponseHandler = std::function<bool(long status, std::string_view header_text)>;

// What a GET may ask beyond the address.
struct HttpGetOptions {
  // -1: the whole body; else the rest from this byte on ("Range: bytes=N-"). The caller checks
  // the answer itself: a server may send the whole body (200) or refuse the range (416).
  std::int64_t range_from = -1;
  std::string if_range;  // sent as If-Range with a range: the validator of the bytes held
  HttpResponseHandler on_response;
  HttpWaitHook while_waiting = nullptr;
};

// GET: the body of the final response of the redirect chain, block by block. With a response
// handler, that handler sees the final status before the rule is applied to it.
HttpResult HttpGet(const std::string& url, HttpStatusRule rule, const HttpBlockHandler& on_block,
                   const HttpProgressHandler& on_progress, const HttpGetOptions& options = {});

// HEAD: every header line of every response of the redirect chain, appended to header_text in
// arrival order, each with its CR LF. A request that fails may leave some lines in it.
HttpResult HttpHead(const std::string& url, std::string& header_text,
                    const HttpProgressHandler& on_progress);

// The seconds since 1970 of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the older
// forms); -1 when the text is not one.
std::int64_t HttpDateSeconds(const std::string& text);

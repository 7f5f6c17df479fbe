// The libcurl adapter: one easy handle per request, run by a multi handle of its own on the
// caller's thread, so that the wait between network events can be cut into slices; its C
// callbacks forward to the caller's handlers. A handler or wait hook that throws stops the
// transfer; the exception is rethrown once libcurl has returned and the handles are gone.
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "platform/timeouts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kConnectLimit{30'000};
constexpr std::chrono::milliseconds kSilenceLimit{60'000};
constexpr long kMaxRedirects = 20;
// libcurl's largest receive buffer: on a fast link each block (and the event pump and the
// write after it) carries up to 512 KB instead of 16 KB; on a slow one a block is what arrived.
constexpr long kReceiveBufferBytes = 512L * 1024;
constexpr const char* kProtocols = "http,https";
// How long a wait with a hook goes on between two calls of the hook.
constexpr std::chrono::milliseconds kWaitSlice{20};
// Without a hook, the wait ends at the latest after this, as libcurl's own request loop does,
// so that the progress handler runs at least once a second.
constexpr std::chrono::milliseconds kIdleWait{1000};

// What the callbacks share during one transfer.
struct Exchange {
  CURL* curl = nullptr;
  HttpStatusRule rule = HttpStatusRule::AnyStatus;
  const HttpBlockHandler* on_block = nullptr;
  const HttpProgressHandler* on_progress = nullptr;
  std::string* header_text = nullptr;
  const HttpResponseHandler* on_response = nullptr;
  std::string response_header;  // the lines of the latest response so far (GET)
  bool response_seen = false;
  std::chrono::milliseconds silence_limit{};
  Clock::time_point last_arrival;
  bool status_checked = false;
  bool status_refused = false;
  bool fell_silent = false;
  bool stopped = false;  // a handler of the caller asked to stop
  std::exception_ptr exception;
  char error_text[CURL_ERROR_SIZE] = {};
};

// One request's handles: its easy handle inside a multi handle of its own, taken out of it
// before either is cleaned up.
struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  bool added = false;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

struct SlistCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
// Extra request headers; must outlive the request that uses them.
struct HeaderList {
  std::unique_ptr<curl_slist, SlistCleanup> list;
};

void InitialiseLibraryOnce() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)code;  // a failure shows again, with its reason, when the handle is made
}

long ResponseStatus(CURL* curl) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool IsSuccessStatus(long status) {
  return status >= 200 && status <= 299;
}

std::string SecondsText(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

size_t ReceiveHeader(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const size_t bytes = size * count;
  exchange.last_arrival = Clock::now();
  try {
    if (exchange.on_response != nullptr) {
      const std::string_view line(data, bytes);
      if (line.starts_with("HTTP/")) exchange.response_header.clear();  // a new response
      exchange.response_header.append(line);
    }
    if (exchange.header_text != nullptr) exchange.header_text->append(data, bytes);
  } catch (...) {
    exchange.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

// Hands the final response's status and header lines to the caller once. False: stop.
bool ShowResponse(Exchange& exchange) {
  if (exchange.on_response == nullptr || exchange.response_seen) return true;
  exchange.response_seen = true;
  if ((*exchange.on_response)(ResponseStatus(exchange.curl), exchange.response_header)) {
    return true;
  }
  exchange.stopped = true;
  return false;
}

size_t ReceiveBlock(char* data, size_t size, size_t count, void* context) {
  auto& exchange = *static_cast<Exchange*>(context);
  const size_t bytes = size * count;
  exchange.last_arrival = Clock::now();
  try {
    if (!ShowResponse(exchange)) return CURL_WRITEFUNC_ERROR;
  } catch (...) {
    exchange.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  // libcurl hands over no body of a redirect it follows, so the first block belongs to the
  // final response.
  if (exchange.rule == HttpStatusRule::SuccessOnly && !exchange.status_checked) {
    exchange.status_checked = true;
    if (!IsSuccessStatus(ResponseStatus(exchange.curl))) {
      exchange.status_refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  try {
    if (!(*exchange.on_block)(std::string_view(data, bytes))) {
      exchange.stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    exchange.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

int ReportProgress(void* context, curl_off_t /*download_total*/, curl_off_t /*downloaded*/,
                   curl_off_t /*upload_total*/, curl_off_t /*uploaded*/) {
  auto& exchange = *static_cast<Exchange*>(context);
  if (Clock::now() - exchange.last_arrival > exchange.silence_limit) {
    exchange.fell_silent = true;
    return 1;
  }
  if (exchange.on_progress == nullptr || !*exchange.on_progress) return 0;
  try {
    if (!(*exchange.on_progress)()) {
      exchange.stopped = true;
      return 1;
    }
  } catch (...) {
    exchange.exception = std::current_exception();
    return 1;
  }
  return 0;
}

// The options every request shares. False when the library refuses one of them.
bool SetCommonOptions(CURL* curl, const std::string& url, Exchange& exchange) {
  const long connect_ms = static_cast<long>(ScaledTimeout(kConnectLimit).count());
  const CURLcode codes[] = {
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, exchange.error_text),
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(curl, CURLOPT_USERAGENT, kHttpUserAgent.c_str()),
      curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects),
      // An empty proxy overrides http_proxy, https_proxy and all_proxy of the environment.
      curl_easy_setopt(curl, CURLOPT_PROXY, ""),
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols),
      curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols),
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes),
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms),
      curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ReceiveHeader),
      curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange),
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L),
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ReportProgress),
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange),
  };
  for (CURLcode code : codes) {
    if (code != CURLE_OK) {
      std::snprintf(exchange.error_text, sizeof exchange.error_text, "%s",
                    curl_easy_strerror(code));
      return false;
    }
  }
  return true;
}

HttpResult Outcome(Exchange& exchange, CURLcode code) {
  HttpResult result;
  result.status = ResponseStatus(exchange.curl);
  curl_off_t retry_after = 0;
  if (curl_easy_getinfo(exchange.curl, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK &&
      retry_after > 0) {
    result.retry_after = retry_after;
  }
  if (exchange.fell_silent) {
    result.error = "no data received for " + SecondsText(exchange.silence_limit);
  } else if (exchange.status_refused ||
             (code == CURLE_OK && exchange.rule == HttpStatusRule::SuccessOnly &&
              !IsSuccessStatus(result.status))) {
    result.error = "the server answered with HTTP status " + std::to_string(result.status);
  } else if (exchange.stopped) {
    result.end = HttpEnd::Stopped;
  } else if (code != CURLE_OK) {
    result.error = exchange.error_text[0] != '\0' ? exchange.error_text : curl_easy_strerror(code);
  } else {
    result.end = HttpEnd::Complete;
  }
  return result;
}

// A failure of the multi interface itself, as a transfer error with its reason.
CURLcode MultiFailure(Exchange& exchange, CURLMcode code) {
  std::snprintf(exchange.error_text, sizeof exchange.error_text, "%s", curl_multi_strerror(code));
  return CURLE_FAILED_INIT;
}

// Runs the transfer to its end and returns its result. While it waits on the network, the hook
// runs at least every slice, also while data trickles in.
CURLcode RunTransfer(Handles& handles, Exchange& exchange, HttpWaitHook while_waiting) {
  auto next_call = Clock::now() + kWaitSlice;
  for (;;) {
    int running = 0;
    CURLMcode code = curl_multi_perform(handles.multi, &running);
    if (code != CURLM_OK) return MultiFailure(exchange, code);
    if (running == 0) break;
    // libcurl shortens the wait to its own next deadline (a time limit, a retry).
    const auto wait =
        while_waiting == nullptr
            ? kIdleWait
            : std::max(std::chrono::ceil<std::chrono::milliseconds>(next_call - Clock::now()),
                       std::chrono::milliseconds{0});
    code = curl_multi_poll(handles.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (code != CURLM_OK) return MultiFailure(exchange, code);
    if (while_waiting == nullptr || Clock::now() < next_call) continue;
    try {
      while_waiting();
    } catch (...) {
      exchange.exception = std::current_exception();
      return CURLE_ABORTED_BY_CALLBACK;
    }
    next_call = Clock::now() + kWaitSlice;
  }
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(handles.multi, &queued)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return MultiFailure(exchange, CURLM_INTERNAL_ERROR);  // the finished transfer told nothing
}

// Runs one request whose particular options `configure` has set; the common ones are set here.
template <typename Configure>
HttpResult RunRequest(const std::string& url, Exchange& exchange, Configure configure,
                      HttpWaitHook while_waiting) {
  InitialiseLibraryOnce();
  Handles handles;
  if (handles.easy == nullptr || handles.multi == nullptr) {
    return HttpResult{HttpEnd::Failed, 0, "libcurl could not start a request"};
  }
  exchange.curl = handles.easy;
  exchange.silence_limit = ScaledTimeout(kSilenceLimit);
  exchange.last_arrival = Clock::now();
  if (!SetCommonOptions(handles.easy, url, exchange)) {
    return HttpResult{HttpEnd::Failed, 0, exchange.error_text};
  }
  if (!configure(handles.easy)) return HttpResult{HttpEnd::Failed, 0, "libcurl refused an option"};
  const CURLMcode added = curl_multi_add_handle(handles.multi, handles.easy);
  if (added != CURLM_OK) return HttpResult{HttpEnd::Failed, 0, curl_multi_strerror(added)};
  handles.added = true;
  CURLcode code = RunTransfer(handles, exchange, while_waiting);
  // A response without a body has not been shown to the caller yet.
  if (code == CURLE_OK && !exchange.exception) {
    try {
      if (!ShowResponse(exchange)) code = CURLE_WRITE_ERROR;
    } catch (...) {
      exchange.exception = std::current_exception();
    }
  }
  return Outcome(exchange, code);
}

// The request; an exception of a handler or of the hook is rethrown once the handles are gone.
template <typename Configure>
HttpResult Perform(const std::string& url, Exchange& exchange, Configure configure,
                   HttpWaitHook while_waiting = nullptr) {
  HttpResult result = RunRequest(url, exchange, configure, while_waiting);
  if (exchange.exception) std::rethrow_exception(exchange.exception);
  return result;
}

}  // namespace

HttpResult HttpGet(const std::string& url, HttpStatusRule rule, const HttpBlockHandler& on_block,
                   const HttpProgressHandler& on_progress, const HttpGetOptions& options) {
  Exchange exchange;
  exchange.rule = rule;
  exchange.on_block = &on_block;
  exchange.on_progress = &on_progress;
  if (options.on_response) exchange.on_response = &options.on_response;
  // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM_LARGE: the latter fails on a 200 and hides
  // a 416, and the caller must see both.
  const std::string range =
      options.range_from >= 0 ? std::to_string(options.range_from) + "-" : std::string();
  const std::string if_range = "If-Range: " + options.if_range;
  HeaderList headers;
  const auto configure = [&](CURL* curl) {
    if (!range.empty()) {
      if (curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str()) != CURLE_OK) return false;
      if (!options.if_range.empty()) {
        headers.list.reset(curl_slist_append(nullptr, if_range.c_str()));
        if (!headers.list ||
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list.get()) != CURLE_OK) {
          return false;
        }
      }
    }
    return curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ReceiveBlock) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  };
  return Perform(url, exchange, configure, options.while_waiting);
}

HttpResult HttpHead(const std::string& url, std::string& header_text,
                    const HttpProgressHandler& on_progress) {
  Exchange exchange;
  exchange.header_text = &header_text;
  exchange.on_progress = &on_progress;
  return Perform(url, exchange,
                 [](CURL* curl) { return curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK; });
}

std::int64_t HttpDateSeconds(const std::string& text) {
  if (text.empty()) return -1;
  return static_cast<std::int64_t>(curl_getdate(text.c_str(), nullptr));
}

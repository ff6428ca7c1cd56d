/*
 * Runs one blocking libcurl download and hands its body to a caller's sink piece by piece. The
 * address is checked first, which also initialises libcurl; then a handle is configured and
 * performed. A Transfer on fetch's stack is the state shared with the write callback: the first
 * body chunk triggers the status and length check, and later ones are counted against the cap. A
 * callback can only tell libcurl to abort, so the reason is left in the Transfer, and fetch reads
 * it before libcurl's own code.
 */
#include "updater/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace nuvel::updater {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 20;
constexpr long STALL_SECONDS = 60;  // less than one byte a second for this long ends the transfer
constexpr long MAX_REDIRECTS = 5;

// Has to run before other libcurl calls. check_address calls it, so fetch is covered by checking
// the address first.
void ready_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error too_large(std::uint64_t max) {
  return error("the download is larger than expected (more than " + std::to_string(max) + " bytes)");
}
Error http_status(long code) { return error("the update server answered HTTP " + std::to_string(code)); }

// Borrows the handle and the sink, so it must not outlive the fetch call that fills it.
struct Transfer {
  CURL* curl = nullptr;
  const ChunkSink* sink = nullptr;
  std::uint64_t max_bytes = 0;
  std::uint64_t received = 0;
  bool started = false;
  std::optional<std::uint64_t> content_length;
  std::optional<Error> stop;  // why the sink side ended the transfer
};

// Headers are in when the first body byte arrives; a refused answer never reaches the sink.
bool start(Transfer& t) {
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    t.stop = http_status(code);
    return false;
  }
  // Stays at -1 when the server announces no length; content_length is then empty and only the
  // running count in on_body enforces the cap.
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
    t.content_length = std::uint64_t(length);
  if (t.max_bytes && t.content_length && *t.content_length > t.max_bytes) {
    t.stop = too_large(t.max_bytes);
    return false;
  }
  t.started = true;
  return true;
}

// Returning a number other than the chunk's length makes libcurl abort with a write error, so each
// refusal sets stop first and then returns 0.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!t.started && !start(t)) return 0;
  // Tested before the sink sees the chunk: with a cap of 10 and 8 bytes received, a 3-byte chunk
  // is refused whole and the sink keeps 8 bytes.
  if (t.max_bytes && t.received + length > t.max_bytes) {
    t.stop = too_large(t.max_bytes);
    return 0;
  }
  auto sunk = (*t.sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), length), t.content_length);
  if (!sunk) {
    t.stop = std::move(sunk).take_error();
    return 0;
  }
  t.received += length;
  return length;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// libcurl allocates the part, so it is copied and then released with curl_free. A part that is
// absent or unreadable gives nothing.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

Status check_address(std::string_view address, bool allow_loopback_http) {
  ready_curl();
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // The view may lack a terminating zero, hence the string copy. With flags 0 libcurl does not
  // guess a scheme, so an address without one is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK)
    return error("the update address is not a valid address");
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (scheme == "https") return {};
  bool loopback = host == "127.0.0.1" || host == "[::1]" || host == "localhost";
  if (scheme == "http" && allow_loopback_http && loopback) return {};
  return error("the update address must use https");
}

Status fetch(const std::string& url, const FetchOptions& options, const ChunkSink& sink) {
  NUVEL_CHECK(check_address(url, options.allow_loopback_http));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return error("the update server could not be reached: no transfer could be set up");
  CURL* c = curl.get();
  Transfer transfer;
  transfer.curl = c;
  transfer.sink = &sink;
  transfer.max_bytes = options.max_bytes;
  // Zeroed so that an empty buffer means libcurl wrote no details, and the generic text for the
  // code is used instead.
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  // Stays https even when loopback http is allowed, so plain http can only be the first address.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_PROXY, "");  // an empty proxy also ignores the environment's
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
  if (options.timeout_seconds > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, options.timeout_seconds);
  if (options.max_bytes) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.max_bytes));
  if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(c);
  // Comes first because an abort by on_body also shows up as a write error, which would hide the
  // real reason.
  if (transfer.stop) return std::move(*transfer.stop);
  if (code == CURLE_FILESIZE_EXCEEDED) return too_large(options.max_bytes);
  if (code != CURLE_OK) {
    std::string why = detail[0] ? detail : curl_easy_strerror(code);
    return error("the update server could not be reached: " + why);
  }
  // An empty body never passed through the sink's status check.
  if (!transfer.started && !start(transfer)) return std::move(*transfer.stop);
  return {};
}

Result<std::string> fetch_text(const std::string& url, const FetchOptions& options) {
  std::string body;
  // The lambda's reference to body is valid because fetch returns only after the last chunk. On
  // failure the partial text is dropped.
  NUVEL_CHECK(fetch(url, options, [&body](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) -> Status {
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return Status{};
  }));
  return body;
}

}  // namespace nuvel::updater

#pragma once
// Fetching the update feed with libcurl: https only (redirects too), never through a proxy from the
// environment, with a byte cap and a stall limit. Blocking; runs on a worker of the async runtime.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nuvel::updater {

struct FetchOptions {
  std::uint64_t max_bytes = 0;    // the body may not exceed it (0: no cap)
  long timeout_seconds = 0;       // whole transfer (0: none; a stalled transfer still ends)
  bool allow_loopback_http = false;  // tests only: plain http to 127.0.0.1, [::1] or localhost
  std::string user_agent;
};

// Each body chunk as it arrives, with the announced length when the server sent one. An error ends
// the transfer and becomes its result.
using ChunkSink =
    std::function<Status(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> content_length)>;

// Refuses any address but https (and loopback http when allowed) before anything is sent.
Status check_address(std::string_view url, bool allow_loopback_http);

// Succeeds only with a 2xx answer whose whole body went to the sink.
Status fetch(const std::string& url, const FetchOptions& options, const ChunkSink& sink);

Result<std::string> fetch_text(const std::string& url, const FetchOptions& options);

}  // namespace nuvel::updater

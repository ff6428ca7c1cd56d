#pragma once
// Downloading a picture from the web for a paste, under guards: http and https only, never a
// private, local or otherwise non-public address (directly, through a host name or a redirect), at
// most four redirects, at most 20 MiB, fixed time-outs, no proxy, and only bytes of a known picture
// kind. Error texts never carry an address.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nuvel::remote_image {

inline constexpr std::size_t DOWNLOAD_LIMIT = 20971520;

inline constexpr const char* NOT_WEB_TEXT = "not an http or https address";
inline constexpr const char* NOT_IMAGE_TEXT = "not an image";
inline constexpr const char* TIMED_OUT_TEXT = "timed out";
inline constexpr const char* REFUSED_TEXT = "a private or local address";
std::string too_large_text();  // "larger than 20971520 bytes", whatever limit was passed

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

// Dotted IPv4 or IPv6 text (brackets and a zone id are taken off); nothing for a host name.
std::optional<IpAddress> parse_ip(std::string_view text);

// Public unless private, loopback, link-local, shared, documentation, benchmarking, multicast,
// reserved, unique-local, site-local or discard space, or a translation form (IPv4-mapped,
// IPv4-compatible, NAT64, 6to4) whose embedded IPv4 address is not public, or Teredo.
bool is_public(const IpAddress& ip);

using AddressRule = std::function<bool(const IpAddress&)>;
// A blocking host lookup; the system's by default. Error texts must not carry the name.
using Lookup = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;
Result<std::vector<IpAddress>> system_lookup(const std::string& host);

struct ClientSettings {
  AddressRule rule = is_public;
  Lookup lookup = system_lookup;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};
};

// The settings of the process's one client; built on first use, never rebuilt.
const ClientSettings& client();

struct WebAddress {
  std::string url;  // without user name and password
  std::string scheme;
  std::string host;  // brackets taken off
  int port = 0;
  std::optional<IpAddress> ip;  // when the host is an address
};

// Vets an address text: http or https with a host, credentials removed, an address host judged by
// the rule. Host names pass here; the lookup judges them.
Result<WebAddress> web_address_for(std::string_view text, const AddressRule& rule);

// Downloads the address with the client, at most `limit` bytes.
Result<std::vector<std::uint8_t>> fetch_with(const ClientSettings& client, std::string_view text, std::size_t limit);

}  // namespace nuvel::remote_image

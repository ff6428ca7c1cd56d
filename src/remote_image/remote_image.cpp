/*
 * Downloads a picture from a web address while checking every address it would connect to against
 * a rule. web_address_for parses and normalises the text through vet; fetch_with then resolves the
 * host, filters the results, pins curl to them and runs one transfer per hop. Redirects come back
 * to the same loop and pass through vet again. The curl callbacks share an Exchange with
 * fetch_with: they record why they stopped a transfer, and fetch_with reads those notes before
 * curl's own result code. One deadline covers all hops.
 */
#include "remote_image/remote_image.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>

#include "core/worker_pool.hpp"
#include "pictures/kinds.hpp"

namespace nuvel::remote_image {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MAX_VISITED = 5;  // the first address and four redirects

bool in_v4(const std::uint8_t* a, std::uint8_t b0, std::uint8_t b1, int bits) {
  std::uint32_t v = std::uint32_t(a[0]) << 24 | std::uint32_t(a[1]) << 16 | std::uint32_t(a[2]) << 8 | a[3];
  std::uint32_t net = std::uint32_t(b0) << 24 | std::uint32_t(b1) << 16;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0 bits.
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
  return (v & mask) == (net & mask);
}

bool v4_public(const std::uint8_t* a) {
  struct Net {
    std::uint8_t b0, b1, b2;
    int bits;
  };
  static constexpr Net PRIVATE[] = {
      {0, 0, 0, 8},       {10, 0, 0, 8},     {100, 64, 0, 10}, {127, 0, 0, 8},    {169, 254, 0, 16},
      {172, 16, 0, 12},   {192, 0, 0, 24},   {192, 0, 2, 24},  {192, 168, 0, 16}, {198, 18, 0, 15},
      {198, 51, 100, 24}, {203, 0, 113, 24}, {224, 0, 0, 4},   {240, 0, 0, 4},
  };
  for (const auto& n : PRIVATE) {
    // in_v4 knows only the first two network bytes, so longer prefixes are compared byte by byte.
    // A new entry longer than 16 bits must therefore be a /24.
    if (n.bits <= 16) {
      if (in_v4(a, n.b0, n.b1, n.bits)) return false;
    } else if (a[0] == n.b0 && a[1] == n.b1 && a[2] == n.b2) {
      return false;  // every /24 here
    }
  }
  return true;
}

bool prefix(const std::array<std::uint8_t, 16>& b, std::initializer_list<std::uint8_t> head, int bits) {
  int i = 0;
  for (std::uint8_t h : head) {
    // The last byte may count only in part. With {0xFE, 0x80} and 10 bits, the second byte takes 2
    // bits and the mask 0xC0, so 0x80 to 0xBF all match. The head must hold enough bytes to cover
    // bits, as the loop ends with it.
    int take = std::min(8, bits - i * 8);
    if (take <= 0) break;
    std::uint8_t mask = std::uint8_t(0xFF << (8 - take));
    if ((b[i] & mask) != (h & mask)) return false;
    ++i;
  }
  return true;
}

// Waits for a blocking lookup on the lookup pool, at most `wait`.
Result<std::vector<IpAddress>> lookup_with_deadline(const Lookup& lookup, const std::string& host,
                                                    std::chrono::milliseconds wait) {
  // Never deleted, so no destructor has to deal with a lookup still blocked at process exit.
  static WorkerPool* pool = new WorkerPool(2, 64, "nuvel-lookup");
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<std::vector<IpAddress>>> result;  // guarded by mutex
  };
  // The job can outlive this call after a timeout, so it shares ownership of the result and holds
  // its own copies of lookup and host.
  auto shared = std::make_shared<Shared>();
  bool taken = pool->try_submit([shared, lookup, host] {
    // Stays the answer if lookup throws; the waiting side gets a result either way and need not
    // sit out the deadline.
    Result<std::vector<IpAddress>> r = error("network: the host lookup failed");
    try {
      r = lookup(host);
    } catch (...) {
    }
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(r));
    shared->done.notify_all();
  });
  if (!taken) return error("network: too many host lookups at once");
  std::unique_lock lock(shared->mutex);
  // The predicate covers a result stored before the wait began as well as spurious wakeups.
  if (!shared->done.wait_for(lock, wait, [&] { return shared->result.has_value(); })) return error(TIMED_OUT_TEXT);
  return std::move(*shared->result);
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  // Copies curl's string and frees the original at once, so callers never own curl memory. A part
  // that is not set comes back as nullopt.
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A host that ends in a number is an IPv4 address by the URL Standard's reading (one to four parts,
// each decimal, octal with a leading 0 or hexadecimal with 0x; the last may fill the bytes left), or
// no valid host at all: it never reaches a lookup. Nothing for a host that does not end in a number.
std::optional<Result<IpAddress>> ipv4_host(const std::string& host) {
  // Splits at dots, reads each part in its own radix, then packs them. "0x7f.1" gives 127 and 1;
  // the last part fills the three bytes left, so the result is 127.0.0.1.
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string& last = parts.back();
  auto all = [](std::string_view s, auto pred) { return std::all_of(s.begin(), s.end(), pred); };
  bool decimal = !last.empty() && all(last, [](char c) { return c >= '0' && c <= '9'; });
  bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
             all(std::string_view(last).substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  // Only the last part decides whether this is a number at all: "1.example" goes on as a name,
  // while "example.1" is taken as an address and fails on its first part.
  if (!decimal && !hex) return std::nullopt;
  Error invalid = error(NOT_WEB_TEXT);
  if (parts.size() > 4) return Result<IpAddress>(invalid);
  std::vector<std::uint64_t> numbers;
  for (const auto& part : parts) {
    std::string_view digits = part;
    int radix = 10;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      radix = 16;
      digits.remove_prefix(2);
    } else if (digits.size() >= 2 && digits[0] == '0') {
      radix = 8;
      digits.remove_prefix(1);
    }
    if (part.empty()) return Result<IpAddress>(invalid);
    std::uint64_t value = 0;
    for (char c : digits) {
      int d = std::isdigit(static_cast<unsigned char>(c))    ? c - '0'
              : std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                             : 99;
      // Digits are held to the part's radix, so "08" is invalid rather than decimal 8.
      if (d >= radix) return Result<IpAddress>(invalid);
      value = value * std::uint64_t(radix) + std::uint64_t(d);
      // Checked after each digit, which keeps value small enough that the next multiplication
      // cannot overflow 64 bits.
      if (value > 0xffffffffu) return Result<IpAddress>(invalid);
    }
    numbers.push_back(value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Result<IpAddress>(invalid);
  // The last part has 5 - n bytes to fill: below 256 with four parts, below 2^24 with two, below
  // 2^32 with one.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return Result<IpAddress>(invalid);
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return Result<IpAddress>(
      IpAddress::v4(std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)));
}

std::string ascii_lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Turns a parsed URL into the form the rest works with, for the first address and for each
// redirect. The rule is applied here only to literal addresses; a host name leaves ip empty and is
// judged after its lookup in fetch_with.
Result<WebAddress> vet(CurlUrl& u, const AddressRule& rule) {
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) return error(NOT_WEB_TEXT);
  // A zone belongs to one computer's interfaces, never to a web address.
  if (u.get(CURLUPART_ZONEID) || host->find('%') != std::string::npos) return error(NOT_WEB_TEXT);
  bool bracketed = host->front() == '[';
  if (!bracketed) {
    *host = ascii_lower(*host);
    if (auto v4 = ipv4_host(*host)) {
      if (!*v4) return std::move(*v4).take_error();
      *host = (*v4)->text();
    }
    // The normalised host is written back before the URL is read out, so the address that was
    // judged is also the one curl receives.
    curl_url_set(u.h, CURLUPART_HOST, host->c_str(), 0);
  }
  // User, password and options are cleared before the URL is read, so they never reach the
  // request, not even when a redirect names them.
  curl_url_set(u.h, CURLUPART_USER, nullptr, 0);
  curl_url_set(u.h, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.h, CURLUPART_OPTIONS, nullptr, 0);
  auto url = u.get(CURLUPART_URL);
  // The flag fills in the scheme's own port, 80 or 443, when the address names none.
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!url || !port) return error(NOT_WEB_TEXT);
  WebAddress a;
  a.url = *url;
  a.scheme = *scheme;
  std::string h = *host;
  while (!h.empty() && h.front() == '[') h.erase(h.begin());
  while (!h.empty() && h.back() == ']') h.pop_back();
  a.host = h;
  a.port = std::atoi(port->c_str());
  a.ip = parse_ip(h);
  if (a.ip && !rule(*a.ip)) return error(REFUSED_TEXT);
  return a;
}

// One request's state, shared with curl's callbacks.
struct Exchange {
  const ClientSettings* client = nullptr;
  std::size_t limit = 0;
  // 0 until a status line has been read.
  int status = 0;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> location;
  std::optional<std::string> stop;  // why a callback ended the transfer
  // Set by on_header at the end of a 3xx head with a Location. The transfer is cut off there, so
  // curl reports an error although nothing went wrong.
  bool redirect = false;
  bool refused_socket = false;
  // Stays false for a body shorter than SNIFF_BYTES, which fetch_with then checks as a whole.
  bool sniffed = false;
  Bytes body;
};

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// curl calls this once per header line. Returning anything but the line's length aborts the
// transfer, so each return of 0 first notes its reason in the Exchange.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::string_view line(data, size * n);
  // Each status line starts a new head, so values from an interim answer must not carry over to
  // the final one. In "HTTP/1.1 302 Found" the three characters after the first space give 302.
  if (line.starts_with("HTTP/")) {
    x->status = 0;
    x->content_length.reset();
    x->location.reset();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) x->status = std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    if (x->status < 200) return size * n;  // an interim answer; the real head follows
    if (x->status >= 300 && x->status < 400 && x->location) {
      x->redirect = true;
      return 0;
    }
    // A 3xx without a Location also ends here, for example as "HTTP 304".
    if (x->status < 200 || x->status > 299) {
      x->stop = "HTTP " + std::to_string(x->status);
      return 0;
    }
    // Ends an oversized download before any of its body is read. A missing or unreadable length
    // passes, and on_body does the counting.
    if (x->content_length && *x->content_length > x->limit) {
      x->stop = too_large_text();
      return 0;
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = lower(std::string(line.substr(0, colon)));
  std::string value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    char* end = nullptr;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (end && *end == '\0' && !value.empty()) x->content_length = v;
  } else if (name == "location") {
    x->location = value;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  // Tested before the append, so body never grows beyond limit, whatever length the server
  // announced.
  if (x->body.size() + len > x->limit) {
    x->stop = too_large_text();
    return 0;
  }
  x->body.insert(x->body.end(), data, data + len);
  // Checked once, as soon as enough bytes have gathered over one or more calls, so data that is no
  // picture stops early.
  if (!x->sniffed && x->body.size() >= pictures::SNIFF_BYTES) {
    x->sniffed = true;
    if (!pictures::picture_kind(std::span(x->body.data(), pictures::SNIFF_BYTES))) {
      x->stop = NOT_IMAGE_TEXT;
      return 0;
    }
  }
  return len;
}

// curl asks for a socket just before it connects to an address, so this sees the actual target.
// The address bytes are copied in network order, the order in which the rule's helpers read them.
curl_socket_t on_open_socket(void* user, curlsocktype, struct curl_sockaddr* addr) {
  auto* x = static_cast<Exchange*>(user);
  IpAddress ip;
  if (addr->family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&addr->addr);
    std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
  } else if (addr->family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr->addr);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
  } else {
    x->refused_socket = true;
    return CURL_SOCKET_BAD;
  }
  // The last word on every connection, whatever resolved it.
  if (!x->client->rule(ip)) {
    x->refused_socket = true;
    return CURL_SOCKET_BAD;
  }
  // Close-on-exec keeps the connection out of programs that this process starts meanwhile.
  return ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

struct Easy {
  CURL* h = curl_easy_init();
  // curl does not copy this list, so it has to live until the transfer is over.
  curl_slist* resolve = nullptr;
  ~Easy() {
    curl_slist_free_all(resolve);
    curl_easy_cleanup(h);
  }
};

void curl_ready() {
  static std::once_flag once;
  // Global setup must come before other curl use and run once, even with several threads.
  // web_address_for calls it, and fetch_with goes through there before it makes a handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string too_large_text() { return "larger than " + std::to_string(DOWNLOAD_LIMIT) + " bytes"; }

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
  return ip;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  std::string s(text);
  while (!s.empty() && s.front() == '[') s.erase(s.begin());
  while (!s.empty() && s.back() == ']') s.pop_back();
  IpAddress ip;
  // inet_pton takes only the plain four-part decimal form. Shorter, octal and hexadecimal
  // spellings are rewritten by ipv4_host before vet calls this.
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  // inet_pton knows no zones, so "fe80::1%eth0" is read as fe80::1.
  if (auto zone = s.find('%'); zone != std::string::npos) s.resize(zone);
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

bool is_public(const IpAddress& ip) {
  if (!ip.v6) return v4_public(ip.bytes.data());
  const auto& b = ip.bytes;
  auto zero = [&](int from, int to) {
    return std::all_of(b.begin() + from, b.begin() + to, [](auto v) { return v == 0; });
  };
  if (zero(0, 10) && b[10] == 0xFF && b[11] == 0xFF) return v4_public(b.data() + 12);  // ::ffff:a.b.c.d
  if (zero(0, 12)) {
    if (zero(12, 15) && b[15] <= 1) return false;  // :: and ::1
    return v4_public(b.data() + 12);               // ::a.b.c.d
  }
  if (prefix(b, {0x00, 0x64, 0xFF, 0x9B}, 32) && zero(4, 12)) return v4_public(b.data() + 12);  // NAT64
  if (prefix(b, {0x00, 0x64, 0xFF, 0x9B, 0x00, 0x01}, 48)) return false;                        // local NAT64
  if (prefix(b, {0x20, 0x02}, 16)) return v4_public(b.data() + 2);                              // 6to4
  if (prefix(b, {0x20, 0x01, 0x00, 0x00}, 32)) return false;                                    // Teredo
  if (prefix(b, {0x20, 0x01, 0x0D, 0xB8}, 32)) return false;                                    // documentation
  if (prefix(b, {0x01, 0x00}, 16) && zero(2, 8)) return false;                                  // discard 100::/64
  if (prefix(b, {0xFE, 0x80}, 10) || prefix(b, {0xFE, 0xC0}, 10) || prefix(b, {0xFC}, 7) || prefix(b, {0xFF}, 8))
    return false;  // link-local, site-local, unique local, multicast
  return true;
}

Result<std::vector<IpAddress>> system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo lists each address once per type. Repeats that still occur
  // are dropped below, and the resolver's order is kept.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return error(std::string("network: ") + gai_strerror(rc));
  std::vector<IpAddress> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    IpAddress ip;
    if (a->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, 4);
    } else if (a->ai_family == AF_INET6) {
      ip.v6 = true;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(list);
  return out;
}

const ClientSettings& client() {
  static const ClientSettings* settings = new ClientSettings();
  return *settings;
}

Result<WebAddress> web_address_for(std::string_view text, const AddressRule& rule) {
  curl_ready();
  CurlUrl u;
  std::string t = trim(text);
  // Without a flag for a default scheme, text such as "example.org/a.png" is refused instead of
  // being completed.
  if (!u.h || curl_url_set(u.h, CURLUPART_URL, t.c_str(), 0) != CURLUE_OK) return error(NOT_WEB_TEXT);
  return vet(u, rule);
}

Result<Bytes> fetch_with(const ClientSettings& client, std::string_view text, std::size_t limit) {
  NUVEL_TRY(WebAddress address, web_address_for(text, client.rule));
  // Set once for the whole download, so lookups and redirects all use up the same time. The steady
  // clock is unaffected by changes to the system time.
  const auto deadline = Clock::now() + client.total_timeout;
  std::size_t visited = 0;
  for (;;) {
    ++visited;
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
    if (left().count() <= 0) return error(TIMED_OUT_TEXT);

    // Host names go through the lookup and the rule; curl is handed only the addresses let through.
    std::vector<IpAddress> addresses;
    // A literal address has already passed the rule in vet and needs no lookup.
    if (address.ip) {
      addresses.push_back(*address.ip);
    } else {
      NUVEL_TRY(auto found,
                lookup_with_deadline(client.lookup, address.host, std::min(client.connect_timeout, left())));
      for (const auto& ip : found)
        if (client.rule(ip)) addresses.push_back(ip);
      // Addresses that fail the rule are dropped one by one; the download is refused only when
      // none is left.
      if (addresses.empty()) return error(REFUSED_TEXT);
    }

    Easy easy;
    if (!easy.h) return error("network: the HTTP client could not be set up");
    Exchange x;
    x.client = &client;
    x.limit = limit;
    if (!address.ip) {
      // Builds curl's "host:port:address,address" entry, with IPv6 in brackets. curl then connects
      // to the addresses just checked instead of resolving the name again, when the answer could
      // differ.
      std::string entry = address.host + ":" + std::to_string(address.port) + ":";
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i) entry += ",";
        entry += addresses[i].v6 ? "[" + addresses[i].text() + "]" : addresses[i].text();
      }
      easy.resolve = curl_slist_append(nullptr, entry.c_str());
      curl_easy_setopt(easy.h, CURLOPT_RESOLVE, easy.resolve);
    }
    CURL* h = easy.h;
    curl_easy_setopt(h, CURLOPT_URL, address.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Nuvel");
    curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy at all, not even from the environment
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are judged here, one by one
    // Keeps curl from using signals for its timeouts, which would affect the whole process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(client.connect_timeout.count()));
    // curl reads 0 as no time limit, so a used-up deadline is passed as 1 ms.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(std::max<std::int64_t>(1, left().count())));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &x);
    CURLcode rc = curl_easy_perform(h);

    // Comes before the rc checks, because stopping at the redirect's head makes curl report a
    // write error.
    if (x.redirect) {
      // The fifth address may still deliver the picture, but a redirect from it is one too many.
      if (visited >= MAX_VISITED) return error("network: too many redirects");
      // Any other scheme ends the download on the redirect's own answer, whether or not it parses.
      static const std::regex other_scheme("^[A-Za-z][A-Za-z0-9+.-]*:");
      std::smatch named;
      // A relative Location such as "/a:b" does not match, since a scheme must begin with a letter
      // and run straight to the colon.
      if (std::regex_search(*x.location, named, other_scheme)) {
        std::string named_scheme = ascii_lower(named.str().substr(0, named.length() - 1));
        if (named_scheme != "http" && named_scheme != "https") return error("HTTP " + std::to_string(x.status));
      }
      CurlUrl next;
      // Setting the current URL first lets curl resolve a relative Location against it.
      curl_url_set(next.h, CURLUPART_URL, address.url.c_str(), 0);
      if (curl_url_set(next.h, CURLUPART_URL, x.location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return error("network: the redirect's address is not valid");
      auto scheme = next.get(CURLUPART_SCHEME);
      if (!scheme || (*scheme != "http" && *scheme != "https")) return error("HTTP " + std::to_string(x.status));
      // The new target gets the same checks as the first address; the next round then starts with
      // a fresh handle and a fresh Exchange.
      NUVEL_TRY(address, vet(next, client.rule));
      continue;
    }
    // The callbacks' reasons go first, as curl itself would report only a general write or connect
    // error.
    if (x.stop) return error(*x.stop);
    if (x.refused_socket) return error(REFUSED_TEXT);
    if (rc == CURLE_OPERATION_TIMEDOUT) return error(TIMED_OUT_TEXT);
    if (rc != CURLE_OK) return error(std::string("network: ") + curl_easy_strerror(rc));
    if (x.status < 200 || x.status > 299) return error("HTTP " + std::to_string(x.status));
    // Covers bodies too short for the check in on_body, including an empty one.
    if (!x.sniffed && !pictures::picture_kind(x.body)) return error(NOT_IMAGE_TEXT);
    return std::move(x.body);
  }
}

}  // namespace nuvel::remote_image

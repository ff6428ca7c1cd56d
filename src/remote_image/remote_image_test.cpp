// The download's guards, on loopback only: a local server that redirects, stalls, sends too much or
// points elsewhere, with the address rule and the host lookup injected. No test sends a packet
// beyond 127.0.0.0/8.
#include "remote_image/remote_image.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "pictures/test_pictures.hpp"

namespace nuvel::remote_image {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IsPublic, AddressTable) {
  struct Case {
    const char* ip;
    bool expected;
  } cases[] = {
      {"8.8.8.8", true},
      {"0.1.2.3", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},
      {"100.128.0.1", true},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.16.0.1", false},
      {"172.32.0.1", true},
      {"192.0.0.8", false},
      {"192.0.2.1", false},
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"198.20.0.1", true},
      {"198.51.100.7", false},
      {"203.0.113.9", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"2606:4700::1111", true},
      {"::", false},
      {"::1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"::10.0.0.1", false},
      {"::8.8.8.8", true},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"64:ff9b::a00:1", false},
      {"64:ff9b::808:808", true},
      {"64:ff9b:1::1", false},
      {"2002:a00:1::", false},
      {"2002:808:808::", true},
      {"2001::1", false},
      {"2001:0:4136::1", false},
      {"fec0::1", false},
      {"100::1", false},
      {"100:0:0:1::1", true},
  };
  for (const auto& c : cases) {
    auto ip = parse_ip(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(is_public(*ip), c.expected) << c.ip;
  }
}

TEST(WebAddress, VettingTable) {
  struct Case {
    const char* text;
    const char* error;  // null: accepted
  } cases[] = {
      {"http://127.0.0.1/a.png", REFUSED_TEXT},
      {"http://[::1]/a.png", REFUSED_TEXT},
      {"http://[::ffff:10.0.0.1]/a.png", REFUSED_TEXT},
      {"http://2130706433/a.png", REFUSED_TEXT},
      {"http://0x7f.1/a.png", REFUSED_TEXT},
      {"ftp://example.com/a.png", NOT_WEB_TEXT},
      {"example.com/a.png", NOT_WEB_TEXT},
      {"mailto:someone@example.com", NOT_WEB_TEXT},
      {"javascript:alert(1)", NOT_WEB_TEXT},
      {"", NOT_WEB_TEXT},
      {"  https://example.com/a.png \n", nullptr},
      {"HTTPS://Example.com/a.png", nullptr},
      // Hosts ending in a number are IPv4 addresses or nothing valid.
      {"http://1.2.3.4.5/a.png", NOT_WEB_TEXT},
      {"http://1.2.3.256/a.png", NOT_WEB_TEXT},
      {"http://4294967296/a.png", NOT_WEB_TEXT},
      {"http://0x100000000/a.png", NOT_WEB_TEXT},
      {"http://1.256.65536/a.png", NOT_WEB_TEXT},
      {"http://09.1.1.1/a.png", NOT_WEB_TEXT},
      {"http://example.123/a.png", NOT_WEB_TEXT},
      {"http://1..2.3/a.png", NOT_WEB_TEXT},
      {"http://127.0.0.1./a.png", REFUSED_TEXT},
      {"http://0300.0250.1.1/a.png", REFUSED_TEXT},
      {"http://[fe80::1%25eth0]/a.png", NOT_WEB_TEXT},
      {"http://[2001:4860::8888%251]/a.png", NOT_WEB_TEXT},
  };
  for (const auto& c : cases) {
    auto r = web_address_for(c.text, is_public);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error_text(), c.error) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error_text();
    }
  }
  struct Host {
    const char* text;
    const char* host;
    const char* url;
  } hosts[] = {
      {"http://8.8.8.8./a.png", "8.8.8.8", "http://8.8.8.8/a.png"},
      {"http://134744072/a.png", "8.8.8.8", "http://8.8.8.8/a.png"},
      {"http://Pics.EXAMPLE.com/a.png", "pics.example.com", "http://pics.example.com/a.png"},
  };
  for (const auto& h : hosts) {
    auto r = web_address_for(h.text, is_public);
    ASSERT_TRUE(r.ok()) << h.text << ": " << r.error_text();
    EXPECT_EQ(r->host, h.host);
    EXPECT_EQ(r->url, h.url);
  }
  auto creds = web_address_for("https://user:secret@example.com:8443/p.png?x=1", is_public);
  ASSERT_TRUE(creds.ok());
  EXPECT_EQ(creds->url, "https://example.com:8443/p.png?x=1");
  EXPECT_EQ(creds->port, 8443);
}

// A loopback HTTP server: each path answers a fixed head and body, then closes or stalls.
class LoopbackServer {
 public:
  struct Route {
    std::string head;  // status line and headers, without the blank line
    Bytes body;
    bool stall = false;  // keep the connection open without sending the rest
  };

  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (auto& t : connections_) t.join();
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int port() const { return port_; }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      connections_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, std::size_t(n));
    }
    Route r{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", {}, false};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      auto it = routes_.find(request.substr(sp1 + 1, sp2 - sp1 - 1));
      if (it != routes_.end()) r = it->second;
    }
    std::string out = r.head + "\r\n\r\n";
    out.append(r.body.begin(), r.body.end());
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    while (r.stall && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;  // only touched by the accepting thread, joined after it
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;  // guarded by mutex_
  std::vector<std::string> requests_;    // guarded by mutex_
};

Bytes png_bytes(std::size_t at_least) {
  Bytes png = pictures::testing::png_of(4, 4, [](auto x, auto y) -> std::array<std::uint8_t, 3> {
    return {std::uint8_t(x * 60), std::uint8_t(y * 60), 9};
  });
  if (png.size() < at_least) png.resize(at_least, 0);  // trailing bytes after IEND change no kind
  return png;
}

std::string ok_head(std::size_t length, const char* type = "image/png") {
  return std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type + "\r\nContent-Length: " + std::to_string(length);
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.rule = [](const IpAddress& ip) { return ip == IpAddress::v4(127, 0, 0, 1); };
    settings_.lookup = [this](const std::string& host) -> Result<std::vector<IpAddress>> {
      lookups_.push_back(host);
      if (host == "pics.test") return std::vector{IpAddress::v4(127, 0, 0, 2), IpAddress::v4(127, 0, 0, 1)};
      if (host == "mixed.test") return std::vector{IpAddress::v4(192, 168, 1, 5), IpAddress::v4(127, 0, 0, 1)};
      if (host == "private.test") return std::vector{IpAddress::v4(192, 168, 1, 5), IpAddress::v4(192, 168, 9, 9)};
      return error("network: failed to look up the host");
    };
    settings_.connect_timeout = std::chrono::milliseconds(2000);
    settings_.total_timeout = std::chrono::milliseconds(3000);
  }
  Result<Bytes> fetch(const std::string& url, std::size_t limit = DOWNLOAD_LIMIT) {
    return fetch_with(settings_, url, limit);
  }
  std::string failure(const std::string& url, std::size_t limit = DOWNLOAD_LIMIT) {
    auto r = fetch(url, limit);
    EXPECT_FALSE(r.ok()) << url;
    return r.ok() ? "" : r.error_text();
  }

  LoopbackServer server_;
  ClientSettings settings_;
  std::vector<std::string> lookups_;
};

TEST_F(Download, PictureByHostNameWithoutCredentialsOrProxy) {
  ::setenv("http_proxy", "http://127.0.0.1:9", 1);  // an environment proxy is never used
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  auto png = png_bytes(3000);
  server_.route("/p.png", {ok_head(png.size()), png});
  auto r = fetch("http://user:secret@pics.test:" + std::to_string(server_.port()) + "/p.png");
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(*r, png);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /p.png HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("User-Agent: Nuvel\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("Accept: */*\r\n"), std::string::npos);
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(requests[0].find("secret"), std::string::npos);
  EXPECT_EQ(requests[0].find("Accept-Encoding"), std::string::npos);
}

TEST_F(Download, NamesAndRedirectsToPrivateAddressesAreRefused) {
  EXPECT_EQ(failure("http://private.test/p.png"), REFUSED_TEXT);
  auto png = png_bytes(100);
  server_.route("/p.png", {ok_head(png.size()), png});
  auto mixed = fetch("http://mixed.test:" + std::to_string(server_.port()) + "/p.png");
  ASSERT_TRUE(mixed.ok()) << mixed.error_text();  // only the allowed address was tried

  server_.route("/to-private", {"HTTP/1.1 302 Found\r\nLocation: http://10.0.0.1/p.png\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/to-private")), REFUSED_TEXT);
  server_.route("/to-private-name",
                {"HTTP/1.1 301 Moved\r\nLocation: http://private.test/p.png\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/to-private-name")), REFUSED_TEXT);
  server_.route("/to-ftp", {"HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/p.png\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/to-ftp")), "HTTP 302");
  server_.route("/to-data",
                {"HTTP/1.1 302 Found\r\nLocation: data:image/png;base64,iVBORw0KGgo=\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/to-data")), "HTTP 302");
  server_.route("/to-zone", {"HTTP/1.1 302 Found\r\nLocation: http://[fe80::1%25lo]/p.png\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/to-zone")), NOT_WEB_TEXT);
  EXPECT_EQ(failure("http://unknown.test/p.png"), "network: failed to look up the host");
  // Only the 302 answers reached the server: nothing else was contacted.
  for (const auto& req : server_.requests()) EXPECT_EQ(req.find("10.0.0.1"), std::string::npos);
}

TEST_F(Download, AddressLookingHostsNeverReachTheLookupAndNamesAreLowerCase) {
  for (const char* host : {"1.2.3.4.5", "1.2.3.256", "99999999999", "10.0.0.300"})
    EXPECT_EQ(failure(std::string("http://") + host + "/p.png"), NOT_WEB_TEXT) << host;
  EXPECT_TRUE(lookups_.empty());
  auto png = png_bytes(100);
  server_.route("/p.png", {ok_head(png.size()), png});
  auto r = fetch("http://PICS.Test:" + std::to_string(server_.port()) + "/p.png");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(lookups_, std::vector<std::string>{"pics.test"});
}

TEST_F(Download, FourRedirectsAreFollowedFiveAreNot) {
  auto png = png_bytes(100);
  server_.route("/p.png", {ok_head(png.size()), png});
  for (int i = 1; i <= 5; ++i) {
    std::string next = i == 5 ? "/p.png" : "/r" + std::to_string(i + 1);
    // Relative and absolute Location headers both count.
    std::string location = i % 2 ? next : server_.url(next);
    server_.route("/r" + std::to_string(i),
                  {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0", {}});
  }
  auto four = fetch(server_.url("/r2"));
  ASSERT_TRUE(four.ok()) << four.error_text();
  EXPECT_EQ(failure(server_.url("/r1")), "network: too many redirects");
}

TEST_F(Download, LimitsStatusesAndKinds) {
  const std::size_t limit = 10000;
  auto exact = png_bytes(limit);
  server_.route("/exact", {ok_head(limit), exact});
  auto r = fetch(server_.url("/exact"), limit);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r->size(), limit);
  // One byte more is refused from the head alone; the stalled body is never waited for.
  server_.route("/over", {ok_head(limit + 1), {}, true});
  EXPECT_EQ(failure(server_.url("/over"), limit), "larger than 20971520 bytes");
  auto big = png_bytes(limit + 5000);
  server_.route("/unannounced", {"HTTP/1.1 200 OK\r\nConnection: close", big});
  EXPECT_EQ(failure(server_.url("/unannounced"), limit), "larger than 20971520 bytes");

  std::string html = "<!doctype html><html>" + std::string(5000, 'x');
  server_.route("/page", {ok_head(html.size() + 100000, "text/html"), Bytes(html.begin(), html.end()), true});
  EXPECT_EQ(failure(server_.url("/page")), NOT_IMAGE_TEXT);  // at 4,096 bytes, without waiting for the rest
  server_.route("/empty", {ok_head(0), {}});
  EXPECT_EQ(failure(server_.url("/empty")), NOT_IMAGE_TEXT);
  std::string cut_svg = "<svg>" + std::string(4090, ' ') + "\xC3\xA9</svg>";
  server_.route("/cut.svg", {ok_head(cut_svg.size()), Bytes(cut_svg.begin(), cut_svg.end())});
  EXPECT_EQ(failure(server_.url("/cut.svg")), NOT_IMAGE_TEXT);
  server_.route("/gone", {"HTTP/1.1 410 Gone\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/gone")), "HTTP 410");
  server_.route("/bare-redirect", {"HTTP/1.1 303 See Other\r\nContent-Length: 0", {}});
  EXPECT_EQ(failure(server_.url("/bare-redirect")), "HTTP 303");
}

TEST_F(Download, StalledServerTimesOut) {
  settings_.total_timeout = std::chrono::milliseconds(300);
  server_.route("/slow", {"HTTP/1.1 200 OK\r\nContent-Length: 100000", {0x89, 'P', 'N', 'G'}, true});
  EXPECT_EQ(failure(server_.url("/slow")), TIMED_OUT_TEXT);
  settings_.lookup = [](const std::string&) -> Result<std::vector<IpAddress>> {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return std::vector{IpAddress::v4(127, 0, 0, 1)};
  };
  EXPECT_EQ(failure("http://hangs.test/p.png"), TIMED_OUT_TEXT);
}

TEST_F(Download, ClosedPortIsANetworkErrorWithoutTheAddress) {
  int port;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  auto text = failure("http://127.0.0.1:" + std::to_string(port) + "/p.png");
  EXPECT_TRUE(text.starts_with("network: ")) << text;
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
}

}  // namespace
}  // namespace nuvel::remote_image

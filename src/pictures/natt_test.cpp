// The "natt" scheme's answers: status, content type and headers for every case, with a real path
// guard over a temporary data folder.
#include "pictures/natt.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "attachcrypt/plaintext_cache.hpp"
#include "attachments/sealed_file.hpp"
#include "path_guard/path_guard.hpp"
#include "store/test_support.hpp"

namespace nuvel::pictures {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Encodes the slash too, which the scheme needs: natt_path_of strips literal leading slashes, so
// only %2F can make the path absolute. "/a b" becomes "%2Fa%20b".
std::string encode(const std::string& path) {
  std::string out;
  // The bytes are taken as unsigned because std::isalnum is undefined for negative values, and a
  // negative one would also print as more than two hex digits.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += char(c);
    } else {
      // Room for the percent sign, two digits and the closing NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// The policy is spelled out here instead of using NATT_POLICY, so a change to that constant fails
// the tests.
Headers headers_for(const char* cache) {
  return {{"cache-control", cache},
          {"x-content-type-options", "nosniff"},
          {"content-security-policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"}};
}

// Gives each test its own folder, guard and key. The guard is built over data_, one level below
// root_, which leaves room for files that exist but lie outside its folder.
class Natt : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = store::make_test_dir();
    ASSERT_TRUE(d.ok());
    // Symbolic links in the temporary folder's own path are resolved, so the paths built from it
    // start out in resolved form.
    root_ = fs::canonical(*d);
    data_ = root_ / "data";
    fs::create_directories(data_ / "ws" / "attachments" / "doc");
    guard_ = std::make_unique<path_guard::PathGuard>(data_);
    key_.fill(9);
    // The cache outlives a single test, so it is emptied before and after each one.
    attachcrypt::clear_attach_cache();
  }
  void TearDown() override {
    attachcrypt::clear_attach_cache();
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing.
    fs::remove_all(root_, ec);
  }
  std::string seal(const std::string& name, const std::string& text) {
    fs::path p = data_ / "ws" / "attachments" / "doc" / name;
    auto r = attachments::encrypt_to_disk(p, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                          key_);
    EXPECT_TRUE(r.ok()) << r.error_text();
    // Whatever sealing may have left in the cache is dropped, so the next request has to read and
    // decrypt the file.
    attachcrypt::clear_attach_cache();
    return p.string();
  }
  NattResponse get(const std::string& uri) { return serve_natt(uri, key_, *guard_); }

  fs::path root_, data_;
  std::unique_ptr<path_guard::PathGuard> guard_;
  store::KeyBytes key_;
};

TEST_F(Natt, StatusTypeAndHeaderTable) {
  std::string png = seal("img.PNG", "png bytes");
  std::string heic = seal("photo.heic", "heic bytes");
  std::string bare = seal("noext", "bare bytes");
  std::string dotfile = seal(".hidden", "dot bytes");
  fs::path plain = data_ / "ws" / "attachments" / "doc" / "plain.png";
  // Lies inside the data folder but was never encrypted, so it reaches decryption and gives 422.
  std::ofstream(plain) << "\x89PNG not sealed";
  std::string outside = (root_ / "elsewhere.png").string();
  // The file exists, so its 404 comes from the guard and not from a missing file.
  std::ofstream(outside) << "x";

  struct Case {
    std::string uri;
    int status;
    std::string type;
    std::string body;
  };
  // The first row puts img.PNG in the cache, and the later spellings of it must give the same
  // answer. The ".." row is refused although it leads to that same file.
  std::vector<Case> cases = {
      {"natt://localhost/" + encode(png), 200, "image/png", "png bytes"},
      {"natt://localhost///" + encode(png), 200, "image/png", "png bytes"},
      {"natt://localhost/" + encode(png) + "?v=2", 200, "image/png", "png bytes"},
      {"natt://localhost/" + encode(heic), 200, "application/octet-stream", "heic bytes"},
      {"natt://localhost/" + encode(bare), 200, "application/octet-stream", "bare bytes"},
      {"natt://localhost/" + encode(dotfile), 200, "application/octet-stream", "dot bytes"},
      {"natt://localhost/" + encode(plain.string()), 422, "text/plain", ""},
      {"natt://localhost/" + encode(png + ".missing"), 404, "text/plain", ""},
      {"natt://localhost/" + encode((data_ / "ws").string()), 404, "text/plain", ""},
      {"natt://localhost/" + encode(outside), 404, "text/plain", ""},
      {"natt://localhost/" + encode(data_.string() + "/ws/../ws/attachments/doc/img.PNG"), 404, "text/plain", ""},
      {"natt://localhost/relative%2Fimg.png", 404, "text/plain", ""},
      {"natt://localhost/" + encode(png) + "%00.png", 404, "text/plain", ""},
  };
  for (const auto& c : cases) {
    auto r = get(c.uri);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.content_type, c.type) << c.uri;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.uri;
    EXPECT_EQ(r.headers, headers_for(c.status == 200 ? NATT_CACHEABLE : NATT_NOT_CACHEABLE)) << c.uri;
  }
  // serve_natt itself answers only 200, 404 or 422, so these two statuses are checked directly.
  for (int status : {500, 503}) {
    auto r = natt_status(status);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.headers, headers_for(NATT_NOT_CACHEABLE));
  }
  // 1000 is just above the accepted range, so the status falls back to 200 and the one-byte body
  // is dropped.
  auto broken = natt_response(1000, "text/plain", {1});
  EXPECT_EQ(broken.status, 200);
  EXPECT_TRUE(broken.headers.empty());
  EXPECT_TRUE(broken.body.empty());
}

TEST_F(Natt, CacheIsKeyedByTheResolvedPathAndGuardedOnEveryRequest) {
  std::string png = seal("a.png", "first");
  // Fills the cache; the rest of the test depends on it, so a failure stops here.
  ASSERT_EQ(get("natt://localhost/" + encode(png)).status, 200);
  // Deleted behind the back end's back: still served from memory, also through another spelling
  // that resolves to the same file.
  fs::create_directory_symlink(data_ / "ws", data_ / "link");
  // With the sealed file gone, only the cached plaintext can give a 200. The guard must still
  // resolve a path whose last part no longer exists.
  fs::remove(png);
  auto hit = get("natt://localhost/" + encode(data_.string() + "/link/attachments/doc/a.png"));
  EXPECT_EQ(hit.status, 200);
  EXPECT_EQ(std::string(hit.body.begin(), hit.body.end()), "first");
  // A cached picture the guard no longer admits is not served.
  path_guard::PathGuard other(root_ / "other");
  // The entry is still cached, but this guard covers another folder. A 404 shows that the guard is
  // asked before the cache.
  EXPECT_EQ(serve_natt("natt://localhost/" + encode(png), key_, other).status, 404);
}

TEST(NattPath, DecodingTable) {
  // In the third row %25 becomes a percent sign, "zz" stays, "%2." is no valid escape and is kept,
  // and a plus is not turned into a space. The lone byte FF becomes U+FFFD, which is EF BF BD.
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"natt://localhost/%2Fhome%2Fa%20b%2Fimg.png", "/home/a b/img.png"},
      {"natt://localhost////%2Fx.png", "/x.png"},
      {"natt://localhost/%2Fa+b%25zz%2.png", "/a+b%zz%2.png"},
      {"natt://localhost/%2Fbad%FF.png", "/bad\xEF\xBF\xBD.png"},
      {"natt://localhost/%2Fq.png?x=%2Fy", "/q.png"},
      {"natt://localhost/x.png", std::nullopt},
      {"natt://localhost/%2Fa%00b", std::nullopt},
      {"natt://localhost", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(natt_path_of(c.uri), c.path) << c.uri;
  EXPECT_EQ(natt_content_type("/a/b.JPG"), "image/jpeg");
  EXPECT_EQ(natt_content_type("/a/b.jpeg"), "image/jpeg");
  EXPECT_EQ(natt_content_type("/a/b.svg"), "image/svg+xml");
  EXPECT_EQ(natt_content_type("/a/b.avif"), "image/avif");
  // The dot belongs to the folder, so the file has no extension.
  EXPECT_EQ(natt_content_type("/a.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace nuvel::pictures

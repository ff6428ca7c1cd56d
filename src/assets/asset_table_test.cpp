/*
 * Checks table lookup, decompression and request answering against the fixture folder, whose files
 * are read from disk again at run time for comparison. The table tests call find(), get() and
 * csp_hashes() directly; the serve tests go through path resolution to the finished response. The
 * policy rewrite and the missing-page case use small hand-written inputs instead of the fixture.
 */
#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets/serve.hpp"
#include "config/app_config.hpp"

// Built by the asset tool at build time from src/assets/testdata/dist (see cmake/Assets.cmake).
namespace nuvel::assets::testing {
const AssetTable& fixture();
}

namespace nuvel::assets {
namespace {

const std::filesystem::path DIST = std::filesystem::path(__FILE__).parent_path() / "testdata" / "dist";
const std::string INLINE_HASH = "'sha256-sCzmVmjnHuVhhIXt+jIc9+m3w8fUOy9Jo1rQc3efPnE='";
const std::string SHELL_SCRIPT_HASH = "'sha256-Id3jIWX+AWGJnLihCA0qwqoHnSwmH6LM0b+lJNZkXKA='";

// The leading "/" of the key must go: joining a path with an absolute one would discard DIST on
// POSIX systems.
std::vector<std::uint8_t> file_bytes(const std::string& key) {
  std::ifstream in(DIST / key.substr(1), std::ios::binary);
  EXPECT_TRUE(in) << key;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const AssetTable& table() { return testing::fixture(); }

TEST(AssetTable, EveryFileIsAnEntryAndDecompressesToItsBytes) {
  std::set<std::string> on_disk;
  for (const auto& item : std::filesystem::recursive_directory_iterator(DIST)) {
    if (item.is_regular_file()) on_disk.insert("/" + std::filesystem::relative(item.path(), DIST).generic_string());
  }
  std::set<std::string> in_table;
  for (const AssetEntry& entry : table().iter()) {
    in_table.insert(std::string(entry.key));
    // Every key finds its own entry through the map.
    EXPECT_EQ(table().find(entry.key), &entry) << entry.key;
    // Incompressible files (fonts, WebP) grow, and still come back byte-identical; so does an empty one.
    EXPECT_EQ(table().get(entry.key), file_bytes(std::string(entry.key))) << entry.key;
  }
  // Comparing whole sets catches both a file left out of the table and an entry without a file.
  EXPECT_EQ(in_table, on_disk);
  const AssetEntry* font = table().find("/assets/sora-latin-Qw3_e8-R.woff2");
  ASSERT_NE(font, nullptr);
  // Makes sure the fixture really holds a stream larger than its file; otherwise the loop above
  // could pass without meeting that case.
  EXPECT_GT(font->value.size(), font->size);
}

TEST(AssetTable, AbsentKeysAreRejected) {
  // Near misses of real keys: find() compares bytes exactly and does not fold case, trim slashes
  // or decode escapes. "/notes/a%20b.txt" is absent because the key holds a real space;
  // resolve_key() does the decoding.
  for (std::string_view key : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/emoji/2764",
                               "/emoji/2764-fe0f.svg", "/assets/", "/notes/a%20b.txt", "/nope"}) {
    EXPECT_EQ(table().find(key), nullptr) << key;
    EXPECT_FALSE(table().get(key).has_value()) << key;
  }
}

TEST(AssetTable, CspHashesAreTheScriptListThenThePagesOwn) {
  EXPECT_EQ(table().csp_hashes("/index.html"), (std::vector<std::string>{SHELL_SCRIPT_HASH, INLINE_HASH}));
  EXPECT_EQ(table().csp_hashes("/about.html"), (std::vector<std::string>{SHELL_SCRIPT_HASH}));
  // A key that is no page still gets the shared list, just without additions.
  EXPECT_EQ(table().csp_hashes("/assets/index-Ab3_x9-Q.js"), (std::vector<std::string>{SHELL_SCRIPT_HASH}));
}

TEST(AssetServe, PathRulesAndContentTypes) {
  struct Case {
    std::string path;
    std::string key;  // the entry answered
    std::string content_type;
  };
  // "/docs" is tried as "/docs", then "/docs.html", then matches "/docs/index.html". "//" loses
  // one slash at each end and so acts like "/". "/../index.html" is looked up as plain text,
  // matches nothing and gets the fallback.
  const Case cases[] = {
      {"/", "/index.html", "text/html; charset=utf-8"},
      {"", "/index.html", "text/html; charset=utf-8"},
      {"/index.html", "/index.html", "text/html; charset=utf-8"},
      {"/index", "/index.html", "text/html; charset=utf-8"},
      {"/about", "/about.html", "text/html; charset=utf-8"},
      {"/about/", "/about.html", "text/html; charset=utf-8"},
      {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
      {"/docs/", "/docs/index.html", "text/html; charset=utf-8"},
      {"/assets/index-Ab3_x9-Q.js", "/assets/index-Ab3_x9-Q.js", "text/javascript; charset=utf-8"},
      {"/assets/index-Zz9_k2-P.css", "/assets/index-Zz9_k2-P.css", "text/css; charset=utf-8"},
      {"/assets/sora-latin-Qw3_e8-R.woff2", "/assets/sora-latin-Qw3_e8-R.woff2", "font/woff2"},
      {"/assets/slide-dark-Hy7_u1-S.webp", "/assets/slide-dark-Hy7_u1-S.webp", "image/webp"},
      {"/emoji/2764.svg", "/emoji/2764.svg", "image/svg+xml"},
      {"/emoji/LICENSE", "/emoji/LICENSE", "text/plain; charset=utf-8"},
      {"/notes/a%20b.txt", "/notes/a b.txt", "text/plain; charset=utf-8"},
      {"/notes/caf%C3%A9.txt", "/notes/café.txt", "text/plain; charset=utf-8"},
      {"/notes/empty.txt", "/notes/empty.txt", "text/plain; charset=utf-8"},
      {"/%65moji/2764.svg", "/emoji/2764.svg", "image/svg+xml"},
      // Unknown paths, also malformed escapes and climbing, show the app's page.
      {"/workspace/123/page", "/index.html", "text/html; charset=utf-8"},
      {"/emoji/1f600.svg", "/index.html", "text/html; charset=utf-8"},
      {"/notes/a%2", "/index.html", "text/html; charset=utf-8"},
      {"/../index.html", "/index.html", "text/html; charset=utf-8"},
      {"//", "/index.html", "text/html; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_key(table(), c.path), c.key);
    const Response r = serve(table(), c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.body, file_bytes(c.key));
    const bool html = c.key.ends_with(".html");
    EXPECT_EQ(r.headers.size(), html ? 1u : 0u);
  }
}

TEST(AssetServe, HtmlCarriesThePolicyWithHashesInScriptSrcOnly) {
  const Response page = serve(table(), "/");
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  const std::string& policy = page.headers[0].second;
  // The closing ";" pins the order and the end of the directive: shared hash first, then the
  // page's own, and nothing after them.
  EXPECT_NE(policy.find("script-src 'self' " + SHELL_SCRIPT_HASH + " " + INLINE_HASH + ";"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline';"), std::string::npos) << policy;
  // The search starts at style-src, so the hashes in the earlier script-src do not count. The
  // check above makes sure that style-src is there to start from.
  EXPECT_EQ(policy.find("sha256", policy.find("style-src")), std::string::npos) << policy;
  EXPECT_TRUE(policy.starts_with("default-src 'self'; "));
  // Holds only while the configured policy is already in the form the rewrite produces: directives
  // joined by "; ", with no trailing semicolon.
  EXPECT_EQ(with_script_sources(config::app().csp, {}), config::app().csp);
}

TEST(AssetServe, PolicyRewriteTouchesScriptSrcAlone) {
  // Covers a directive in the middle, one with no sources yet, a longer name that merely begins
  // with script-src, and a policy that lacks the directive.
  const std::pair<std::string, std::string> cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'",
       "default-src 'self'; script-src 'self' 'h'; style-src 'self'"},
      {"script-src", "script-src 'h'"},
      {"script-src-elem 'self'; script-src 'self'", "script-src-elem 'self'; script-src 'self' 'h'"},
      {"default-src 'self'", "default-src 'self'"},
  };
  for (const auto& [policy, want] : cases) EXPECT_EQ(with_script_sources(policy, {"'h'"}), want) << policy;
}

TEST(AssetServe, TableWithoutThePageAnswersNotFound) {
  // With one entry, any hash modulo 1 gives index 0, so each lookup lands on "/a.js" and the key
  // comparison alone rejects it. The empty value is never decompressed, because no request here
  // matches that key.
  static constexpr AssetEntry ENTRIES[] = {{"/a.js", "", 0}};
  static constexpr Displacement DISPLACEMENTS[] = {{0, 0}};
  const AssetTable no_page(1, DISPLACEMENTS, ENTRIES, {}, {}, {});
  const Response r = serve(no_page, "/missing");
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(r.body.empty());
  EXPECT_TRUE(no_page.csp_hashes("/index.html").empty());
}

}  // namespace
}  // namespace nuvel::assets

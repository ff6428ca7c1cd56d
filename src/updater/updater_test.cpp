#include "updater/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/plugin_test_host.hpp"
#include "store/test_support.hpp"
#include "updater/http.hpp"
#include "updater/test_server.hpp"
#include "updater/test_signing.hpp"

namespace nuvel::updater {
namespace {

using testing::bytes_of;
using testing::LoopbackServer;
using testing::SigningKey;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison, not an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned mode_of(const std::string& path) {
  // Zeroed first, so a failed stat yields mode 0, which matches none of the modes the tests
  // expect.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type bits: a regular file's 0100750 becomes 0750.
  return st.st_mode & 07777;
}

// Gives each test its own directory, server, key and package. The served state is valid as it
// stands, so a test needs to change just the part it is about.
class UpdaterFeed : public ::testing::Test {
 protected:
  // The package must be filled before publish() runs, because the manifest carries its size and a
  // signature over its bytes.
  void SetUp() override {
    auto made = store::make_test_dir();
    ASSERT_TRUE(made) << made.error_text();
    dir = *made;
    target = dir + "/nuvel";
    staged = dir + "/.nuvel.update";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the mode is changed.
    std::ofstream(target, std::ios::binary) << "old program";
    // Differs from the 0600 of the staged file, so a test can tell whether an install kept the
    // program's own mode.
    std::filesystem::permissions(target, std::filesystem::perms(0750));
    // Large enough to arrive in several chunks.
    package.resize(700 * 1024);
    // A fixed pattern, the same on each run. For i = 1 the product 2654435761 shifted right by 13
    // is 324027, whose low byte is 0xBB.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = char((i * 2654435761u) >> 13);
    server.serve("/nuvel-1.35.0", package);
    publish({});
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Settings with which a check succeeds. Tests take a copy and alter single fields, so a refusal
  // can be traced to that field.
  Options options() const {
    Options o;
    o.endpoint = server.url("/latest.json");
    o.public_key = signer.public_key_setting();
    // Lies below the published 1.35.0 and above the manifest's minVersion of 1.30.0 and
    // highestMandatoryVersion of 1.33.0.
    o.current_version = "1.34.0";
    o.target = target;
    o.platform = "linux-x86_64";
    // The test server speaks plain http. Without this option the check ends with "the update
    // address must use https", as a row of CheckFailures shows.
    o.allow_loopback_http = true;
    return o;
  }

  // The manifest of 1.35.0 with its size and signature, changed by `changes`.
  nlohmann::ordered_json publish(const nlohmann::ordered_json& changes) {
    nlohmann::ordered_json m = {
        {"version", "1.35.0"},
        {"notes", "Faster search"},
        {"pub_date", "2025-03-01T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.url("/nuvel-1.35.0")}, {"signature", signer.signature_setting(bytes_of(package))}}}}},
        {"size", package.size()},
        {"mandatory", false},
        {"minVersion", "1.30.0"},
        {"highestMandatoryVersion", "1.33.0"},
    };
    // Replaces whole top-level values and does not merge nested objects: a "platforms" change
    // drops the default linux-x86_64 entry unless it brings its own. An empty `{}` arrives as null
    // and changes nothing.
    if (!changes.is_null()) m.update(changes);
    // Serving the same path again replaces the manifest, so a test can publish repeatedly and the
    // next check sees the latest one. The returned JSON lets callers compare it with what the
    // updater hands back.
    server.serve("/latest.json", m.dump());
    return m;
  }

  // Its public half goes into options() and it signs the default package, so both must come from
  // this one object for a signature to verify.
  SigningKey signer;
  LoopbackServer server;
  // `staged` is the path where the tests expect the download to appear: a dot file in the same
  // directory as the program.
  std::string dir, target, staged, package;
};

// Having nothing to offer is a success with an empty optional, not an error. The rows cover
// versions that are not newer than 1.34.0 and a manifest without an entry for this platform.
TEST_F(UpdaterFeed, CheckAnswersTheNewerReleaseOnly) {
  struct Row {
    const char* name;
    nlohmann::ordered_json changes;
    bool offered;
  };
  const Row rows[] = {
      {"newer", {}, true},
      {"same version", {{"version", "1.34.0"}}, false},
      {"older", {{"version", "1.33.9"}}, false},
      {"pre-release of this version", {{"version", "1.34.0-rc.1"}}, false},
      {"no package for this platform", {{"platforms", {{"linux-aarch64", {{"url", "https://e.test/p"}, {"signature", "s"}}}}}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto served = publish(row.changes);
    // A new updater for each row, so an offer kept from the "newer" row cannot satisfy a later
    // download.
    Updater updater(options());
    auto release = updater.check();
    ASSERT_TRUE(release) << release.error_text();
    ASSERT_EQ(release->has_value(), row.offered);
    if (row.offered) {
      EXPECT_EQ((*release)->version, "1.35.0");
      EXPECT_EQ((*release)->raw, served);
    } else {
      EXPECT_EQ(updater.download({}).error_text(), "no update to download; check for one first");
    }
  }

  Options off = options();
  off.endpoint.clear();
  // With both settings empty the missing feed is reported. The "no key" row of CheckFailures
  // clears the key alone and gets the message about the key.
  off.public_key.clear();
  // Counted beforehand because the rows above have already fetched the manifest; the test needs
  // the difference, not a total of zero.
  int asked = server.requests("/latest.json");
  auto none = Updater(off).check();
  EXPECT_EQ(none.error_text(), "updates are not set up: this build has no update feed");
  EXPECT_EQ(server.requests("/latest.json"), asked);  // updates off: nothing fetched
}

// Each row spoils one setting of a working configuration and expects one exact message.
TEST_F(UpdaterFeed, CheckFailures) {
  // One byte over the limit. The expected message is about size although the spaces are not JSON
  // either, so the limit has to act before parsing.
  server.serve("/big.json", std::string(MAX_MANIFEST_BYTES + 1, ' '));
  server.serve("/page.html", "<html></html>");
  // Leads to a manifest that would pass, so the redirect itself is the sole reason for the failure
  // expected below.
  server.redirect("/moved.json", server.url("/latest.json"));
  struct Row {
    const char* name;
    std::function<void(Options&)> change;
    std::string error;
  };
  const Row rows[] = {
      {"no key", [](Options& o) { o.public_key.clear(); }, "updates are not set up: no update public key is configured"},
      {"bad key", [](Options& o) { o.public_key = "c2VjcmV0"; },
       "updates are not set up: the update public key is not a minisign public key"},
      {"plain http elsewhere", [](Options& o) { o.endpoint = "http://updates.example.test/latest.json"; },
       "the update address must use https"},
      {"loopback http without the test option", [](Options& o) { o.allow_loopback_http = false; },
       "the update address must use https"},
      {"not an address", [](Options& o) { o.endpoint = "updates/latest.json"; }, "the update address is not a valid address"},
      {"missing", [this](Options& o) { o.endpoint = server.url("/gone.json"); }, "the update server answered HTTP 404"},
      {"too large", [this](Options& o) { o.endpoint = server.url("/big.json"); },
       "the download is larger than expected (more than 1048576 bytes)"},
      {"not a manifest", [this](Options& o) { o.endpoint = server.url("/page.html"); },
       "the update manifest is not valid: it is not JSON"},
      {"bad running version", [](Options& o) { o.current_version = "dev"; },
       "the running version \"dev\" is not a release version"},
  };
  for (const auto& row : rows) {
    // A fresh copy per row keeps one row's change from leaking into the next.
    Options o = options();
    row.change(o);
    auto release = Updater(o).check();
    // The word "answered" takes the place of an error text, so an unexpected success prints as a
    // readable mismatch.
    EXPECT_EQ(release.ok() ? "answered" : release.error_text(), row.error) << row.name;
  }
  // Redirects may only lead to https.
  Options moved = options();
  moved.endpoint = server.url("/moved.json");
  auto release = Updater(moved).check();
  ASSERT_FALSE(release);
  EXPECT_TRUE(release.error_text().starts_with("the update server could not be reached: ")) << release.error_text();
}

// Follows one updater through all three steps. It has to be the same object, since the offer and
// the downloaded package are remembered between calls.
TEST_F(UpdaterFeed, DownloadThenInstallReplacesTheProgram) {
  Updater updater(options());
  ASSERT_TRUE(updater.check());
  std::uint64_t total = 0;
  int events = 0;
  auto downloaded = updater.download([&](std::uint64_t chunk, std::optional<std::uint64_t> length) {
    // The callback receives the size of the newest batch, not a running total, so the sum must
    // come to the package size of 716800 bytes.
    total += chunk;
    ++events;
    // An empty optional does not equal a number, so this also requires that the length is known.
    EXPECT_EQ(length, package.size());
  });
  ASSERT_TRUE(downloaded) << downloaded.error_text();
  EXPECT_EQ(total, package.size());
  EXPECT_GE(events, 2);  // batched, but more than one event for 700 KiB
  EXPECT_EQ(read_file(target), "old program");  // nothing replaced before the install
  EXPECT_EQ(read_file(staged), package);
  EXPECT_EQ(mode_of(staged), 0600u);

  auto installed = updater.install();
  ASSERT_TRUE(installed) << installed.error_text();
  EXPECT_EQ(read_file(target), package);
  // The staged file had mode 0600, so the install must have given the new program the old one's
  // mode.
  EXPECT_EQ(mode_of(target), 0750u);
  EXPECT_FALSE(std::filesystem::exists(staged));
  // A finished install uses up the download; a second one has nothing to work on.
  EXPECT_EQ(updater.install().error_text(), "no downloaded update to install");
}

// Whatever the reason for the refusal, three things must hold afterwards: no staged file, nothing
// to install, and an unchanged program.
TEST_F(UpdaterFeed, RefusedDownloadsLeaveNothingToInstall) {
  SigningKey stranger;
  std::string tampered = package;
  // Flipping one bit keeps the length the same, so the size checks pass and the signature has to
  // catch it.
  tampered[1000] ^= 1;
  server.serve("/tampered", tampered);
  // Five bytes more than the size in the manifest, which sets the limit for the download.
  server.serve("/longer", package + "extra");
  server.serve("/longer-unannounced", package + "extra", false);
  // Leaves out the first ten bytes. The row expects the message about size, so the length is
  // judged before the signature.
  server.serve("/shorter", package.substr(10));
  auto entry = [&](const std::string& path, const std::string& signature) {
    return nlohmann::ordered_json{{"linux-x86_64", {{"url", server.url(path)}, {"signature", signature}}}};
  };
  // Made over the untouched package. The tampered, longer and shorter rows pair it with other
  // bytes.
  const std::string good_signature = signer.signature_setting(bytes_of(package));
  KeyId other_id = signer.key_id;
  other_id[7] ^= 0x80;
  struct Row {
    const char* name;
    nlohmann::ordered_json platforms;
    std::string error;
  };
  const Row rows[] = {
      {"tampered package", entry("/tampered", good_signature), "the update signature does not match the package"},
      {"signed by a stranger", entry("/nuvel-1.35.0", stranger.signature_setting(bytes_of(package))),
       "the update signature was made with another key (key id " + key_id_text(stranger.key_id) + ", expected " +
           key_id_text(signer.key_id) + ")"},
      {"larger than announced", entry("/longer", good_signature),
       "the download is larger than expected (more than " + std::to_string(package.size()) + " bytes)"},
      {"larger, without a length", entry("/longer-unannounced", good_signature),
       "the download is larger than expected (more than " + std::to_string(package.size()) + " bytes)"},
      {"shorter than announced", entry("/shorter", good_signature),
       "the update package is smaller than its manifest says"},
      {"missing package", entry("/gone", good_signature), "the update server answered HTTP 404"},
      {"package over plain http elsewhere",
       {{"linux-x86_64", {{"url", "http://updates.example.test/nuvel"}, {"signature", good_signature}}}},
       "the update address must use https"},
      {"broken signature", entry("/nuvel-1.35.0", "c2ln"), "the update signature is not a minisign signature"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Changes the platforms alone, so the manifest still announces the size of the untouched
    // package.
    publish({{"platforms", row.platforms}});
    Updater updater(options());
    // A signature that cannot be read is refused by the check already.
    auto checked = updater.check();
    // Takes the error from whichever step refuses first, so one table can cover refusals by the
    // check and by the download.
    EXPECT_EQ(checked ? updater.download({}).error_text() : checked.error_text(), row.error);
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_EQ(updater.install().error_text(), "no downloaded update to install");
    EXPECT_EQ(read_file(target), "old program");
  }
}

// A signature that verifies is not enough: its trusted comment must carry the offered version and
// the running platform as whole fields.
TEST_F(UpdaterFeed, TheSignatureMustNameTheReleaseAndThisPlatform) {
  // A genuine signature of the older package, offered as a newer release: a downgrade.
  std::string older = "the program of 1.34.0";
  server.serve("/nuvel-1.34.0", older);
  // Signs with the accepted key, so the rows that fail do so because of the comment's text and not
  // because of the key or the bytes.
  auto signature = [&](const std::string& bytes, const std::string& comment) {
    return encode_base64(bytes_of(signer.signature_file(bytes_of(bytes), {.trusted_comment = comment})));
  };
  struct Row {
    const char* name;
    std::string version, path, signature;
    std::string error;  // empty: offered and installed
  };
  const Row rows[] = {
      {"older package under a newer version", "1.36.0", "/nuvel-1.34.0",
       signature(older, "timestamp:1\tfile:nuvel\tversion:1.34.0 platform:linux-x86_64"),
       "the update signature is not for version 1.36.0 on linux-x86_64"},
      {"another platform's package", "1.35.0", "/nuvel-1.35.0",
       signature(package, "version:1.35.0 platform:linux-aarch64"),
       "the update signature is not for version 1.35.0 on linux-x86_64"},
      {"a comment that names no version", "1.35.0", "/nuvel-1.35.0", signature(package, "timestamp:1\tfile:nuvel"),
       "the update signature is not for version 1.35.0 on linux-x86_64"},
      {"a version that only begins the same", "1.35.0", "/nuvel-1.35.0",
       signature(package, "version:1.35.0.1 platform:linux-x86_64"),
       "the update signature is not for version 1.35.0 on linux-x86_64"},
      {"the tool's own comment with our fields", "1.35.0", "/nuvel-1.35.0",
       signature(package, "timestamp:1700000000\tfile:nuvel-1.35.0\thashed\tversion:1.35.0\tplatform:linux-x86_64"), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The size is set to null because the older package is shorter than the default one, and a
    // size error would hide the refusal under test.
    publish({{"version", row.version},
             {"size", nullptr},
             {"platforms", {{"linux-x86_64", {{"url", server.url(row.path)}, {"signature", row.signature}}}}}});
    Updater updater(options());
    auto release = updater.check();
    if (!row.error.empty()) {
      // The mismatch is found by the check, from the manifest alone, before a package is
      // downloaded.
      EXPECT_EQ(release.ok() ? "offered" : release.error_text(), row.error);
      EXPECT_EQ(updater.download({}).error_text(), "no update to download; check for one first");
      EXPECT_EQ(read_file(target), "old program");
      continue;
    }
    // Both layers matter: the result must be a success and the optional inside it must hold a
    // release.
    ASSERT_TRUE(release && *release) << (release ? "none" : release.error_text());
    ASSERT_TRUE(updater.download({}));
    ASSERT_TRUE(updater.install());
    EXPECT_EQ(read_file(target), package);
  }
}

// The second check on the same updater fails, and that must also discard the offer the first one
// found.
TEST_F(UpdaterFeed, AFailedCheckLeavesNothingToDownload) {
  Updater updater(options());
  ASSERT_TRUE(updater.check());
  server.serve("/latest.json", "<html>maintenance</html>");
  EXPECT_FALSE(updater.check());
  EXPECT_EQ(updater.download({}).error_text(), "no update to download; check for one first");
}

// The check still reports the release, but with a text in `managed` that says why this program is
// not replaced here. The download answers with that same text and requests nothing.
TEST_F(UpdaterFeed, AProgramTheSystemInstalledIsNeverDownloadedFor) {
  Options packaged = options();
  // Needs a system where this file exists and came with the installation.
  packaged.target = "/usr/bin/env";
  Updater updater(packaged);
  auto release = updater.check();
  ASSERT_TRUE(release && *release);
  ASSERT_TRUE((*release)->managed.has_value());
  EXPECT_TRUE((*release)->managed->find("package manager") != std::string::npos) << *(*release)->managed;
  int fetched = server.requests("/nuvel-1.35.0");
  EXPECT_EQ(updater.download({}).error_text(), *(*release)->managed);
  EXPECT_EQ(server.requests("/nuvel-1.35.0"), fetched);

  // The counterpart: a program in the test's own directory has no `managed` text.
  Updater ours(options());
  auto mine = ours.check();
  ASSERT_TRUE(mine && *mine);
  EXPECT_FALSE((*mine)->managed.has_value());
}

// The staged file lies on disk between the two steps, so what the download verified may have
// changed by the time of the install.
TEST_F(UpdaterFeed, InstallChecksTheSignatureAgain) {
  Updater updater(options());
  ASSERT_TRUE(updater.check());
  ASSERT_TRUE(updater.download({}));
  // Append mode keeps the verified bytes and adds to them, so the file still begins with a genuine
  // package.
  std::ofstream(staged, std::ios::binary | std::ios::app) << "appended later";
  EXPECT_EQ(updater.install().error_text(), "the update signature does not match the package");
  EXPECT_EQ(read_file(target), "old program");
  // The failed install also removes the file and forgets the download, so trying again cannot pick
  // it up.
  EXPECT_FALSE(std::filesystem::exists(staged));
  EXPECT_EQ(updater.install().error_text(), "no downloaded update to install");

  // A program that is not there: the download says so.
  Options elsewhere = options();
  elsewhere.target = dir + "/missing/nuvel";
  Updater lost(elsewhere);
  // The check does not need the program to exist; the download is the step that looks for it.
  ASSERT_TRUE(lost.check());
  auto failed = lost.download({});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error_text().starts_with("couldn't find the program to update: ")) << failed.error_text();
}

TEST_F(UpdaterFeed, ProxiesFromTheEnvironmentAreIgnored) {
  // A proxy that answers nothing: a transfer through it would fail.
  const char* names[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) ::setenv(name, "http://127.0.0.1:9", 1);
  auto release = Updater(options()).check();
  // Cleared before the assertions, since a failing ASSERT returns at once and would leave the
  // variables set for later tests in this process.
  for (const char* name : names) ::unsetenv(name);
  ASSERT_TRUE(release) << release.error_text();
  EXPECT_TRUE(release->has_value());
}

TEST_F(UpdaterFeed, PluginCommandsCheckDownloadAndInstall) {
  // Published again only to obtain the JSON that the command's answer is compared with.
  auto served = publish({});
  commands::TestApp app;
  // The commands below work on this one shared updater, which is how the download knows what the
  // check found.
  app.states().manage(std::make_shared<Updater>(options()));

  auto checked = commands::testing::call_plugin(app, "updater.check");
  ASSERT_FALSE(checked.answer.is_error()) << checked.answer.text;
  auto answer = nlohmann::ordered_json::parse(checked.answer.text);
  // `managed` is present as null when the program may be replaced, not left out.
  nlohmann::ordered_json expected = {{"version", "1.35.0"}, {"manifest", served}, {"managed", nullptr}};
  EXPECT_EQ(answer, expected);

  auto downloaded = commands::testing::call_plugin(app, "updater.download");
  // A success without a value is the text "null". Errors come through the same field, so a failure
  // prints its message here.
  ASSERT_EQ(downloaded.answer.text, "null");
  std::uint64_t total = 0;
  for (const auto& [name, payload] : app.events()) {
    ASSERT_EQ(name, "updater:progress");
    EXPECT_EQ(payload["contentLength"], package.size());
    total += payload["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package.size());

  auto installed = commands::testing::call_plugin(app, "updater.install");
  ASSERT_EQ(installed.answer.text, "null");
  EXPECT_EQ(read_file(target), package);
  EXPECT_EQ(commands::testing::call_plugin(app, "updater.install").answer.text, "no downloaded update to install");
}

// The combined command still needs an earlier check, and it must not reach the install when the
// download is refused.
TEST_F(UpdaterFeed, PluginDownloadAndInstallInOneCall) {
  commands::TestApp app;
  app.states().manage(std::make_shared<Updater>(options()));
  // Nothing checked yet: nothing is downloaded or replaced.
  auto early = commands::testing::call_plugin(app, "updater.download_and_install");
  EXPECT_EQ(early.answer.text, "no update to download; check for one first");
  EXPECT_EQ(read_file(target), "old program");

  ASSERT_FALSE(commands::testing::call_plugin(app, "updater.check").answer.is_error());
  auto done = commands::testing::call_plugin(app, "updater.download_and_install");
  ASSERT_EQ(done.answer.text, "null");
  std::uint64_t total = 0;
  for (const auto& [name, payload] : app.events()) {
    ASSERT_EQ(name, "updater:progress");
    total += payload["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package.size());
  EXPECT_EQ(read_file(target), package);
  EXPECT_EQ(mode_of(target), 0750u);
  EXPECT_FALSE(std::filesystem::exists(staged));

  // A refused package stops before the install: the program stays as it was.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << "old program";
  std::string tampered = package;
  tampered[10] ^= 1;
  // The manifest stays as it was, so its signature now belongs to other bytes than the ones
  // served.
  server.serve("/nuvel-1.35.0", tampered);
  // The running version comes from the options and not from the program file, so 1.35.0 is offered
  // again although it was just installed.
  ASSERT_FALSE(commands::testing::call_plugin(app, "updater.check").answer.is_error());
  EXPECT_EQ(commands::testing::call_plugin(app, "updater.download_and_install").answer.text,
            "the update signature does not match the package");
  EXPECT_EQ(read_file(target), "old program");
  EXPECT_FALSE(std::filesystem::exists(staged));
}

}  // namespace
}  // namespace nuvel::updater

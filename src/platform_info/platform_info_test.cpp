/*
 * The two text steps, normalising a version and finding VERSION_ID, are tested on literal input,
 * and the command on the machine's own files. The release-stage tests cover the parser and the
 * equality of the compiled document with the one on disk.
 */
#include "platform_info/platform_info.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/test_host.hpp"

namespace nuvel::platform_info {
namespace {

TEST(PlatformInfo, NormalisesVersions) {
  const struct {
    const char* raw;
    std::optional<std::string> want;
  } cases[] = {
      {"14.2.1\n", "14.2.1"}, {"10.15.7", "10.15.7"}, {"15.0", "15.0"},   {"26.1.2.3", "26.1.2"},
      {"14.2b", "14.2"},      {"14..2", "14"},        {"x14", {}},        {"14.1234567.1", "14"},
      {"123456", "123456"},   {"1234567", {}},        {"", {}},           {" 12 ", "12"},
      {"12.", "12"},          {".12", {}},            {"22.04", "22.04"}, {"12\xff", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_os_version(c.raw), c.want) << c.raw;
}

TEST(PlatformInfo, ReadsVersionIdOfOsRelease) {
  EXPECT_EQ(os_release_version_id("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n"), "12");
  EXPECT_EQ(os_release_version_id("NAME=Fedora\nVERSION_ID=40\n"), "40");
  EXPECT_EQ(os_release_version_id("VERSION_ID='22.04'"), "22.04");
  EXPECT_EQ(os_release_version_id("ID=arch\nBUILD_ID=rolling\n"), std::nullopt);  // rolling releases carry none
  // The key must begin the line, so a longer name that ends in it does not match.
  EXPECT_EQ(os_release_version_id("MY_VERSION_ID=3\n"), std::nullopt);
}

TEST(PlatformInfo, CommandAnswersTheRecordInFieldOrder) {
  commands::TestApp app;
  auto answer = commands::call(app, "platform_info").answer;
  ASSERT_FALSE(answer.is_error());
  // Just the beginning is compared, because the version depends on the machine that runs the test.
  EXPECT_TRUE(answer.text.starts_with("{\"platform\":\"linux\",\"os_version\":")) << answer.text;
}

TEST(ReleaseStage, ReadsTheTrimmedStage) {
  EXPECT_EQ(release_stage(), "beta");
  EXPECT_EQ(release_stage_of(R"({"stage":"  rc "})"), "rc");
  EXPECT_EQ(release_stage_of(R"({"stage":""})"), "");
  EXPECT_EQ(release_stage_of(R"({"stage":3})"), "");
  EXPECT_EQ(release_stage_of(R"({"$doc":"x"})"), "");
  // Text that does not parse gives the same empty stage as a missing one.
  EXPECT_EQ(release_stage_of("{"), "");
}

TEST(ReleaseStage, CompiledCopyMatchesTheDocumentTheWebUiReads) {
  // The path comes from __FILE__, so the source folder must be present where the test runs.
  std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "release_stage.json");
  ASSERT_TRUE(in) << "release_stage.json beside this test";
  std::stringstream s;
  s << in.rdbuf();
  // The whole text is compared, including "$doc" and the final newline.
  EXPECT_EQ(s.str(), RELEASE_STAGE_DOC);
}

}  // namespace
}  // namespace nuvel::platform_info

/*
 * Feeds argument lists through application_arguments and compares the whole result, so a missing,
 * extra or reordered entry fails.
 */
#include "shell/arguments.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

namespace nuvel::shell {
namespace {

// Taken by value because argv needs writable strings that live until the call returns. No null
// pointer ends this argv, so the count alone bounds it.
std::vector<std::string> args_of(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  return application_arguments(int(argv.size()), argv.data());
}

TEST(ApplicationArguments, OptionsAreDroppedAndFilesBecomeAbsoluteUris) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Relative names resolve against the working folder, so their expected URIs are built from it at
  // run time.
  std::string here = std::string("file://") + cwd;
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> want;
  } cases[] = {
      {{"nuvel"}, {"nuvel"}},
      {{"nuvel", "--x", "-v", "--gapplication-service", "--help"}, {"nuvel"}},
      {{"nuvel", "--x", "/tmp/a.md", "-q"}, {"nuvel", "file:///tmp/a.md"}},
      {{"nuvel", "notes.md"}, {"nuvel", here + "/notes.md"}},
      {{"nuvel", "file:///tmp/b%20c.md"}, {"nuvel", "file:///tmp/b%20c.md"}},
      {{"nuvel", "--", "-odd.md", "--x"}, {"nuvel", here + "/-odd.md", here + "/--x"}},
      {{"nuvel", ""}, {"nuvel"}},
  };
  for (const auto& c : cases) EXPECT_EQ(args_of(c.argv), c.want) << c.argv.back();
}

}  // namespace
}  // namespace nuvel::shell

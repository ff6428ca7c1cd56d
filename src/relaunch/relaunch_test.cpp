/*
 * Runs the relaunch script against real processes, and checks the path and command line parsing on
 * fixed text. The fixture writes a small shell program that records its arguments in a file, so
 * the file's existence shows that a start happened and its content shows what was passed. The
 * script replaces itself with that program through exec, so waiting for the script's pid also
 * waits for the program.
 */
#include "relaunch/relaunch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace nuvel::relaunch {
namespace {

namespace fs = std::filesystem;

// A stand-in for the installed program: writes each argument it got on a line of `out`.
class RelaunchScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep the directories of parallel runs apart.
    dir = fs::temp_directory_path() / ("nuvel-relaunch-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The space in the name makes the test fail if the script ever uses $program unquoted.
    program = (dir / "stand in").string();
    out = dir / "out";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out.string()
                           << "'\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }

  static pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, c.data(), environ), 0);
    return pid;
  }
  static int wait_exit(pid_t pid) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    // A process ended by a signal reports -1, which no normal exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const {
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir, out;
  std::string program;
};

TEST_F(RelaunchScript, WaitsForTheOldProcessThenStartsTheProgramWithItsArguments) {
  pid_t old = spawn({"/bin/sleep", "30"});
  auto script = start_script(program, old, WAIT_LIMIT, {"--open", "a b", "", "ünï"});
  // The script is a direct child of the test even in its own session, so waitpid works on it
  // below.
  ASSERT_TRUE(script.ok()) << script.error_text();
  ::usleep(300'000);
  EXPECT_FALSE(fs::exists(out)) << "started while the old process still ran";
  ::kill(old, SIGKILL);
  wait_exit(old);
  EXPECT_EQ(wait_exit(*script), 0);
  // The empty argument shows up as the blank line, and "a b" stays on one line because it was
  // never split.
  EXPECT_EQ(output(), "--open\na b\n\nünï\n");
}

TEST_F(RelaunchScript, WithoutArgumentsStartsThePlainProgram) {
  pid_t old = spawn({"/bin/true"});
  wait_exit(old);
  auto script = start_script(program, old, WAIT_LIMIT, {});
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(wait_exit(*script), 0);
  // The redirection creates the file even when the loop prints nothing, which tells a start
  // without arguments from no start at all.
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(output(), "");
}

TEST_F(RelaunchScript, AnUnreapedOldProcessCountsAsEnded) {
  pid_t old = spawn({"/bin/true"});
  ::usleep(100'000);  // now a zombie: it holds nothing any more
  // kill -0 still succeeds on a zombie, so without the script's check for state Z the three polls
  // would run out and the exit status would be 1.
  auto script = start_script(program, old, 3, {"x"});
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(wait_exit(*script), 0);
  EXPECT_EQ(output(), "x\n");
  wait_exit(old);
}

TEST_F(RelaunchScript, GivesUpWithoutASecondCopyWhenTheOldProcessOutlivesTheLimit) {
  pid_t old = spawn({"/bin/sleep", "30"});
  // With a limit of 2 the script sleeps twice, counts to 3 on the third pass and exits with 1,
  // after about 0.2 seconds.
  auto script = start_script(program, old, 2, {"x"});
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(wait_exit(*script), 1);
  EXPECT_FALSE(fs::exists(out));
  ::kill(old, SIGKILL);
  wait_exit(old);
}

TEST(RelaunchProgram, ReplacedProgramIsFoundAtItsPathAndMissingOnesAreNot) {
  auto dir = fs::temp_directory_path() / ("nuvel-relaunch-prog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto exe = (dir / "nuvel").string();
  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms::owner_all);
  auto plain = (dir / "plain").string();
  std::ofstream(plain) << "x";

  EXPECT_EQ(installed_program(exe), exe);
  // No file has the name with the suffix, so this passes only through the second try on the
  // shortened path.
  EXPECT_EQ(installed_program(exe + " (deleted)"), exe);
  EXPECT_EQ(installed_program(plain), std::nullopt);  // not executable
  EXPECT_EQ(installed_program((dir / "gone").string() + " (deleted)"), std::nullopt);
  EXPECT_EQ(installed_program(""), std::nullopt);
  fs::remove_all(dir);
}

TEST(RelaunchProgram, CommandLineKeepsEmptyArgumentsAndDropsTheProgram) {
  using V = std::vector<std::string>;
  // The explicit length is needed because a view built from the bare literal would stop at the
  // first NUL. The 18 bytes include the terminator after "b c".
  EXPECT_EQ(split_command_line(std::string_view("/opt/nuvel\0a\0\0b c\0", 18)), (V{"a", "", "b c"}));
  EXPECT_EQ(split_command_line(std::string_view("/opt/nuvel\0", 11)), V{});
  EXPECT_EQ(split_command_line(""), V{});
}

}  // namespace
}  // namespace nuvel::relaunch

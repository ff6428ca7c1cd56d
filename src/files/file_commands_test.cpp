/*
 * Runs the file commands by name against real files in a temporary folder and compares answers,
 * error texts and what is left on disk. The fixture guards one folder, data, and keeps a second,
 * out, beside it to stand for everything outside. Many cases check a failure twice, first for its
 * exact text and then for the absence of side effects such as stray folders or dropped pictures.
 * The last test needs neither folder and covers only the queue of opened files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <sstream>

#include "commands/test_host.hpp"
#include "files/file_ops.hpp"
#include "files/pending_open_files.hpp"
#include "store/test_support.hpp"

namespace fs = std::filesystem;
using namespace nuvel;
using commands::call;
using commands::Json;

namespace {

// D and O are the two folders as text, ready for building command arguments. The two dropped lists
// record what the commands ask the picture cache to forget, single paths in one and folder
// prefixes in the other.
struct FilesFixture : ::testing::Test {
  fs::path root, data, out;
  std::string D, O;
  commands::TestApp app;
  std::shared_ptr<path_guard::PathGuard> guard;
  std::vector<std::string> dropped, dropped_under;

  void SetUp() override {
    // Resolved first, so that a link in the temporary folder's own path cannot make expected paths
    // differ from resolved ones.
    root = fs::canonical(store::make_test_dir().value());
    data = root / "data";
    out = root / "out";
    fs::create_directories(data);
    fs::create_directories(out);
    D = data.string();
    O = out.string();
    guard = std::make_shared<path_guard::PathGuard>(data);
    app.states().manage(guard);
    auto drops = std::make_shared<files::PictureCacheDrops>();
    // The callbacks hold this, so they may run only while the fixture is alive.
    drops->remove = [this](const std::string& p) { dropped.push_back(p); };
    drops->remove_under = [this](const std::string& p) { dropped_under.push_back(p); };
    app.states().manage(drops);
  }
  void TearDown() override { fs::remove_all(root); }

  // Makes the parent folders too, and writes in binary so that the bytes on disk are exactly those
  // given.
  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string get(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  commands::TestAnswer run(const std::string& name, Json args) { return call(app, name, std::move(args)); }
  // Gives the error text, or a marked text holding the real answer when the command succeeded, so
  // a failed comparison shows what came back instead.
  std::string err(const std::string& name, Json args) {
    auto a = run(name, std::move(args));
    return a.answer.is_error() ? a.answer.text : "(no error: " + a.answer.text + ")";
  }
};

// Takes the wording from the guard itself, so the tests check which path was refused without
// repeating the sentence.
std::string refused(const std::string& p) { return path_guard::outside_text(p); }

}  // namespace

TEST_F(FilesFixture, TextFilesRoundTripAndWritesInsideTheDataFolderAreAtomic) {
  std::string path = D + "/a/b/settings.json";
  ASSERT_FALSE(run("write_text_file", {{"path", path}, {"contents", "one"}}).answer.is_error());
  // The second write must replace an existing file, and its text holds a character of more than
  // one byte.
  ASSERT_FALSE(run("write_text_file", {{"path", path}, {"contents", "twö"}}).answer.is_error());
  EXPECT_EQ(run("read_text_file", {{"path", path}}).json(), "twö");
  // The atomic write puts its temporary file in this same folder, so a listing with one name shows
  // it was renamed away.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(data / "a" / "b")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});  // no temporary file left behind

  // Neither byte can occur in valid UTF-8, so the file reads well but fails the text check.
  put(data / "bad.txt", "\xff\xfe");
  EXPECT_EQ(err("read_text_file", {{"path", D + "/bad.txt"}}), "stream did not contain valid UTF-8");
  EXPECT_EQ(err("read_text_file", {{"path", D + "/missing.txt"}}), "No such file or directory");
  EXPECT_EQ(err("read_text_file", {{"path", D}}), "Is a directory");

  // Refused: nothing is created, not even the folders on the way.
  EXPECT_EQ(err("write_text_file", {{"path", O + "/new/x.md"}, {"contents", "x"}}), refused(O + "/new/x.md"));
  EXPECT_FALSE(fs::exists(out / "new"));
  // Without arguments the call fails while decoding, and the message has to name the missing
  // argument.
  EXPECT_EQ(err("read_text_file", Json::object()),
            run("read_text_file", Json::object()).answer.text);  // the decoding error for path
  EXPECT_NE(err("read_text_file", Json::object()).find("path"), std::string::npos);
}

TEST_F(FilesFixture, ManyTextFilesAreReadInOneCallEachWithItsOwnAnswer) {
  put(data / "a.md", "# A");
  put(data / "bad.txt", "\xff\xfe");
  put(out / "secret.md", "outside");
  // One path that works, then a missing file, bytes that are not UTF-8, a file outside and a
  // folder, then the first path again. The repeat shows that reading goes on after errors and that
  // duplicates are answered twice.
  auto answer = run("read_text_files", {{"paths", {D + "/a.md", D + "/missing.md", D + "/bad.txt", O + "/secret.md", D, D + "/a.md"}}}).json();
  Json expected = Json::array();
  expected.push_back({{"text", "# A"}});
  // The expected errors come from the single-file command, so the two commands must agree word for
  // word.
  for (const std::string& path : {D + "/missing.md", D + "/bad.txt", O + "/secret.md", D}) expected.push_back({{"error", err("read_text_file", {{"path", path}})}});
  expected.push_back({{"text", "# A"}});
  EXPECT_EQ(answer, expected);
  EXPECT_EQ(run("read_text_files", {{"paths", Json::array()}}).json(), Json::array());

  // One path over the limit fails the call as a whole; after pop_back the list is exactly at the
  // limit and is accepted.
  std::vector<std::string> many(files::READ_TEXT_FILES_MAX + 1, D + "/a.md");
  EXPECT_EQ(err("read_text_files", {{"paths", many}}), "read_text_files: at most 64 paths a call, 65 given");
  many.pop_back();
  EXPECT_EQ(run("read_text_files", {{"paths", many}}).json().size(), files::READ_TEXT_FILES_MAX);
  EXPECT_NE(err("read_text_files", {{"paths", "x"}}).find("paths"), std::string::npos);
}

TEST_F(FilesFixture, GrantedSaveTargetIsWrittenInPlace) {
  // The grant is recorded without an extension, as a dialog may return it, and must cover Notes.md
  // and the "Notes assets" folder.
  ASSERT_TRUE(guard->record("save-markdown", O + "/Notes"));
  ASSERT_FALSE(run("write_text_file", {{"path", O + "/Notes.md"}, {"contents", "# hi"}}).answer.is_error());
  EXPECT_EQ(get(out / "Notes.md"), "# hi");
  ASSERT_FALSE(run("create_dir_all", {{"path", O + "/Notes assets/img"}}).answer.is_error());
  EXPECT_TRUE(fs::is_directory(out / "Notes assets" / "img"));
  // The grant is for writing, so the file just written still cannot be read back through the
  // command.
  EXPECT_EQ(err("read_text_file", {{"path", O + "/Notes.md"}}), refused(O + "/Notes.md"));
}

TEST_F(FilesFixture, FoldersAndDeletion) {
  ASSERT_FALSE(run("create_dir_all", {{"path", D + "/x/y"}}).answer.is_error());
  ASSERT_FALSE(run("create_dir_all", {{"path", D + "/x/y"}}).answer.is_error());  // already there
  put(data / "file", "1");
  // mkdirat reports that the name exists, which counts as success only if a folder holds it; here
  // it is a file.
  EXPECT_EQ(err("create_dir_all", {{"path", D + "/file"}}), "File exists");

  EXPECT_EQ(err("delete_file", {{"path", D + "/x"}}), "Is a directory");
  EXPECT_EQ(err("delete_file", {{"path", D + "/nope"}}), "No such file or directory");
  // Both deletions above failed, so no picture may have been dropped.
  EXPECT_TRUE(dropped.empty());
  ASSERT_FALSE(run("delete_file", {{"path", D + "/file"}}).answer.is_error());
  EXPECT_FALSE(fs::exists(data / "file"));
  EXPECT_EQ(dropped, std::vector<std::string>{D + "/file"});

  // A link inside the removed tree is removed as a link; what it points at stays.
  put(out / "keep.txt", "k");
  // The folder holds a file and a link that leads out of the data folder, to show that removal
  // does not follow it.
  put(data / "pics" / "a" / "1.png", "p");
  fs::create_directory_symlink(out, data / "pics" / "a" / "link");
  ASSERT_FALSE(run("remove_dir_all", {{"path", D + "/pics/"}}).answer.is_error());
  EXPECT_FALSE(fs::exists(data / "pics"));
  EXPECT_TRUE(fs::exists(out / "keep.txt"));
  // The argument already ended in a slash, and the prefix must still end in exactly one.
  EXPECT_EQ(dropped_under, std::vector<std::string>{D + "/pics/"});
  ASSERT_FALSE(run("remove_dir_all", {{"path", D + "/pics"}}).answer.is_error());  // gone already: success
  EXPECT_EQ(dropped_under.size(), 1u);
  // The data folder itself may not be removed, although everything in it may.
  EXPECT_EQ(err("remove_dir_all", {{"path", D}}), refused(D));
}

TEST_F(FilesFixture, ProbingAndListing) {
  EXPECT_EQ(run("path_exists", {{"path", D + "/missing"}}).json(), false);
  EXPECT_EQ(err("path_exists", {{"path", O + "/x"}}), refused(O + "/x"));
  put(data / "five", "12345");
  // The links let the checks below tell calls that follow a link from those that report the link
  // itself.
  fs::create_symlink(data / "five", data / "five_link");
  fs::create_directory(data / "folder");
  fs::create_directory_symlink(data / "folder", data / "folder_link");
  EXPECT_EQ(run("path_exists", {{"path", D + "/five"}}).json(), true);
  // Size follows the link to the five bytes of its target, and a folder reports 0 rather than its
  // size on disk.
  EXPECT_EQ(run("file_size", {{"path", D + "/five_link"}}).json(), 5);
  EXPECT_EQ(run("file_size", {{"path", D + "/folder"}}).json(), 0);
  EXPECT_EQ(err("file_size", {{"path", D + "/nope"}}), "No such file or directory");

  // A name that is not valid UTF-8 is left out of listings, which is why four entries are expected
  // and not five.
  put(data / "bad\xff", "");
  auto entries = run("list_dir_entries", {{"path", D}}).json();
  std::vector<std::string> seen;
  // A slash marks isDir. folder_link has none, because an entry is judged by its own type and not
  // by what it points at.
  for (auto& e : entries) seen.push_back(e["name"].get<std::string>() + (e["isDir"].get<bool>() ? "/" : ""));
  // The system returns entries in no fixed order, so they are sorted before comparing.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"five", "five_link", "folder/", "folder_link"}));
  // The array's opening bracket is at position 0, so finding the first object with its name key at
  // 1 shows name is written first.
  EXPECT_EQ(run("list_dir_entries", {{"path", D}}).answer.text.find("{\"name\""), 1u);  // key order
  EXPECT_EQ(run("list_dir", {{"path", D}}).json().size(), 4u);
  EXPECT_EQ(err("list_dir", {{"path", D + "/five"}}), "Not a directory");
}

TEST_F(FilesFixture, CopyAndMove) {
  put(data / "src.txt", "hello");
  // The folders deep and er do not exist yet; the copy makes them and answers the five bytes
  // copied.
  auto copied = run("copy_file", {{"from", D + "/src.txt"}, {"to", D + "/deep/er/dst.txt"}});
  EXPECT_EQ(copied.json(), 5);
  EXPECT_EQ(get(data / "deep" / "er" / "dst.txt"), "hello");
  // Onto itself: the content survives.
  EXPECT_EQ(run("copy_file", {{"from", D + "/src.txt"}, {"to", D + "/src.txt"}}).json(), 5);
  EXPECT_EQ(get(data / "src.txt"), "hello");
  // First refusal wins and nothing is touched.
  EXPECT_EQ(err("copy_file", {{"from", O + "/a"}, {"to", O + "/b/c"}}), refused(O + "/a"));
  EXPECT_EQ(err("copy_file", {{"from", D + "/src.txt"}, {"to", O + "/b/c"}}), refused(O + "/b/c"));
  // Both ends are checked before folders are made, so the refused target leaves no folder b
  // behind.
  EXPECT_FALSE(fs::exists(out / "b"));

  // The source must still be there after a refused target.
  EXPECT_EQ(err("move_path", {{"from", D + "/src.txt"}, {"to", O + "/moved.txt"}}), refused(O + "/moved.txt"));
  EXPECT_TRUE(fs::exists(data / "src.txt"));
  ASSERT_FALSE(run("move_path", {{"from", D + "/src.txt"}, {"to", D + "/m/moved.txt"}}).answer.is_error());
  EXPECT_EQ(get(data / "m" / "moved.txt"), "hello");
  EXPECT_FALSE(fs::exists(data / "src.txt"));
}

TEST_F(FilesFixture, ATrailingSlashNamesAFolder) {
  put(data / "note.md", "text");
  fs::create_directory(data / "folder");
  // The rows run in order on the same files, so note.md has to come through the failing rows
  // unchanged for the later ones to mean anything.
  struct Case {
    const char* command;
    Json args;
    std::string answer;  // the error, or "ok"
  } cases[] = {
      {"read_text_file", {{"path", D + "/note.md/"}}, "Not a directory"},
      {"file_size", {{"path", D + "/note.md/"}}, "Not a directory"},
      {"delete_file", {{"path", D + "/note.md/"}}, "Not a directory"},
      {"remove_dir_all", {{"path", D + "/note.md/"}}, "Not a directory"},
      {"write_text_file", {{"path", D + "/note.md/"}, {"contents", "new"}}, "Not a directory"},
      {"copy_file", {{"from", D + "/note.md/"}, {"to", D + "/copy.md"}}, "Not a directory"},
      {"copy_file", {{"from", D + "/note.md"}, {"to", D + "/copy.md/"}}, "Is a directory"},
      {"move_path", {{"from", D + "/note.md"}, {"to", D + "/moved/"}}, "Not a directory"},
      {"write_text_file", {{"path", D + "/fresh.md/"}, {"contents", "new"}}, "Is a directory"},
      {"write_text_file", {{"path", D + "/new/fresh.md/"}, {"contents", "new"}}, "Is a directory"},
      {"read_text_file", {{"path", D + "/folder/"}}, "Is a directory"},
      {"list_dir", {{"path", D + "/folder/"}}, "ok"},
      {"create_dir_all", {{"path", D + "/made/"}}, "ok"},
  };
  for (auto& c : cases) {
    // Only the error text is compared; any success counts as "ok", and the failure message prints
    // the command with its arguments.
    auto a = run(c.command, c.args);
    EXPECT_EQ(a.answer.is_error() ? a.answer.text : "ok", c.answer) << c.command << " " << c.args.dump();
  }
  // For this probe the trailing slash on a file is no error: there is no such folder, so the
  // answer is false.
  EXPECT_EQ(run("path_exists", {{"path", D + "/note.md/"}}).json(), false);
  // The refused rows must have neither changed the file nor made copy.md or fresh.md.
  EXPECT_EQ(get(data / "note.md"), "text");
  EXPECT_FALSE(fs::exists(data / "copy.md"));
  EXPECT_FALSE(fs::exists(data / "fresh.md"));
  EXPECT_TRUE(fs::is_directory(data / "made"));
}

TEST_F(FilesFixture, AWriteThatFailsOnTheWayLeavesNoFolderItMade) {
  // One character over the system's limit for a name, so the path fails only after the folders a
  // and b could have been made; both must be gone again.
  std::string too_long(NAME_MAX + 1, 'n');
  for (const char* command : {"write_text_file", "create_dir_all"}) {
    auto a = run(command, {{"path", D + "/a/b/" + too_long + "/c/x.md"}, {"contents", "x"}});
    EXPECT_EQ(a.answer.text, "File name too long") << command;
    EXPECT_FALSE(fs::exists(data / "a")) << command;
  }
  // This folder was there before the calls, so it must stay while the new folder under it is taken
  // away.
  fs::create_directory(data / "kept");
  // The missing source is reported rather than the overlong target name, because the source is
  // opened before the target's folders are made.
  EXPECT_EQ(err("copy_file", {{"from", D + "/nope"}, {"to", D + "/kept/new/" + too_long}}),
            "No such file or directory");
  put(data / "src.txt", "s");
  EXPECT_EQ(err("copy_file", {{"from", D + "/src.txt"}, {"to", D + "/kept/new/" + too_long + "/x"}}),
            "File name too long");
  EXPECT_TRUE(fs::is_empty(data / "kept"));
}

TEST(PendingOpenFiles, TakeDrainsBatchesOldestFirst) {
  commands::TestApp app;
  auto pending = std::make_shared<files::PendingOpenFiles>();
  app.states().manage(pending);
  // One inner list stands for the files of one opening, and taking must keep that grouping.
  pending->batches.lock_ignoring_poison()->push_back({"/a.md", "/b.md"});
  pending->batches.lock_ignoring_poison()->push_back({"/c.md"});
  EXPECT_EQ(call(app, "take_pending_open_files").json(), Json::parse(R"([["/a.md","/b.md"],["/c.md"]])"));
  EXPECT_EQ(call(app, "take_pending_open_files").json(), Json::array());
  pending->batches.lock_ignoring_poison()->push_back({"/d.md"});
  // A batch is waiting when the lock is marked poisoned, yet the command answers an empty list.
  pending->batches.lock_ignoring_poison().poison();
  EXPECT_EQ(call(app, "take_pending_open_files").json(), Json::array());  // poisoned: empty, no error
}

/*
 * Builds a throwaway tree of real folders and links, drives the guard over it and compares what
 * comes back. Each check is boiled down to one word, so a table of path, mode and word can state
 * the access rules; further tests cover link resolution, refused and evicted grants, the data
 * folder that is set once, and a link swapped in between check and use. Order counts inside a
 * test: grants are recorded before the paths that rely on them, and a newer grant is found before
 * an older one.
 */
#include "path_guard/path_guard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "commands/test_host.hpp"
#include "store/test_support.hpp"

namespace fs = std::filesystem;
using namespace nuvel;
using path_guard::AccessMode;
using path_guard::PathGuard;
using path_guard::Via;
using path_guard::outside_text;
using path_guard::own_file_text;
using path_guard::resolve;
using path_guard::MAX_GRANTS;

namespace {

// The temporary folder is made canonical first, because the guard answers resolved paths and the
// tests compare them with these fields as they stand. If the system's temporary folder were itself
// reached through a link, those comparisons would fail otherwise.
struct Tree {
  fs::path root, data, out, granted;
  Tree() {
    auto dir = store::make_test_dir();
    root = fs::canonical(dir.value());
    data = root / "data";
    out = root / "out";
    granted = root / "granted";
    fs::create_directories(data / "sub");
    // An `accounts` folder one level down is ordinary data, while `Accounts` directly under the
    // data folder is reserved. Its capital letter also shows that the reserved name is compared
    // without regard to case.
    fs::create_directories(data / "x" / "accounts");
    fs::create_directories(data / "Accounts");
    fs::create_directories(out);
    fs::create_directories(granted / "dir" / "sub" / "deeper" / "more");
    touch(data / "x.md");
    touch(out / "secret.txt");
    touch(granted / "dir" / "sub" / "a.md");
    fs::create_directory_symlink(out, data / "link_out");
    fs::create_symlink(out / "secret.txt", data / "link_file");
    // Neither the target nor its parent exists, so following this link must fail rather than be
    // taken for a new file.
    fs::create_symlink(root / "nowhere" / "missing", data / "dangling");
  }
  ~Tree() { fs::remove_all(root); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
};

// Turns a check into one word. The two refusals are recognised by comparing the whole text built
// for the same path; an error of another kind is returned as it is, so it shows up in the failed
// expectation.
std::string outcome(PathGuard& guard, const std::string& path, AccessMode mode) {
  auto r = guard.check(path, mode);
  if (!r) {
    if (r.error_text() == outside_text(path)) return "outside";
    if (r.error_text() == own_file_text(path)) return "own";
    return r.error_text();
  }
  switch (r->via) {
    case Via::DataFolder: return "data";
    case Via::GrantedFile: return "file";
    case Via::GrantedFolder: return "folder";
  }
  return "?";
}

constexpr auto R = AccessMode::Read;
constexpr auto I = AccessMode::Inspect;
constexpr auto W = AccessMode::Write;

}  // namespace

TEST(PathGuard, AttackPathsAndGrants) {
  Tree t;
  PathGuard guard(t.data);
  ASSERT_EQ(guard.data_folder(), t.data);
  std::string D = t.data.string(), O = t.out.string(), G = t.granted.string();
  // Each pick gives two grants, one for the file and one for a folder. `Notes` has no extension,
  // so its grants are `Notes.md` and the folder `Notes assets`.
  ASSERT_TRUE(guard.record("open-markdown", G + "/dir/sub/a.md"));
  ASSERT_TRUE(guard.record("save-markdown", O + "/Notes"));
  ASSERT_TRUE(guard.record("open-markdown", t.root.string() + "/later/x.md"));  // parent does not exist yet
  fs::create_symlink(G + "/dir/sub/a.md", t.data / "link_granted");

  // The case with a NUL gives its length, 27, by hand: 5 characters of `/x.md`, the NUL, and 21
  // after it. Without the length the string would end at the NUL and the case would test plain
  // `/x.md`.
  struct Case {
    std::string path;
    AccessMode mode;
    std::string expected;
  } cases[] = {
      {"", R, "outside"},
      {"", W, "outside"},
      {"notes/a.md", R, "outside"},
      {"notes/a.md", I, "outside"},
      {D + "/x.md", R, "data"},
      {D + "/x.md", W, "data"},
      {D + "/new/deeper/file.md", W, "data"},
      {D + "/sub/", R, "data"},
      // "." "..", empty components and NUL never reach the disk.
      {D + "/../data/x.md", R, "outside"},
      {D + "/sub/../x.md", R, "outside"},
      {D + "/./x.md", R, "outside"},
      {D + "//x.md", R, "outside"},
      {D + std::string("/x.md\0/../../out/secret.txt", 27), R, "outside"},
      // Links are judged by their targets; a dangling one cannot be resolved.
      {D + "/link_out/secret.txt", R, "outside"},
      {D + "/link_out/missing/new.txt", W, "outside"},
      {D + "/link_file", R, "outside"},
      {D + "/link_granted", R, "file"},
      {D + "/dangling", I, "outside"},
      {D + "/dangling/x.md", W, "outside"},
      // Own files anywhere, whatever was granted; the accounts folder directly under the data folder.
      {D + "/nuvel.db", R, "own"},
      {D + "/sub/NUVEL.DB", I, "own"},
      {D + "/Nuvel.Keystore.JSON", R, "own"},
      {D + "/sub/nuvel.db-wal", W, "own"},
      {D + "/account-switch.json", W, "own"},
      {D + "/nuvel.lock", W, "own"},
      {G + "/dir/sub/nuvel.db-shm", I, "own"},
      {O + "/Notes assets/nuvel.db-journal", W, "own"},
      {D + "/Accounts", R, "own"},
      {D + "/accounts/abc/nuvel.keys", R, "own"},
      {D + "/x/accounts/y.md", R, "data"},
      // The data folder itself: looked at, never written or deleted.
      {D, R, "data"},
      {D, I, "data"},
      {D, W, "outside"},
      // "open-markdown": the file for read and inspect, its folder (at any depth) for inspect only.
      {G + "/dir/sub/a.md", R, "file"},
      {G + "/dir/sub/a.md", I, "folder"},  // the folder grant is the newer of the two
      {G + "/dir/sub/a.md", W, "outside"},
      {G + "/dir/sub/pic.png", I, "folder"},
      {G + "/dir/sub/deeper/more/pic.png", I, "folder"},
      {G + "/dir/sub/pic.png", R, "outside"},
      {G + "/dir/sub", R, "outside"},
      {G + "/dir/sub", I, "outside"},
      {G + "/dir/other.md", I, "outside"},
      {t.root.string() + "/later/x.md", R, "file"},
      // "save-markdown" of /out/Notes: Notes.md and inside "Notes assets", for write only.
      {O + "/Notes.md", W, "file"},
      {O + "/Notes.md", R, "outside"},
      {O + "/Notes", W, "outside"},
      {O + "/Notes assets/img.png", W, "folder"},
      {O + "/Notes assets/deep/img.png", W, "folder"},
      {O + "/Notes assets", W, "outside"},
      {O + "/Notes assets/img.png", R, "outside"},
      {O + "/secret.txt", R, "outside"},
      {"/etc/passwd", R, "outside"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(guard, c.path, c.mode), c.expected) << c.path << " mode " << int(c.mode);
}

TEST(PathGuard, ResolveFollowsExistingLinksAndKeepsMissingPartsLexical) {
  Tree t;
  EXPECT_EQ(resolve(t.data.string() + "/link_out/secret.txt").value(), t.out / "secret.txt");
  // `new` does not exist, so the `..` after it just takes the name away again, and `y` may be
  // missing too.
  EXPECT_EQ(resolve(t.data.string() + "/new/../sub/./y").value(), t.data / "sub" / "y");
  // The link leads to `out`, whose parent is the root, so the rest finds `data/x.md`. Dropping
  // `link_out/..` as text would give `data/data/x.md` instead.
  EXPECT_EQ(resolve(t.data.string() + "/link_out/../data/x.md").value(), t.data / "x.md");  // ".." from the target
  EXPECT_EQ(resolve("notes/a.md").error_text(), "not an absolute path: notes/a.md");
  auto dangling = resolve(t.data.string() + "/dangling/x");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error_text(), (t.data / "dangling").string() + ": No such file or directory");
}

TEST(PathGuard, RecordFailuresAndTheGrantCap) {
  Tree t;
  PathGuard guard(t.data);
  EXPECT_EQ(guard.record("open-markdown", "notes/a.md").error_text(), "not an absolute path: notes/a.md");
  EXPECT_EQ(guard.record("save-markdown", t.out.string() + "/.md").error_text(), "a save target needs a name");
  EXPECT_EQ(guard.record("save-markdown", "/").error_text(), "a save target needs a folder");
  // The three refused calls above left nothing behind, not even one grant of a pair.
  EXPECT_EQ(guard.grants()->size(), 0u);

  // The extension counts in any case: the name is kept as `Notes.MD`, and the folder is `Notes
  // assets`, without it.
  ASSERT_TRUE(guard.record("save-markdown", t.out.string() + "/Notes.MD"));
  EXPECT_EQ(outcome(guard, t.out.string() + "/Notes.MD", W), "file");
  EXPECT_EQ(outcome(guard, t.out.string() + "/Notes assets/a.png", W), "folder");

  // With the save above this makes 129 saves of two grants each. The two that fall out are the
  // pair for `Notes.MD`, which is why the last check is refused.
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(guard.record("save-markdown", t.out.string() + "/n" + std::to_string(i)));
  auto grants = guard.grants().value();
  ASSERT_EQ(grants.size(), MAX_GRANTS);  // 258 appended, the oldest two dropped
  EXPECT_EQ(grants.front().path, t.out / "n0.md");
  EXPECT_EQ(outcome(guard, t.out.string() + "/Notes.MD", W), "outside");
}

TEST(PathGuard, DataFolderIsSetOnceAndLearnedThroughTheApp) {
  Tree t;
  commands::TestApp app;
  EXPECT_FALSE(path_guard::path_guard(app));  // not registered
  app.states().manage(std::make_shared<PathGuard>());
  EXPECT_EQ(path_guard::path_guard(app).error_text(), "the data folder is not known yet");
  auto guard = app.states().get<PathGuard>();
  // A refused folder leaves the guard unset, so the next call can still set it. That one is stored
  // normalised, and the call after it succeeds without changing anything.
  EXPECT_EQ(guard->set_data_folder("relative").error_text(), "not an absolute path: relative");
  ASSERT_TRUE(guard->set_data_folder(t.data / "sub" / ".." ));
  ASSERT_TRUE(guard->set_data_folder(t.out));
  EXPECT_EQ(guard->data_folder(), t.data);
  EXPECT_TRUE(path_guard::path_guard(app));
}

TEST(PathGuard, TheOperationNeverFollowsALinkThatAppearedAfterTheCheck) {
  Tree t;
  PathGuard guard(t.data);
  std::string path = t.data.string() + "/later/inner/file.md";
  // `later` does not exist yet, so the check accepts the path by its text. The link made next
  // would lead the same text out of the data folder.
  auto checked = guard.check(path, W);
  ASSERT_TRUE(checked);
  fs::create_directory_symlink(t.out, t.data / "later");  // swapped in between check and operation
  auto target = guard.open_checked(*checked, path, W, true);
  ASSERT_FALSE(target);
  // It is not enough that opening fails: creating the parents must not have gone through the link
  // either.
  EXPECT_FALSE(fs::exists(t.out / "inner"));

  // Folders created on the way are checked again: a fresh path works and lands where it was checked.
  auto fresh = guard.open_target(t.data.string() + "/made/on/the/way.md", W, true);
  ASSERT_TRUE(fresh) << fresh.error_text();
  EXPECT_EQ(fresh->name, "way.md");
  EXPECT_TRUE(fs::is_directory(t.data / "made" / "on" / "the"));
  // Without create_parents a missing folder is the system's error, and nothing is made.
  EXPECT_EQ(guard.open_target(t.data.string() + "/none/x.md", W).error_text(), "No such file or directory");
  EXPECT_FALSE(fs::exists(t.data / "none"));
}

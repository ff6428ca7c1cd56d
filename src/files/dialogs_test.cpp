/*
 * Tests how a file reaches the app from outside its data folder, either picked in a dialog or
 * opened by URL. Commands run by name through a test app whose states hold a path guard, a
 * scripted dialog host and a queue of opened files. A test queues the user's answers first, then
 * calls the command, then looks at the reply, at the requests the host recorded and at what the
 * guard now lets through.
 */
#include "files/dialogs.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "commands/test_host.hpp"
#include "files/pending_open_files.hpp"
#include "path_guard/path_guard.hpp"
#include "store/test_support.hpp"

namespace fs = std::filesystem;
using namespace nuvel;
using commands::call;
using commands::Json;
using files::Picked;

namespace {

// Plays the user: records the request, then hands out the next queued answer, where nullopt stands
// for a cancelled dialog. The queue must hold an answer for each dialog that opens, since front()
// on an empty deque is undefined.
class FakeDialogs : public files::DialogHost {
 public:
  Result<std::optional<Picked>> pick(const files::DialogRequest& request, WindowHandle*) override {
    std::lock_guard lock(mutex);
    shown.push_back(request);
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::mutex mutex;
  std::vector<files::DialogRequest> shown;
  std::deque<std::optional<Picked>> answers;
};

// The guard covers only root/data, so paths directly under root are outside it and need a grant
// before check() allows them.
struct DialogFixture : ::testing::Test {
  fs::path root;
  commands::TestApp app;
  std::shared_ptr<path_guard::PathGuard> guard;
  std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
  void SetUp() override {
    root = fs::canonical(store::make_test_dir().value());
    fs::create_directories(root / "data");
    guard = std::make_shared<path_guard::PathGuard>(root / "data");
    app.states().manage(guard);
    // Registered under the interface type, not as FakeDialogs, so that code asking for a
    // DialogHost gets the fake.
    app.states().manage<files::DialogHost>(dialogs);
    app.states().manage(std::make_shared<files::PendingOpenFiles>());
  }
  void TearDown() override { fs::remove_all(root); }
  std::string R() const { return root.string(); }
  std::string check(const std::string& path, path_guard::AccessMode mode) {
    auto r = guard->check(path, mode);
    return r ? "allowed" : "refused";
  }
};

}  // namespace

TEST_F(DialogFixture, KindsTitlesFiltersAndNames) {
  // No answer is queued here: an unknown kind must fail before the host is asked.
  auto unknown = call(app, "dialog_pick", {{"kind", "open-pdf"}});
  EXPECT_EQ(unknown.answer.text, "no such dialog: open-pdf");
  EXPECT_TRUE(dialogs->shown.empty());

  dialogs->answers = {std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "open-markdown"}}).answer.text, "null");
  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "open-zip"}, {"fileName", nullptr}}).answer.text, "null");
  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "save-markdown"}, {"fileName", "Notes.md"}}).answer.text, "null");
  // An empty suggested name counts as no name, so shown[3] carries nullopt rather than "".
  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "save-markdown"}, {"fileName", ""}}).answer.text, "null");
  ASSERT_EQ(dialogs->shown.size(), 4u);
  EXPECT_EQ(dialogs->shown[0].title, "Import Markdown");
  EXPECT_EQ(dialogs->shown[0].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_FALSE(dialogs->shown[0].save);
  EXPECT_EQ(dialogs->shown[1].title, "Choose Slite backup");
  EXPECT_EQ(dialogs->shown[1].filter_name, "Zip archive");
  EXPECT_EQ(dialogs->shown[2].title, "Export as Markdown");
  EXPECT_TRUE(dialogs->shown[2].save);
  EXPECT_EQ(dialogs->shown[2].file_name, "Notes.md");
  EXPECT_EQ(dialogs->shown[3].file_name, std::nullopt);
  EXPECT_EQ(guard->grants()->size(), 0u);  // cancelling records nothing
}

TEST_F(DialogFixture, APickIsGrantedAndAnsweredAsPicked) {
  // The flag beside the text is true for the answers given as URLs and false for plain paths.
  // Answers are used up in order, one for each of the four calls below.
  dialogs->answers = {Picked{R() + "/a/Notes", false}, Picked{"file://localhost" + R() + "/b/My%20Notes.md", true},
                      Picked{"https://example.com/x.md", true}, Picked{R() + "/.md", false}};
  // The reply repeats the pick without an extension, while the grant covers Notes.md and the
  // "Notes assets" folder next to it.
  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "save-markdown"}}).json(), R() + "/a/Notes");
  EXPECT_EQ(check(R() + "/a/Notes.md", path_guard::AccessMode::Write), "allowed");
  EXPECT_EQ(check(R() + "/a/Notes assets/img.png", path_guard::AccessMode::Write), "allowed");
  // A save target is granted for writing only; reading the same file stays refused.
  EXPECT_EQ(check(R() + "/a/Notes.md", path_guard::AccessMode::Read), "refused");

  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "open-markdown"}}).json(), R() + "/b/My Notes.md");
  EXPECT_EQ(check(R() + "/b/My Notes.md", path_guard::AccessMode::Read), "allowed");

  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "open-markdown"}}).answer.text, "URL is not a valid path");
  // "/.md" has nothing before its extension, so no name is left to save under.
  EXPECT_EQ(call(app, "dialog_pick", {{"kind", "save-markdown"}}).answer.text, "a save target needs a name");
}

TEST(OpenedUrls, OnlyLocalFileUrlsGiveAPath) {
  // A nullopt path means the URL must be turned down. The scheme and localhost match in any letter
  // case, the byte %FF is not valid UTF-8 and becomes U+FFFD (ef bf bd), the cut-off escape "%2"
  // stays as written, and %00 rejects the whole URL.
  struct Case {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/a/Notes.md", "/home/a/Notes.md"},
      {"file://localhost/home/a/My%20Notes.md", "/home/a/My Notes.md"},
      {"FILE://LOCALHOST/x", "/x"},
      {"file:/x/y.md", "/x/y.md"},
      {"file:///caf%C3%A9.md", "/café.md"},
      {"file:///bad%FF.md", "/bad\xef\xbf\xbd.md"},
      {"file:///a%2", "/a%2"},
      {"file://server/share/x.md", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"https://example.com/x.md", std::nullopt},
      {"mailto:a@b.c", std::nullopt},
      {"/just/a/path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(files::opened_url_to_path(c.url), c.path) << c.url;
}

TEST_F(DialogFixture, FilesOpenedWithTheAppAreGrantedQueuedAndAnnounced) {
  // A call with at least one usable path makes one batch and one event, so these three calls give
  // two of each.
  files::accept_opened_files(app, {"file://" + R() + "/in/a.md", "file://" + R() + "/in/b.txt"});
  files::accept_opened_files(app, {"file://" + R() + "/c.md"});
  files::accept_opened_files(app, {"https://example.com/x.md", "file://elsewhere/y.md"});  // nothing usable
  EXPECT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[0].first, "open-files");
  EXPECT_EQ(check(R() + "/in/b.txt", path_guard::AccessMode::Read), "allowed");  // whatever its extension
  // Opening in/a.md also lets its neighbours be inspected, but not read.
  EXPECT_EQ(check(R() + "/in/pic.png", path_guard::AccessMode::Inspect), "allowed");
  EXPECT_EQ(check(R() + "/in/pic.png", path_guard::AccessMode::Read), "refused");
  // Batches keep the grouping of the calls, and taking them empties the queue, so a second take
  // gives an empty array.
  auto batches = call(app, "take_pending_open_files").json();
  EXPECT_EQ(batches, Json::parse("[[\"" + R() + "/in/a.md\",\"" + R() + "/in/b.txt\"],[\"" + R() + "/c.md\"]]"));
  EXPECT_EQ(call(app, "take_pending_open_files").json(), Json::array());
}

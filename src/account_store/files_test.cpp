// The account store's files: ids, the journal, the list, and renames that never merge two stores;
// and which meta rows stay with this computer.
#include "account_store/files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "account_store/mac_rows.hpp"
#include "store/test_support.hpp"

namespace nuvel::account_store {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with real contents also
// shows that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Covers both sides of the length limit, 64 and 65 characters, and the characters that would
// matter in a path.
TEST(AccountFiles, AccountIdRule) {
  for (std::string ok : std::vector<std::string>{"A", "a-1", "0", std::string(64, 'z')})
    EXPECT_TRUE(checked(ok).ok()) << ok;
  for (std::string bad :
       std::vector<std::string>{"", std::string(65, 'z'), "a b", "a_b", "a.b", "a/b", "\xc3\xa9t\xc3\xa9", ".fresh"}) {
    auto r = checked(bad);
    ASSERT_FALSE(r.ok()) << bad;
    // Plain joining gives the right text because none of these ids has a character that gets
    // escaped; the quote and newline are tried separately below.
    EXPECT_EQ(r.error_text(), "not an account id: \"" + bad + "\"");
  }
  EXPECT_EQ(checked("a\"\n").error_text(), "not an account id: \"a\\\"\\n\"");
}

TEST(AccountFiles, JournalReading) {
  // Both texts are compared in full, which fixes the key order and the compact form.
  Journal j{"a", true, "b", false, "prepare"};
  EXPECT_EQ(j.to_json(), R"({"out":"a","keepOut":true,"in":"b","inWasAside":false,"phase":"prepare"})");
  EXPECT_EQ(j.debug(), R"(Journal { out: "a", keep_out: true, in_: "b", in_was_aside: false, phase: "prepare" })");

  struct Case {
    const char* text;
    std::optional<Journal> read;  // absent: an error starting with `error`
    // Only the start of the message, since the rest can be the JSON library's own wording.
    const char* error = "";
  };
  // The first case mixes the key order, adds an unknown key and uses a phase that no switch
  // writes; all of that must be accepted. The second is the array form.
  std::vector<Case> cases = {
      {R"( {"phase":"later","x":[1],"inWasAside":true,"in":"b","keepOut":false,"out":"a"} )",
       Journal{"a", false, "b", true, "later"}},
      {R"(["a",true,"b",false,"out"])", Journal{"a", true, "b", false, "out"}},
      {R"({"out":"a","keepOut":true,"in":"b","phase":"in"})", std::nullopt,
       "account switch record: missing field `inWasAside`"},
      {R"({"out":"a","out":"c","keepOut":true,"in":"b","inWasAside":false,"phase":"in"})", std::nullopt,
       "account switch record: duplicate field `out`"},
      {R"({"out":"a","keepOut":"yes","in":"b","inWasAside":false,"phase":"in"})", std::nullopt,
       "account switch record: invalid type for `keepOut`"},
      {R"({"out":"a","keepOut":true,"in":"b","inWasAside":false,"phase":"in"} x)", std::nullopt,
       "account switch record: parse error"},
      {"", std::nullopt, "account switch record: "},
      {"[1,2]", std::nullopt, "account switch record: invalid length 2"},
  };
  for (const auto& c : cases) {
    // Names the journal text in a failure, as every case runs through the same checks.
    SCOPED_TRACE(c.text);
    auto r = parse_journal(c.text);
    if (c.read) {
      ASSERT_TRUE(r.ok()) << r.error_text();
      EXPECT_EQ(*r, *c.read);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error_text().rfind(c.error, 0), 0u) << r.error_text();
    }
  }
}

TEST(AccountFiles, JournalLifecycleOnDisk) {
  fs::path data = *store::make_test_dir();
  // The read itself succeeds; it is the optional inside that is empty.
  EXPECT_FALSE(read_journal(data)->has_value());
  ASSERT_TRUE(write_journal(data, {"a", true, "b", false, "prepare"}).ok());
  // The second write has to replace the first, unlike account_store::rename, which refuses an
  // existing target.
  ASSERT_TRUE(write_journal(data, {"a", true, "b", false, "out"}).ok());
  EXPECT_EQ(read_journal(data)->value().phase, "out");
  EXPECT_FALSE(fs::exists(data / "account-switch.tmp-write"));
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename());
  // Listing the folder shows that two writes left nothing but the journal.
  EXPECT_EQ(names, std::vector<std::string>{"account-switch.json"});
  // A temporary file left by a failed write is simply truncated by the next one.
  std::ofstream(data / "list.tmp-write") << std::string(100, 'x');
  // The new text is 2 bytes and the left-over file 100, so without truncation 98 x's would follow
  // the braces.
  ASSERT_TRUE(write_atomic(data / "list.json", "{}").ok());
  EXPECT_EQ(slurp(data / "list.json"), "{}");
  EXPECT_FALSE(fs::exists(data / "list.tmp-write"));

  ASSERT_TRUE(clear_journal(data).ok());
  // The second call finds no file and must still succeed, so that clearing can be repeated after a
  // crash.
  ASSERT_TRUE(clear_journal(data).ok());
  std::ofstream(data / "account-switch.json") << "";
  EXPECT_FALSE(read_journal(data).ok());  // an empty journal is damage, not absence
}

TEST(AccountFiles, ListOfSettings) {
  EXPECT_EQ(list_of(nlohmann::json::object()).dump(), R"({"workspaces":[],"lastOpenedWorkspaceId":null})");
  // At 46 bytes the text has no spaces or line breaks.
  EXPECT_EQ(list_of(nlohmann::json::object()).dump().size(), 46u);
  // Settings that are valid JSON but not an object give the same empty list.
  EXPECT_EQ(list_of(nlohmann::json::array()).dump(), R"({"workspaces":[],"lastOpenedWorkspaceId":null})");
  // The unrelated theme is dropped, the two keys come out in fixed order although the input has
  // them reversed, and the odd workspaces value is kept as it is.
  EXPECT_EQ(list_of(nlohmann::json::parse(R"({"theme":1,"lastOpenedWorkspaceId":"w","workspaces":{"odd":1}})")).dump(),
            R"({"workspaces":{"odd":1},"lastOpenedWorkspaceId":"w"})");

  fs::path data = *store::make_test_dir();
  EXPECT_EQ(*read_settings(data), nlohmann::json::object());
  std::ofstream(data / "settings.json") << "{broken";
  EXPECT_EQ(read_settings(data).error_text().rfind("settings.json: ", 0), 0u);
}

TEST(AccountFiles, RenamesNeverMergeStores) {
  fs::path root = *store::make_test_dir();
  fs::path from = root / "from", to = root / "to";
  fs::create_directories(from / "workspaces" / "w");
  std::ofstream(from / "nuvel.db") << "db";
  // Not one of STORE_ITEMS, so the move must leave it where it is.
  std::ofstream(from / "unrelated") << "stays";
  // The target folder is made here because move_items does not create it.
  fs::create_directories(to);
  ASSERT_TRUE(move_items(from, to).ok());
  EXPECT_TRUE(fs::exists(to / "nuvel.db"));
  EXPECT_TRUE(fs::exists(to / "workspaces" / "w"));
  EXPECT_TRUE(fs::exists(from / "unrelated"));
  EXPECT_FALSE(fs::exists(to / "unrelated"));
  EXPECT_TRUE(move_items(from, to).ok());  // a repeated move has nothing left to do

  // The system's plain rename would silently replace an empty folder, so this case shows that the
  // refusal does not depend on the target having contents.
  fs::create_directories(root / "empty");
  auto onto_folder = account_store::rename(to, root / "empty");
  EXPECT_EQ(onto_folder.error_text(), (root / "empty").string() + " already exists \u2014 refusing to mix two stores");
  EXPECT_TRUE(fs::exists(to / "nuvel.db"));

  // Puts a second nuvel.db in from while to already holds one. The move must stop, and the
  // contents "db" rather than "stray" show that the first was not overwritten.
  std::ofstream(from / "nuvel.db") << "stray";
  auto stray = move_items(from, to);
  EXPECT_EQ(stray.error_text(), (to / "nuvel.db").string() + " already exists \u2014 refusing to mix two stores");
  EXPECT_EQ(slurp(to / "nuvel.db"), "db");
  // The target is free, so the existence check passes and the rename itself fails. Its message
  // ends in system text, so only the part before that is compared.
  auto missing = account_store::rename(root / "absent", root / "target");
  EXPECT_EQ(missing.error_text().rfind(
                "move " + (root / "absent").string() + " \u2192 " + (root / "target").string() + ": ", 0),
            0u);
}

// sb- and feature-flags: work as prefixes and match even with nothing after them, while install_id
// must match whole: install_idx does not. Upper and lower case differ, and feature-flags without
// its colon is no match.
TEST(MachineLocalRows, WhichKeysStay) {
  for (const char* key :
       {"install_id", "sb-", "sb-host-auth-token", "feature-flags:", "feature-flags:x", "cloud-data-owner",
        "account-switch-arrived", "update-sticky-mandatory-version", "whatsNew.lastSeenVersion", "cache.maxBytes"})
    EXPECT_TRUE(is_machine_local(key)) << key;
  for (const char* key : {"Install_id", "install_idx", "feature-flags", "SB-x", "s", "", "ws-state:w", "theme"})
    EXPECT_FALSE(is_machine_local(key)) << key;
}

TEST(MachineLocalRows, ReadAndStrip) {
  auto db = store::open_test_store();
  ASSERT_TRUE(db.ok());
  auto empty = mac_rows(*db);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // Stripping a table that has no such rows is a success, not an error.
  ASSERT_TRUE(strip_mac_rows(*db).ok());
  // Three machine-local rows and one that belongs to the account, so both reading and stripping
  // have something to leave alone.
  ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('install_id', 'i'), ('sb-h-auth-token', 's'),"
                       " ('feature-flags:f', '1'), ('ws-state:w', 'keep')")
                  .ok());
  auto rows = mac_rows(*db);
  ASSERT_TRUE(rows.ok());
  // Sorted so that the test does not depend on the order in which the rows are read.
  std::sort(rows->begin(), rows->end());
  EXPECT_EQ(*rows, (MetaRows{{"feature-flags:f", "1"}, {"install_id", "i"}, {"sb-h-auth-token", "s"}}));
  ASSERT_TRUE(strip_mac_rows(*db).ok());
  // Joins the remaining keys into one text, so any row that wrongly survived would show up beside
  // ws-state:w.
  auto st = db->prepare("SELECT group_concat(key) FROM meta");
  ASSERT_TRUE(st.ok() && *st->step());
  EXPECT_EQ(st->text(0), "ws-state:w");
}

}  // namespace
}  // namespace nuvel::account_store

// The account commands through the command layer, on a store opened the way the app opens it.
#include <gtest/gtest.h>

#include <fstream>

#include "account_store/switch.hpp"
#include "commands/opened_app_fixture.hpp"
#include "commands/test_host.hpp"
#include "store/open_store.hpp"
#include "store/test_support.hpp"

namespace nuvel::account_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// App with the switch-recovery and picture-cache hooks installed. The cache hook captures this, so
// an App has to stay where it was built.
struct App : commands::testing::OpenedApp {
  int picture_cache_clears = 0;

  // The base is given false so that both hooks are in env before open_store() runs; the first open
  // can then already recover a switch.
  explicit App(bool open = true) : OpenedApp(false) {
    env->recover_account_switch = store::account_switch_recovery();
    env->clear_picture_cache = [this] { ++picture_cache_clears; };
    if (open) open_store();
  }
  // Returns the command's raw answer, which is JSON text: a stored b reads as "b" with its quotes
  // and a missing row as null.
  std::string meta(const std::string& key) { return call("meta_get", {{"key", key}}); }
  void set(const std::string& key, const std::string& value) {
    ASSERT_EQ(call("meta_set", {{"key", key}, {"value", value}}), "null");
  }
  store::KeyBytes attach_key() { return *app.states().get<store::AttachKey>()->key.lock().value(); }
  // Parsing runs with exceptions off, so an answer that is not JSON, such as a refusal, becomes a
  // discarded value and fails the comparison instead of throwing. Tests that expect an error text
  // use call() directly.
  json switch_to(const std::string& out, bool keep, const std::string& in) {
    return json::parse(call("account_switch", {{"out", out}, {"keepOut", keep}, {"inUid", in}}), nullptr, false);
  }
};

// Account b has no store at first, so the first switch makes a new one; the second deletes it and
// brings back the one a left.
TEST(AccountCommands, SwitchAwayAndBack) {
  App a;
  a.set("cloud-data-owner", "a");
  a.set("whose", "a");
  a.set("install_id", "i1");
  std::ofstream(a.data / "settings.json") << R"({"workspaces":[],"lastOpenedWorkspaceId":null})";
  EXPECT_EQ(a.call("account_store_has", {{"uid", "b"}}), "false");
  // An id that breaks the id rule is answered with false, not with an error.
  EXPECT_EQ(a.call("account_store_has", {{"uid", "a/b"}}), "false");
  auto key_of_a = a.attach_key();

  EXPECT_EQ(a.switch_to("a", true, "b"), "switched");
  // This key counts as machine-local, yet it must name the incoming account and not bring a's
  // value along.
  EXPECT_EQ(a.meta("cloud-data-owner"), "\"b\"");
  EXPECT_EQ(a.meta("account-switch-arrived"), "\"1\"");
  EXPECT_EQ(a.meta("install_id"), "\"i1\"");
  // Not a machine-local key, so it stays behind in a's store, while install_id above is carried
  // over.
  EXPECT_EQ(a.meta("whose"), "null");
  EXPECT_EQ(a.call("account_store_has", {{"uid", "a"}}), "true");
  EXPECT_NE(a.attach_key(), key_of_a);
  EXPECT_EQ(a.picture_cache_clears, 1);
  EXPECT_EQ(a.call("encryption_status"), R"({"locked":false,"kind":null,"reason":null})");

  // b owes nothing, so its store may go; a's own store and attachment key come back.
  EXPECT_EQ(a.switch_to("b", false, "a"), "switched");
  EXPECT_EQ(a.meta("whose"), "\"a\"");
  EXPECT_EQ(a.meta("cloud-data-owner"), "\"a\"");
  EXPECT_EQ(a.attach_key(), key_of_a);
  EXPECT_EQ(a.call("account_store_has", {{"uid", "a"}}), "false");
  // Once a's store has moved back and b's is deleted, no staging folder may be left either.
  EXPECT_TRUE(fs::is_empty(accounts_dir(a.data)));

  // The switch's own refusals are logged; the answer says nothing moved and the store is back.
  EXPECT_EQ(a.switch_to("a", true, "a"), "undone");
  EXPECT_EQ(a.switch_to("a", true, "x/y"), "undone");
  // Occupies the folder where a's store would be set aside, so the switch to b has to stop.
  fs::create_directories(aside(a.data, "a"));
  EXPECT_EQ(a.switch_to("a", true, "b"), "undone");
  EXPECT_EQ(a.meta("whose"), "\"a\"");
}

TEST(AccountCommands, DiscardingAStoreThatOwesTheCloudIsRefused) {
  App a;
  a.set("cloud-data-owner", "a");
  a.set("whose", "a");
  // This workspace, with an owner and a cloudId, and the document stored in it below add up to the
  // one change the refusal counts.
  std::ofstream(a.data / "settings.json") << R"({"workspaces":[{"id":"w1","name":"W","owner":"a","cloudId":"c"}]})";
  {
    // The block releases the store's lock before account_switch, which locks the same YDocDb.
    auto db = a.app.states().get<store::YDocDb>();
    auto conn = db->db.lock();
    ASSERT_TRUE((*conn)
                    ->exec("INSERT INTO documents (id, workspace_id, updated_at) VALUES ('p', 'w1', 3);"
                           "INSERT INTO doc_states (doc_id, crdt_state) VALUES ('p', x'01')")
                    .ok());
  }
  EXPECT_EQ(a.call("account_switch", {{"out", "a"}, {"keepOut", false}, {"inUid", "b"}}),
            "refused: the store is not wiped, 1 change(s) are still waiting to sync");
  EXPECT_EQ(a.meta("whose"), "\"a\"");
  // The debt is checked before anything moves, so not even the accounts folder exists.
  EXPECT_FALSE(fs::exists(accounts_dir(a.data)));
  // The same debt is no obstacle when the store is kept, because the check runs only for keepOut
  // false.
  EXPECT_EQ(a.switch_to("a", true, "b"), "switched");
  EXPECT_EQ(a.call("account_store_has", {{"uid", "a"}}), "true");
}

TEST(AccountCommands, AFailedReopenShowsALockedStore) {
  App a;
  a.set("cloud-data-owner", "a");
  // The switch itself unwraps two keys (the fresh store, then the kept one); the reopen is the third.
  auto gets = std::make_shared<int>(0);
  // The counter is shared through a pointer, so copies of the callback go on with one count.
  a.keychain->set_fault([gets](store::MemoryKeychain::Op op, const store::KeychainEntry&,
                               store::DeleteMode) -> std::optional<store::KeyError> {
    // The left side is tested first, so only Get operations count: gets 1 and 2 succeed, the third
    // and later ones fail.
    if (op == store::MemoryKeychain::Op::Get && ++*gets >= 3)
      return store::key_error(store::KeyErrorKind::PermissionNeeded, "Keychain access was not authorised (locked)");
    return std::nullopt;
  });
  EXPECT_EQ(a.call("account_switch", {{"out", "a"}, {"keepOut", true}, {"inUid", "b"}}),
            "keychain permission needed: Keychain access was not authorised (locked)");
  auto status = json::parse(a.call("encryption_status"));
  EXPECT_EQ(status["locked"], true);
  EXPECT_EQ(status["kind"], "permission-needed");
  EXPECT_EQ(a.meta("cloud-data-owner"), "no such table: meta");  // the stand-in has no tables

  a.keychain->set_fault(nullptr);
  EXPECT_EQ(json::parse(a.call("retry_unlock"))["locked"], false);
  // The switch had finished before the reopen failed, so the retry opens b's store.
  EXPECT_EQ(a.meta("cloud-data-owner"), "\"b\"");
}

// A switch stopped half way with the store closed, as a crash leaves it; the next open decides.
TEST(AccountCommands, TheNextOpenFinishesOrUndoesAnInterruptedSwitch) {
  App a;
  a.set("cloud-data-owner", "a");
  a.set("whose", "a");
  // Calls switch_store directly, because account_switch would run the recovery at once. The error
  // from the step hook leaves the journal and the files as they stand for the next open.
  auto stop_switch_at = [&](const std::string& stop) {
    auto current = store::key_store_for(*a.env, a.data);
    ASSERT_TRUE(current.ok());
    store::KeyStoreRing ring;
    ring.current = current->get();
    ring.service = a.env->app_identifier;
    auto db = a.app.states().get<store::YDocDb>();
    auto conn = db->db.lock();
    // The carried rows have to be read before the connection is closed below.
    auto carried = mac_rows(**conn);
    ASSERT_TRUE(carried.ok());
    (*conn)->close();
    // Fails at the named step only. A name that matches no step would let the switch finish, and
    // the ASSERT_FALSE below would report it.
    auto at = [&](std::string_view step) -> Status {
      if (step == stop) return error("power cut");
      return {};
    };
    auto switched = switch_store(a.data, ring, "a", true, "b", *carried, {}, at);
    ASSERT_FALSE(switched.ok());
  };

  // Stopped this early, the switch is undone: a's store is active again and the journal is gone.
  stop_switch_at("journal out");
  EXPECT_EQ(json::parse(a.call("retry_unlock"))["locked"], false);
  EXPECT_EQ(a.meta("whose"), "\"a\"");
  EXPECT_FALSE(fs::exists(a.data / JOURNAL_NAME));

  // With a's store already in its place under accounts, recovery goes forward and b becomes
  // active.
  stop_switch_at("outgoing placed");
  EXPECT_EQ(json::parse(a.call("retry_unlock"))["locked"], false);
  EXPECT_EQ(a.meta("cloud-data-owner"), "\"b\"");
  EXPECT_EQ(a.call("account_store_has", {{"uid", "a"}}), "true");

  // A damaged journal keeps the store closed rather than being ignored.
  std::ofstream(a.data / JOURNAL_NAME) << "{";
  auto status = json::parse(a.call("retry_unlock"));
  EXPECT_EQ(status["kind"], "unavailable");
  EXPECT_EQ(status["reason"].get<std::string>().rfind("account switch record: ", 0), 0u) << status;
  EXPECT_TRUE(fs::exists(a.data / JOURNAL_NAME));
}

// account_switch asks for the db state before its arguments, so the error names db although no
// arguments are passed. account_store_has needs only the environment and the data folder, so it
// answers without an open store.
TEST(AccountCommands, LockedStore) {
  App a(false);
  auto answer = commands::call(a.app, "account_switch");
  EXPECT_TRUE(answer.answer.is_error());
  EXPECT_NE(answer.answer.text.find("db"), std::string::npos) << answer.answer.text;
  EXPECT_EQ(a.call("account_store_has", {{"uid", "a"}}), "false");
}

}  // namespace
}  // namespace nuvel::account_store

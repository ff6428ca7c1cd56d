// The switch between account stores, and its recovery after a stop at every step: a child process
// killed there, or the step failing in process. Whatever happened, the next recovery leaves either
// the whole switch or none of it, and no store is lost.
#include "account_store/switch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "store/schema.hpp"
#include "store/test_support.hpp"

namespace nuvel::account_store {
namespace {

namespace fs = std::filesystem;
using Meta = std::map<std::string, std::string>;

// A missing file reads as an empty string, so a comparison with expected text fails instead of
// throwing.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Status schema(store::Db& db) { return store::create_schema(db); }

const char* A_SETTINGS =
    R"({"theme":"t","workspaces":[{"id":"wa","name":"A","owner":"a"}],"lastOpenedWorkspaceId":"wa"})";
const char* A_LIST = R"({"workspaces":[{"id":"wa","name":"A","owner":"a"}],"lastOpenedWorkspaceId":"wa"})";

// One data folder with an in-memory secret store; every store here is wrapped under its one item.
// The switch tests pay for every fsync; on a memory file system those cost nothing, which keeps the
// step-by-step crash tests short. Their subject is the order of the steps, not the disk.
fs::path scratch_root() {
  // mkdtemp replaces the X characters in this string, which is then returned as the path. Without
  // a writable memory file system the ordinary test directory is used.
  std::string pattern = "/dev/shm/nuvel-test-XXXXXX";
  if (::access("/dev/shm", W_OK) == 0 && ::mkdtemp(pattern.data())) return pattern;
  return *store::make_test_dir();
}

struct Accounts {
  fs::path root = scratch_root();
  fs::path data = root / "data";
  // Shared between copies of the fixture, because a copied database can be opened only with the
  // secret under which its key was wrapped.
  std::shared_ptr<store::MemoryKeychain> keychain;
  std::unique_ptr<store::KeyStore> current;
  store::KeyStoreRing ring;

  explicit Accounts(std::shared_ptr<store::MemoryKeychain> shared = std::make_shared<store::MemoryKeychain>())
      : keychain(std::move(shared)), current(keychain->factory()({"app.test", "db-master-key"})) {
    fs::create_directories(data);
    // The ring holds a plain pointer to the key store owned by this fixture, so the two must live
    // equally long.
    ring.current = current.get();
    ring.service = "app.test";
  }
  // A copy of another data folder, with the same secret store.
  explicit Accounts(const Accounts& from) : Accounts(from.keychain) {
    fs::copy(from.data, data, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  }
  ~Accounts() {
    // The error code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  // Account a's store in the data folder: its own row, this computer's rows, a workspace file.
  void make_active_a() {
    auto db = open_at(data, ring);
    ASSERT_TRUE(db.ok()) << db.error_text();
    ASSERT_TRUE(schema(*db).ok());
    // "whose" is not a machine-local key, so it stays with the store and shows which account's
    // data a folder holds. The other four rows are machine-local and should move on with the
    // computer.
    ASSERT_TRUE(db->exec("INSERT INTO meta VALUES ('whose', 'a'), ('install_id', 'i1'), ('sb-h-auth-token', 's'),"
                         " ('cloud-data-owner', 'a'), ('cloud-offline-mode', '0')")
                    .ok());
    fs::create_directories(data / "workspaces" / "wa");
    std::ofstream(data / "workspaces" / "wa" / "pic.bin") << "sealed";
    std::ofstream(data / "settings.json") << A_SETTINGS;
  }

  Meta meta(const fs::path& folder) {
    Meta out;
    // Checked first because open_at would create an empty database and hide a lost store. The
    // placeholder keys here and below make a comparison fail with a readable cause.
    if (!fs::exists(folder / "nuvel.db")) return {{"<no store>", ""}};
    auto db = open_at(folder, ring);
    if (!db) return {{"<unreadable>", db.error_text()}};
    auto st = db->prepare("SELECT key, value FROM meta");
    while (st && *st->step()) out[st->text(0)] = st->text(1);
    return out;
  }

  std::vector<std::string> accounts_entries() {
    std::vector<std::string> names;
    std::error_code ec;
    // If the folder does not exist, the error code yields an empty range, so a missing accounts
    // folder and an empty one look the same to the expectations.
    for (auto& e : fs::directory_iterator(accounts_dir(data), ec)) names.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The whole schema procedure for a fresh store; the step-by-step tests only need the meta table.
  SchemaStep fresh_schema = schema;

  Status switch_now(const std::string& out, bool keep, const std::string& in, const Checkpoint& at = {}) {
    MetaRows carried;
    {
      // The rows are read in a block of their own so that the connection is closed before
      // switch_store moves the database file.
      auto db = open_at(data, ring);
      if (!db) return std::move(db).take_error();
      NUVEL_TRY(carried, mac_rows(*db));
    }
    return switch_store(data, ring, out, keep, in, carried, fresh_schema, at);
  }
};

const Meta A_META = {{"whose", "a"},
                     {"install_id", "i1"},
                     {"sb-h-auth-token", "s"},
                     {"cloud-data-owner", "a"},
                     {"cloud-offline-mode", "0"}};

// a -> b, a kept, b new.
void expect_a_kept_b_fresh(Accounts& acc) {
  // b's new store has no "whose" row, as a's data must not leak into it. The installation id, the
  // session and the offline mode were carried, the owner was rewritten, and the marker was added.
  EXPECT_EQ(acc.meta(acc.data), (Meta{{"install_id", "i1"},
                                      {"sb-h-auth-token", "s"},
                                      {"cloud-data-owner", "b"},
                                      {"cloud-offline-mode", "0"},
                                      {"account-switch-arrived", "1"}}));
  // Only a's own row is left, which shows that finish stripped the kept store after the move.
  EXPECT_EQ(acc.meta(aside(acc.data, "a")), (Meta{{"whose", "a"}}));
  EXPECT_EQ(slurp(aside(acc.data, "a") / "list.json"), A_LIST);
  EXPECT_TRUE(fs::exists(aside(acc.data, "a") / "workspaces" / "wa" / "pic.bin"));
  EXPECT_FALSE(fs::exists(acc.data / "workspaces"));
  // Compared as exact text: the theme outlives the switch, a fresh account starts with no
  // workspaces and a null last one, and the keys come out sorted.
  EXPECT_EQ(slurp(acc.data / "settings.json"),
            "{\n  \"lastOpenedWorkspaceId\": null,\n  \"theme\": \"t\",\n  \"workspaces\": []\n}");
  EXPECT_EQ(acc.accounts_entries(), std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::exists(acc.data / JOURNAL_NAME));
}

// Nothing happened: a is active as before.
void expect_a_untouched(Accounts& acc) {
  EXPECT_EQ(acc.meta(acc.data), A_META);
  EXPECT_TRUE(fs::exists(acc.data / "workspaces" / "wa" / "pic.bin"));
  // Byte for byte the original text, because only finish rewrites settings.json and undo leaves it
  // alone.
  EXPECT_EQ(slurp(acc.data / "settings.json"), A_SETTINGS);
  EXPECT_EQ(acc.accounts_entries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(acc.data / JOURNAL_NAME));
}

// After a -> b (a kept), b gets a row of its own; then b -> a with b discarded.
void arrange_b_active(Accounts& acc) {
  acc.make_active_a();
  ASSERT_TRUE(acc.switch_now("a", true, "b").ok());
  auto db = open_at(acc.data, acc.ring);
  ASSERT_TRUE(db.ok());
  // Changing install_id to "i2" while b is active lets later checks tell a row carried from b's
  // store from an old one returning with a's.
  ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO meta VALUES ('whose', 'b'), ('install_id', 'i2')").ok());
}

void expect_a_back_b_gone(Accounts& acc) {
  // "whose" comes from the store that was set aside, while "i2" comes from b's store, so the
  // computer's current value wins over the one a left with.
  EXPECT_EQ(acc.meta(acc.data), (Meta{{"whose", "a"},
                                      {"install_id", "i2"},
                                      {"sb-h-auth-token", "s"},
                                      {"cloud-data-owner", "a"},
                                      {"cloud-offline-mode", "0"},
                                      {"account-switch-arrived", "1"}}));
  EXPECT_TRUE(fs::exists(acc.data / "workspaces" / "wa" / "pic.bin"));
  auto settings = nlohmann::json::parse(slurp(acc.data / "settings.json"));
  EXPECT_EQ(settings["workspaces"], nlohmann::json::parse(A_LIST)["workspaces"]);
  EXPECT_EQ(settings["lastOpenedWorkspaceId"], "wa");
  EXPECT_EQ(acc.accounts_entries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(acc.data / JOURNAL_NAME));
}

void expect_b_stays_a_aside(Accounts& acc) {
  EXPECT_EQ(acc.meta(acc.data)["whose"], "b");
  EXPECT_EQ(acc.meta(acc.data)["cloud-data-owner"], "b");
  // a's store was stamped with carried rows before the stop, and undo has to strip them again,
  // leaving just its own row.
  EXPECT_EQ(acc.meta(aside(acc.data, "a")), (Meta{{"whose", "a"}}));
  EXPECT_TRUE(fs::exists(aside(acc.data, "a") / "workspaces" / "wa" / "pic.bin"));
  EXPECT_EQ(acc.accounts_entries(), std::vector<std::string>{"a"});
  EXPECT_FALSE(fs::exists(acc.data / JOURNAL_NAME));
}

TEST(AccountSwitch, AwayAndBack) {
  Accounts acc;
  acc.make_active_a();
  ASSERT_TRUE(acc.switch_now("a", true, "b").ok());
  expect_a_kept_b_fresh(acc);
  EXPECT_TRUE(has(acc.data, "a"));
  // has() looks only at stores set aside, so the active account b gives false.
  EXPECT_FALSE(has(acc.data, "b"));
  EXPECT_FALSE(may_delete_master_key(acc.data));

  auto db = open_at(acc.data, acc.ring);
  ASSERT_TRUE(db->exec("INSERT OR REPLACE INTO meta VALUES ('whose', 'b'), ('install_id', 'i2')").ok());
  // The connection is closed before the next switch moves this database.
  db->close();
  ASSERT_TRUE(acc.switch_now("b", false, "a").ok());
  expect_a_back_b_gone(acc);
  EXPECT_FALSE(has(acc.data, "a"));
  EXPECT_TRUE(may_delete_master_key(acc.data));
}

TEST(AccountSwitch, RefusalsMoveNothing) {
  Accounts acc;
  acc.make_active_a();
  // These refusals come before the journal is written, so there is nothing to recover and a's data
  // stays as it was.
  EXPECT_EQ(acc.switch_now("a", true, "a").error_text(), "a switch needs two accounts");
  EXPECT_EQ(acc.switch_now("a", true, "x/y").error_text(), "not an account id: \"x/y\"");
  expect_a_untouched(acc);

  // An empty folder is enough to refuse, since the check looks for the folder and not for a
  // database inside it.
  fs::create_directories(aside(acc.data, "a"));
  EXPECT_EQ(acc.switch_now("a", true, "b").error_text(), "a store is already set aside for a");
  fs::remove(aside(acc.data, "a"));

  // A journal planted by hand stands for an unfinished switch. The refusal leaves it in place, so
  // the test clears it itself.
  ASSERT_TRUE(write_journal(acc.data, {"a", true, "c", false, "strip"}).ok());
  EXPECT_EQ(
      acc.switch_now("a", true, "b").error_text(),
      R"(an earlier switch is not finished: Journal { out: "a", keep_out: true, in_: "c", in_was_aside: false, phase: "strip" })");
  ASSERT_TRUE(clear_journal(acc.data).ok());
  expect_a_untouched(acc);
  EXPECT_EQ(*recover(acc.data, acc.ring), Recovered::Nothing);
}

TEST(AccountSwitch, HasAndMasterKeyRules) {
  Accounts acc;
  EXPECT_TRUE(may_delete_master_key(acc.data));
  fs::create_directories(aside(acc.data, "b"));
  // A list file without nuvel.db is not a store, so has() stays false.
  std::ofstream(aside(acc.data, "b") / "list.json") << "{}";
  EXPECT_FALSE(has(acc.data, "b"));
  EXPECT_FALSE(has(acc.data, "../data"));
  fs::remove_all(accounts_dir(acc.data));
  // The folder of an account still being prepared also counts as an entry and blocks deletion of
  // the master key.
  fs::create_directories(fresh(acc.data, "b"));
  EXPECT_FALSE(may_delete_master_key(acc.data));
  fs::remove_all(accounts_dir(acc.data));
  fs::create_directories(accounts_dir(acc.data));
  EXPECT_TRUE(may_delete_master_key(acc.data));
}

TEST(AccountSwitch, AStrayStoreStopsTheRecoveryInsteadOfMixing) {
  Accounts acc;
  acc.make_active_a();
  // At "journal in" a's store has already left and b's is still staged, so the data folder has no
  // nuvel.db and the stray file below can take its place.
  auto at = [](std::string_view step) -> Status {
    if (step == "journal in") return error("stopped");
    return {};
  };
  ASSERT_FALSE(acc.switch_now("a", true, "b", at).ok());
  std::ofstream(acc.data / "nuvel.db") << "stray";
  auto r = recover(acc.data, acc.ring);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), (acc.data / "nuvel.db").string() + " already exists \u2014 refusing to mix two stores");
  EXPECT_TRUE(fs::exists(incoming(acc.data, "b") / "nuvel.db"));
  // The phase is still "in" after the refusal, so once the stray file is gone the same recovery
  // can go through.
  EXPECT_EQ(read_journal(acc.data)->value().phase, "in");
  fs::remove(acc.data / "nuvel.db");
  EXPECT_EQ(*recover(acc.data, acc.ring), Recovered::Finished);
  expect_a_kept_b_fresh(acc);
}

// Runs `body` in a child process; true when the child was killed by SIGKILL, false when it ran to
// its end. A child that hangs is killed after a few seconds and fails the test.
bool killed_in_child(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // If the body returns without being killed, the child leaves through _exit, which skips the
    // exit handlers and buffered output inherited from the test process. The parent then sees a
    // normal exit and returns false.
    body();
    ::_exit(0);
  }
  EXPECT_GT(pid, 0);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // WNOHANG makes waitpid return 0 while the child is still running, so the loop can watch the
  // deadline instead of blocking on a hung child.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child hung";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Dies at the n-th step it reaches.
Checkpoint kill_at(int n) {
  // The count sits behind a shared pointer so that copies of the checkpoint go on counting
  // together, and so that the lambda can change it without being mutable.
  auto seen = std::make_shared<int>(0);
  return [seen, n](std::string_view) -> Status {
    // The old count is compared, so n starts at zero: kill_at(0) dies at "journal prepare", the
    // first step of a switch. SIGKILL can't be caught, so no destructor or cleanup runs in the
    // child.
    if ((*seen)++ == n) ::raise(SIGKILL);
    return {};
  };
}

// Fails the n-th step it reaches, as a failing operation would.
Checkpoint fail_at(int n) {
  auto seen = std::make_shared<int>(0);
  return [seen, n](std::string_view step) -> Status {
    // Just this one call fails; later calls succeed.
    if ((*seen)++ == n) return error("injected at " + std::string(step));
    return {};
  };
}

// The names of the steps one uninterrupted switch reaches.
std::vector<std::string> steps_of(const std::function<void(Accounts&)>& arrange, const std::string& out, bool keep,
                                  const std::string& in) {
  Accounts acc;
  arrange(acc);
  // An empty schema step is skipped by stamp_incoming, and open_at still creates the meta table.
  // The crash tests set the same, so the step numbers recorded here match theirs.
  acc.fresh_schema = nullptr;
  std::vector<std::string> names;
  EXPECT_TRUE(acc.switch_now(out, keep, in,
                             [&](std::string_view s) -> Status {
                               names.emplace_back(s);
                               return {};
                             })
                  .ok());
  return names;
}

// One switch to interrupt: arrange builds the starting state, and the last two functions check the
// outcome when it was finished or undone.
struct Scenario {
  const char* name;
  std::function<void(Accounts&)> arrange;
  std::string out;
  bool keep;
  std::string in;
  std::function<void(Accounts&)> switched;
  std::function<void(Accounts&)> undone;
};

std::vector<Scenario> scenarios() {
  // Together the two cases cover both values of keep and both origins of the incoming store: kept
  // with a fresh one, and discarded with one set aside earlier.
  return {
      {"a to a new b, a kept", [](Accounts& a) { a.make_active_a(); }, "a", true, "b", expect_a_kept_b_fresh,
       expect_a_untouched},
      {"b back to a set aside, b discarded", arrange_b_active, "b", false, "a", expect_a_back_b_gone,
       expect_b_stays_a_aside},
  };
}

// Once the outgoing store reached its place, the switch can only go forward.
bool finished_when_stopped_at(const std::vector<std::string>& steps, std::size_t k) {
  // The checkpoint runs after the rename, so a stop exactly at "outgoing placed" already counts as
  // finished. If that step were at index 9, k = 8 would expect an undo and k = 9 a finish.
  auto placed = std::find(steps.begin(), steps.end(), "outgoing placed") - steps.begin();
  return std::ptrdiff_t(k) >= placed;
}

TEST(AccountSwitchCrash, KilledAtEveryStepTheNextOpenFinishesOrUndoes) {
  for (const auto& s : scenarios()) {
    auto steps = steps_of(s.arrange, s.out, s.keep, s.in);
    // Guards against a short or empty list of steps, with which the loop below would pass while
    // testing little or nothing.
    ASSERT_GT(steps.size(), 10u);
    Accounts arranged;
    s.arrange(arranged);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(std::string(s.name) + ", killed after " + steps[k] + " (#" + std::to_string(k) + ")");
      // Each round starts from its own copy of the arranged folder, so one interrupted switch
      // can't affect the next.
      Accounts acc(arranged);
      acc.fresh_schema = nullptr;
      ASSERT_TRUE(killed_in_child([&] { (void)acc.switch_now(s.out, s.keep, s.in, kill_at(int(k))); }));
      // The first checkpoint comes after the journal is written and the last one before it is
      // cleared, so a kill at any step must leave a journal behind.
      ASSERT_TRUE(read_journal(acc.data)->has_value());
      // The recovery itself stops at its first step, then runs again to the end.
      (void)recover(acc.data, acc.ring, fail_at(0));
      // The first attempt may have changed files or the phase before it stopped, and this one must
      // still reach the same outcome.
      auto r = recover(acc.data, acc.ring);
      ASSERT_TRUE(r.ok()) << r.error_text();
      if (finished_when_stopped_at(steps, k)) {
        EXPECT_EQ(*r, Recovered::Finished);
        s.switched(acc);
      } else {
        EXPECT_EQ(*r, Recovered::Undone);
        s.undone(acc);
      }
    }
  }
}

TEST(AccountSwitchCrash, AFailingStepIsDecidedByTheRecovery) {
  for (const auto& s : scenarios()) {
    auto steps = steps_of(s.arrange, s.out, s.keep, s.in);
    Accounts arranged;
    s.arrange(arranged);
    for (std::size_t k = 0; k < steps.size(); ++k) {
      SCOPED_TRACE(std::string(s.name) + ", failed at " + steps[k]);
      Accounts acc(arranged);
      acc.fresh_schema = nullptr;
      // Unlike a kill, a returned error lets destructors run in this process. switch_store does
      // not roll back by itself, so the folder stays half switched until recover runs.
      auto stopped = acc.switch_now(s.out, s.keep, s.in, fail_at(int(k)));
      ASSERT_FALSE(stopped.ok());
      // The text must match exactly, which shows that the step's own error reached the caller and
      // that the failure happened at the intended step.
      EXPECT_EQ(stopped.error_text(), "injected at " + steps[k]);
      auto r = recover(acc.data, acc.ring);
      ASSERT_TRUE(r.ok()) << r.error_text();
      if (finished_when_stopped_at(steps, k)) {
        s.switched(acc);
      } else {
        s.undone(acc);
      }
    }
  }
}

}  // namespace
}  // namespace nuvel::account_store

// Opening the store end to end with an in-memory key store, a fake clock and a fake app probe.
#include "store/open_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "commands/test_host.hpp"
#include "store/test_support.hpp"

namespace nuvel::store {
namespace {

namespace fs = std::filesystem;

// A development identifier puts data under `instances/<name>` and takes an instance lock, while
// the production one uses its app folder directly and takes none. Tests choose between these rules
// by passing DEV or PROD to `Fixture::env`.
constexpr const char* DEV = "app.nuvel.desk.dev";
constexpr const char* PROD = "app.nuvel.desk";
// The order matters: the production identifier, then the retired production one, then the retired
// development one. `retired_data_dir` picks the second for production and the third otherwise.
const identity::Identifiers IDS{"app.nuvel.desk", "app.nuvel.mac", "app.nuvel.mac.dev"};

// Time moves forward by what is slept, so a wait with a time budget runs to its end without real
// delay, and `sleeps` shows how many rounds it took.
class FakeClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return t; }
  void sleep(std::chrono::milliseconds d) override {
    t += d;
    ++sleeps;
  }
  // Being fixed, this makes set-aside names predictable, such as `data.set-aside-1700000000`.
  std::int64_t unix_seconds() override { return 1700000000; }
  std::chrono::steady_clock::time_point t{};
  int sleeps = 0;
};

// Held by shared pointer, so a test can change `running` between two opens that use the same
// environment. `asked` keeps the last identifier asked about.
class FakeProbe : public AppProbe {
 public:
  KeyResult<bool> app_running(const std::string& identifier) override {
    asked = identifier;
    return running;
  }
  bool running = false;
  std::string asked;
};

// One simulated machine: a folder tree, environment variables, a keychain, a clock and one
// instance lock. The environments made by `env` point back into it, so the fixture must outlive
// them and must not be moved.
struct Fixture {
  fs::path share;  // stands for ~/.local/share
  std::map<std::string, std::string> vars;
  // Shared by every environment of the fixture, so a key saved by one open is found by the next.
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  FakeClock clock;
  std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
  InstanceLock lock;

  Fixture() : share(*make_test_dir()) {}

  // Can be called again within a test: each result is a new object, but the keychain, variables,
  // clock, probe and lock behind it are the same.
  StoreEnv env(const char* identifier = DEV) {
    StoreEnv e;
    e.app_identifier = identifier;
    e.ids = IDS;
    // The path is built now and captured by value, so the callback does not depend on the
    // `identifier` pointer later.
    e.app_data_dir = [app = share / identifier]() -> Result<fs::path> { return app; };
    e.env = [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // A variable set to the empty string counts as not set.
      if (it == vars.end() || it->second.empty()) return std::nullopt;
      return it->second;
    };
    e.key_stores = keychain->factory();
    e.probe = probe;
    e.clock = &clock;
    e.instance_lock = &lock;
    return e;
  }
  fs::path dev_dir(const char* name = "default") { return share / DEV / "instances" / name; }
  // `fs::canonical` throws for a path that does not exist, so call this after the folder has been
  // created.
  KeychainEntry current_entry(const fs::path& dir) { return {DEV, "db-master-key@" + fs::canonical(dir).string()}; }
  // The path is used as given, without `canonical`, because tests name a retired folder that they
  // never create.
  KeychainEntry retired_entry(const fs::path& retired_dir) {
    return {"app.nuvel.mac.dev", "db-master-key@" + retired_dir.string()};
  }
};

// On a lock state this records a failure with the kind and reason, then returns an empty
// `OpenedYDoc`. The test goes on after that, so later failures in it may only follow from this
// one.
OpenedYDoc expect_open(OpenOutcome o) {
  if (auto* s = std::get_if<LockState>(&o)) ADD_FAILURE() << lock_kind_name(s->kind) << ": " << s->reason;
  EXPECT_TRUE(std::holds_alternative<OpenedYDoc>(o));
  return std::holds_alternative<OpenedYDoc>(o) ? std::move(std::get<OpenedYDoc>(o)) : OpenedYDoc{};
}

// The reverse of `expect_open`: an opened store is the failure, and a default `LockState` is
// returned for it.
LockState expect_locked(OpenOutcome o) {
  EXPECT_TRUE(std::holds_alternative<LockState>(o)) << "the store opened";
  return std::holds_alternative<LockState>(o) ? std::get<LockState>(o) : LockState{};
}

std::string scalar(Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st || !*st->step()) return "<none>";
  return st->text(0);
}

TEST(OpenStore, FoldersLeftOpenByAnOlderBuildAreMadePrivate) {
  Fixture f;
  fs::create_directories(f.dev_dir());
  // `chmod` sets the exact bits, whereas the mode from `create_directories` depends on the umask
  // of whoever runs the test.
  for (fs::path p : {f.share / DEV, f.share / DEV / "instances", f.dev_dir()}) ::chmod(p.c_str(), 0755);
  ::chmod(f.share.c_str(), 0755);
  auto env = f.env();
  expect_open(open_ydoc_db(env));
  struct stat st;
  // The three levels that belong to the app are tightened to owner-only access; their parent
  // belongs to other programs too and must be left alone.
  for (fs::path p : {f.share / DEV, f.share / DEV / "instances", f.dev_dir()}) {
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  ASSERT_EQ(::stat(f.share.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the shared parent keeps its permissions";
}

TEST(OpenStore, FirstUseCreatesAPrivateFolderAndTheNextOpenFindsTheSameStore) {
  Fixture f;
  auto env = f.env();
  auto first = expect_open(open_ydoc_db(env));
  ASSERT_TRUE(first.db.exec("INSERT INTO meta (key, value) VALUES ('k', 'v')").ok());
  // The inserted row has to be read back from disk through a new connection, not seen through this
  // one.
  first.db.close();

  struct stat st;
  ASSERT_EQ(::stat(f.dev_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The lock file, database and sidecar must each be readable and writable by the owner alone.
  for (const char* own : {"nuvel.lock", "nuvel.db", SIDECAR_NAME}) {
    ASSERT_EQ(::stat((f.dev_dir() / own).c_str(), &st), 0) << own;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << own;
  }
  auto sidecar = read_sidecar(f.dev_dir() / SIDECAR_NAME);
  ASSERT_TRUE(sidecar.ok());
  ASSERT_EQ(sidecar->slots.size(), 1u);
  EXPECT_EQ(sidecar->slots[0].service, DEV);
  EXPECT_EQ(f.keychain->size(), 1u);
  EXPECT_TRUE(f.keychain->item(f.current_entry(f.dev_dir())).has_value());

  // The same `InstanceLock` object is asked for the same folder again, which it grants. The same
  // attach key and a keychain still holding one item show that no new key was made.
  auto second = expect_open(open_ydoc_db(env));
  EXPECT_EQ(second.attach_key, first.attach_key);
  EXPECT_EQ(scalar(second.db, "SELECT value FROM meta WHERE key = 'k'"), "v");
  EXPECT_EQ(f.keychain->size(), 1u);
}

TEST(OpenStore, ProductionUsesTheAppFolderAndTakesNoInstanceLock) {
  Fixture f;
  // Both variables would matter to a development build: the first picks the instance and the
  // second makes the open fail. Production must ignore them.
  f.vars["NUVEL_INSTANCE"] = "other";
  f.vars["NUVEL_DATA_DIR"] = "/tmp/elsewhere";
  auto env = f.env(PROD);
  expect_open(open_ydoc_db(env));
  EXPECT_TRUE(fs::exists(f.share / PROD / "nuvel.db"));
  EXPECT_FALSE(fs::exists(f.share / PROD / "nuvel.lock"));
  // The account has no `@folder` part here, because the store lies in the app folder itself.
  EXPECT_TRUE(f.keychain->item({PROD, "db-master-key"}).has_value());
}

// Each lock kind the page has a screen for, reached through the store's real opening path.
TEST(OpenStore, EveryLockKindFromInjectedFaults) {
  // `arrange` gets a fresh fixture just before the open under test. Only the start of the reason
  // is compared, since what follows may hold a path or system text.
  struct Case {
    const char* name;
    std::function<void(Fixture&)> arrange;
    LockKind kind;
    std::string reason_prefix;
  };
  // Builds an arrangement whose keychain fails on reads with the given error and lets other
  // operations through. The error is captured by value at both levels, because it is used long
  // after `fail_get` has returned.
  auto fail_get = [](KeyError e) {
    return [e](Fixture& f) {
      f.keychain->set_fault([e](MemoryKeychain::Op op, const KeychainEntry&, DeleteMode) -> std::optional<KeyError> {
        if (op == MemoryKeychain::Op::Get) return e;
        return std::nullopt;
      });
    };
  };
  // Opens once so that the database, sidecar and key all exist; a case then spoils one of them and
  // leaves the others intact.
  auto existing_store = [](Fixture& f) { expect_open(open_ydoc_db(f.env())); };
  std::vector<Case> cases = {
      {"no secret service",
       fail_get(key_error(KeyErrorKind::Unavailable, "Keychain access failed: the Secret Service is not running")),
       LockKind::Unavailable, "database unavailable: Keychain access failed: "},
      {"locked collection",
       fail_get(key_error(KeyErrorKind::PermissionNeeded, "Keychain access was not authorised (locked)")),
       LockKind::PermissionNeeded, "keychain permission needed: Keychain access was not authorised ("},
      {"wrong key length",
       [&](Fixture& f) {
         existing_store(f);
         // 16 bytes under the right entry: the item is found, so the failure comes from its length
         // and not from its absence.
         f.keychain->put(f.current_entry(f.dev_dir()), std::string(16, 'x'));
       },
       LockKind::Locked, "database locked: master key in Keychain has unexpected length"},
      {"item gone",
       [&](Fixture& f) {
         existing_store(f);
         ASSERT_TRUE(f.keychain->remove(f.current_entry(f.dev_dir()), DeleteMode::Normal).ok());
       },
       LockKind::Locked, "database locked: master key unavailable (no Keychain entry)"},
      {"database without sidecar",
       [&](Fixture& f) {
         existing_store(f);
         fs::remove(f.dev_dir() / SIDECAR_NAME);
       },
       LockKind::Locked, "database locked: database present but its keystore sidecar is missing"},
      {"disk full",
       [](Fixture& f) {
         fs::create_directories(f.dev_dir());
         // Writes to `/dev/full` fail with ENOSPC. The link sits at the sidecar's temporary name,
         // so the first keystore write runs into a full disk without one being needed.
         ASSERT_EQ(::symlink("/dev/full", (f.dev_dir() / "nuvel.keystore.json.tmp").c_str()), 0);
       },
       LockKind::DiskFull, "out of disk space: write keystore tmp: "},
      {"other copy running",
       [](Fixture& f) {
         fs::create_directories(f.dev_dir());
         int fd = ::open((f.dev_dir() / "nuvel.lock").c_str(), O_RDWR | O_CREAT, 0666);
         ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);  // a separate open file: another holder
         // Leaked on purpose: the lock must outlive the arrangement.
       },
       LockKind::AlreadyRunning, "database in use by another instance: another Nuvel Jr. is using this instance ("},
      {"data folder is a file",
       [](Fixture& f) {
         // Only the parent is made, so that a plain file can take the name the data folder needs.
         fs::create_directories(f.dev_dir().parent_path());
         std::ofstream(f.dev_dir()) << "x";
       },
       LockKind::Unavailable, "database unavailable: create data dir: "},
      {"NUVEL_DATA_DIR", [](Fixture& f) { f.vars["NUVEL_DATA_DIR"] = "/tmp/x"; }, LockKind::Unavailable,
       "NUVEL_DATA_DIR is no longer read"},
      {"damaged database",
       [&](Fixture& f) {
         existing_store(f);
         // Opening with `in | out` does not truncate: the first 4096 bytes are overwritten and the
         // rest of the file stays.
         std::fstream db(f.dev_dir() / "nuvel.db", std::ios::in | std::ios::out | std::ios::binary);
         db.write(std::string(4096, '\x55').data(), 4096);
       },
       LockKind::Locked, "database locked: verify database key: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps one case's faults, files and locks out of the next.
    Fixture f;
    c.arrange(f);
    auto state = expect_locked(open_ydoc_db(f.env()));
    EXPECT_EQ(state.kind, c.kind);
    // `rfind` with position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(state.reason.rfind(c.reason_prefix, 0), 0u) << state.reason;
  }
}

TEST(OpenStore, IoErrorsAreClassifiedBySymbolicNumbers) {
  // A used-up quota counts as a full disk, and both permission errors count as denied access.
  // EISDIR stands for the remaining errors, which become Unavailable.
  EXPECT_EQ(classify_io_error(ENOSPC, "c").kind, KeyErrorKind::DiskFull);
  EXPECT_EQ(classify_io_error(EDQUOT, "c").kind, KeyErrorKind::DiskFull);
  EXPECT_EQ(classify_io_error(EACCES, "c").kind, KeyErrorKind::AccessDenied);
  EXPECT_EQ(classify_io_error(EPERM, "c").kind, KeyErrorKind::AccessDenied);
  EXPECT_EQ(classify_io_error(EISDIR, "c").kind, KeyErrorKind::Unavailable);
  EXPECT_EQ(classify_io_error(ENOSPC, "write keystore tmp").display().rfind("out of disk space: write keystore tmp: ", 0),
            0u);
  EXPECT_EQ(key_error(KeyErrorKind::Other, "bare").display(), "bare");
  EXPECT_EQ(key_error(KeyErrorKind::Locked, "a\"b\\c\n").debug(), "Locked(\"a\\\"b\\\\c\\n\")");
  EXPECT_EQ(save_error("saving app state", SQLITE_FULL, "database or disk is full"),
            "[disk-full] saving app state: database or disk is full");
  EXPECT_EQ(save_error("s", SQLITE_IOERR_WRITE, "t"), "[unavailable] s: t");
  // An extended SQLite code: 517, whose low byte is 5, SQLITE_BUSY. It must get the kind of its
  // base code.
  EXPECT_EQ(save_error("s", SQLITE_BUSY_SNAPSHOT, "t"), "[already-running] s: t");
  // Code 0 means SQLite reported no error, yet the save still failed and needs a kind.
  EXPECT_EQ(save_error("s", 0, "no row"), "[unavailable] s: no row");
}

// A store whose key is wrapped only under the retired identifier's item.
void make_retired_store(Fixture& f, const fs::path& dir) {
  fs::create_directories(dir);
  // The key store is for the retired folder's entry although the database lies in `dir`: the state
  // after a folder has moved in but its key has not been refiled.
  auto retired_store = f.keychain->factory()(f.retired_entry(f.share / "app.nuvel.mac.dev" / "instances" / "default"));
  KeyStoreRing ring;
  // The ring holds a plain pointer, so `retired_store` must stay alive until the open is done.
  // Making it the current store gives the sidecar its single slot, one without a service name.
  ring.current = retired_store.get();
  auto opened = open_with_ring(dir / "nuvel.db", ring);
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  ASSERT_TRUE(opened->db.exec("CREATE TABLE old (x); INSERT INTO old VALUES (42);").ok());
}

// The open has to unwrap through the retired item, wrap again under the current one, replace the
// slot and then delete the retired item. The old row proves that the data key itself did not
// change.
TEST(OpenStore, AKeyReachableOnlyThroughTheRetiredItemIsRefiled) {
  Fixture f;
  make_retired_store(f, f.dev_dir());
  auto retired = f.retired_entry(f.share / "app.nuvel.mac.dev" / "instances" / "default");
  ASSERT_TRUE(f.keychain->item(retired).has_value());

  auto opened = expect_open(open_ydoc_db(f.env()));
  EXPECT_EQ(scalar(opened.db, "SELECT x FROM old"), "42");
  auto sidecar = *read_sidecar(f.dev_dir() / SIDECAR_NAME);
  ASSERT_EQ(sidecar.slots.size(), 1u);
  EXPECT_EQ(sidecar.slots[0].service, DEV);
  EXPECT_TRUE(f.keychain->item(f.current_entry(f.dev_dir())).has_value());
  EXPECT_FALSE(f.keychain->item(retired).has_value());

  // The next open uses the current slot and changes nothing.
  opened.db.close();
  // Wrapping again would change these bytes, so equal bytes show that the second open left the
  // slot alone.
  auto before = sidecar.slots[0].wrapped_dek;
  expect_open(open_ydoc_db(f.env()));
  EXPECT_EQ(read_sidecar(f.dev_dir() / SIDECAR_NAME)->slots[0].wrapped_dek, before);
}

// Two rules meet here. The current item already holds a key, so refiling must wrap with that one
// instead of saving its own. The retired item must stay, because the sidecar under
// `accounts/other` still has a slot that depends on it.
TEST(OpenStore, RefilingNeverReplacesAMasterKeyAnotherStoreUses) {
  Fixture f;
  make_retired_store(f, f.dev_dir());
  // A store set aside for another account is wrapped under the current item already, and another
  // one still under the retired item.
  std::string current_key(32, 'K');
  f.keychain->put(f.current_entry(f.dev_dir()), current_key);
  fs::create_directories(f.dev_dir() / "accounts" / "other");
  Sidecar waiting;
  // No service name marks this slot as belonging to the retired item.
  waiting.slots.push_back(*keychain_slot(KeyBytes{}, KeyBytes{}, std::nullopt));
  ASSERT_TRUE(write_sidecar_atomic(f.dev_dir() / "accounts" / "other" / SIDECAR_NAME, waiting).ok());

  expect_open(open_ydoc_db(f.env()));
  EXPECT_EQ(f.keychain->item(f.current_entry(f.dev_dir())), current_key);
  EXPECT_TRUE(f.keychain->item(f.retired_entry(f.share / "app.nuvel.mac.dev" / "instances" / "default")));
  auto sidecar = *read_sidecar(f.dev_dir() / SIDECAR_NAME);
  ASSERT_EQ(sidecar.slots.size(), 1u);
  EXPECT_EQ(sidecar.slots[0].service, DEV);
}

TEST(OpenStore, AFailedRefilingStillOpensAndKeepsTheRetiredSlot) {
  Fixture f;
  make_retired_store(f, f.dev_dir());
  f.keychain->set_fault([](MemoryKeychain::Op op, const KeychainEntry& e, DeleteMode) -> std::optional<KeyError> {
    // Only saving under the new service is refused. Reading the retired item still works, so the
    // store can open and a later open can try the refiling again.
    if (op == MemoryKeychain::Op::Set && e.service == DEV) return key_error(KeyErrorKind::Unavailable, "refused");
    return std::nullopt;
  });
  expect_open(open_ydoc_db(f.env()));
  auto sidecar = *read_sidecar(f.dev_dir() / SIDECAR_NAME);
  ASSERT_EQ(sidecar.slots.size(), 1u);
  EXPECT_FALSE(sidecar.slots[0].service.has_value());
}

TEST(OpenStore, RetiredFolderMovesInOnceItsAppHasQuit) {
  Fixture f;
  fs::path old = f.share / "app.nuvel.mac";
  fs::create_directories(old);
  // Gives the retired folder something to move; the same file is looked for in its new place at
  // the end.
  std::ofstream(old / "nuvel.keystore.json") << "{}";
  fs::create_directories(f.share / PROD);  // an empty current folder is set aside
  f.probe->running = true;
  auto env = f.env(PROD);
  auto state = expect_locked(open_ydoc_db(env));
  EXPECT_EQ(state.kind, LockKind::AlreadyRunning);
  EXPECT_EQ(state.reason, "database in use by another instance: a copy of Nuvel from before its new name still has " +
                              old.string() + " open");
  // The open polled the probe until its wait budget ran out on the fake clock, then gave up with
  // the folder still in place.
  EXPECT_EQ(f.clock.sleeps, 60);
  EXPECT_EQ(f.probe->asked, "app.nuvel.mac");

  f.probe->running = false;
  // The move is called directly, with a check that answers "not in use", so that its outcome and
  // the set-aside path can be examined.
  auto r = legacy_move::move_folder(old, f.share / PROD, [] { return KeyResult<bool>(false); },
                                    legacy_move::WAIT_BUDGET, f.clock);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->kind, legacy_move::Outcome::Moved);
  EXPECT_EQ(r->set_aside, f.share / (std::string(PROD) + ".set-aside-1700000000"));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(f.share / PROD / "nuvel.keystore.json"));
}

TEST(OpenStore, AnOldInstanceHoldingItsLockKeepsItsFolder) {
  Fixture f;
  fs::path old = f.share / "app.nuvel.mac.dev" / "instances" / "default";
  fs::create_directories(old);
  std::ofstream(old / "nuvel.db") << "";
  // The open descriptor plays the old instance: its lock holds until `fd` is closed below.
  int fd = ::open((old / "nuvel.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(*legacy_move::instance_in_use(old));
  auto state = expect_locked(open_ydoc_db(f.env()));
  EXPECT_EQ(state.kind, LockKind::AlreadyRunning);
  ::close(fd);
  EXPECT_FALSE(*legacy_move::instance_in_use(old));
  // Released: the next open moves it in (an empty database counts as a new store).
  expect_open(open_ydoc_db(f.env()));
  EXPECT_FALSE(fs::exists(old));
}

TEST(OpenStore, LookAndSetAside) {
  Fixture f;
  fs::path dangling = f.share / "dangling";
  ASSERT_EQ(::symlink((f.share / "nowhere").c_str(), dangling.c_str()), 0);
  // A dangling link must be an error and not Absent, or the caller would take the folder as
  // missing and carry on.
  auto r = legacy_move::look(dangling);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, dangling.string() + " is a link to something that is not there");
  EXPECT_EQ(*legacy_move::look(f.share / "absent"), legacy_move::FolderState::Absent);

  fs::path dir = f.share / "data";
  fs::create_directories(dir);
  fs::create_directories(f.share / "data.set-aside-1700000000");
  // With the plain name and suffixes 1 to 98 taken, 99 is the last free one. The first call takes
  // it, and the second finds all 100 names used and fails.
  for (int i = 1; i <= 98; ++i) fs::create_directories(f.share / ("data.set-aside-1700000000-" + std::to_string(i)));
  auto moved = legacy_move::set_aside(dir, f.clock);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->filename(), "data.set-aside-1700000000-99");
  // The first call moved the folder away, so it is made again for the second.
  fs::create_directories(dir);
  auto full = legacy_move::set_aside(dir, f.clock);
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error().message, "could not find a free name to set " + dir.string() + " aside");
}

TEST(Identity, DataFolderRules) {
  Fixture f;
  fs::path app = f.share / DEV;
  auto dir = [&](std::optional<std::string> instance, std::optional<std::string> override = std::nullopt) {
    return identity::data_dir(false, app, instance, override, IDS);
  };
  EXPECT_EQ(*dir(std::nullopt), app / "instances" / "default");
  // Production answers with the app folder even when an instance and an override are given.
  EXPECT_EQ(*identity::data_dir(true, app, std::string("x"), std::string("/y"), IDS), app);
  // 32 characters is the longest name allowed; the list below has the same name with 33.
  for (std::string ok : std::vector<std::string>{"a", "1-b", std::string(32, 'z')}) EXPECT_TRUE(dir(ok).ok()) << ok;
  for (std::string bad : std::vector<std::string>{"-a", "Ab", "a_b", "a.b", "a b", std::string(33, 'z')}) {
    auto r = dir(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error_text(), "NUVEL_INSTANCE=\"" + bad +
                                  "\" is not an instance name: use 1\u201332 lowercase letters, digits and '-', "
                                  "starting with a letter or a digit.");
  }
  // The override is refused even beside a valid instance name.
  EXPECT_FALSE(dir(std::string("a"), std::string("/x")).ok());

  fs::create_directories(app / "instances");
  fs::create_directories(f.share / "target");
  ASSERT_EQ(::symlink((f.share / "target").c_str(), (app / "instances" / "linked").c_str()), 0);
  EXPECT_EQ(dir(std::string("linked")).error_text(),
            "refusing " + (app / "instances" / "linked").string() +
                ": it is a symlink, and Nuvel Jr. opens only folders of its own.");

  // "instances" resolving into the production app's folder.
  fs::path app2 = f.share / "dev2";
  fs::create_directories(app2);
  // `inner` really exists behind the link, so the refusal cannot come from a missing folder.
  fs::create_directories(f.share / PROD / "inner");
  ASSERT_EQ(::symlink((f.share / PROD).c_str(), (app2 / "instances").c_str()), 0);
  auto inside_prod = identity::data_dir(false, app2, std::string("inner"), std::nullopt, IDS);
  ASSERT_FALSE(inside_prod.ok());
  EXPECT_NE(inside_prod.error_text().find("symlink"), std::string::npos);  // the link itself is refused first

  // The path below the app folder is kept and only the identifier's folder is swapped for its
  // retired sibling.
  EXPECT_EQ(*identity::retired_data_dir(false, app, app / "instances" / "x", IDS),
            f.share / "app.nuvel.mac.dev" / "instances" / "x");
  EXPECT_EQ(*identity::retired_data_dir(true, f.share / PROD, f.share / PROD, IDS), f.share / "app.nuvel.mac");
  // The part that exists is resolved through links, and the missing rest is appended unchanged.
  EXPECT_EQ(identity::resolved(f.share / "missing" / "deeper"), fs::canonical(f.share) / "missing" / "deeper");
}

TEST(InstanceLock, SameFolderAgainOtherFolderRefused) {
  Fixture f;
  fs::path a = f.share / "a", b = f.share / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // One lock object stays with one folder: asking again for the same one succeeds, and asking for
  // another is a misuse error, not "already running".
  ASSERT_TRUE(f.lock.acquire(a).ok());
  EXPECT_TRUE(f.lock.acquire(a).ok());
  auto other = f.lock.acquire(b);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind, KeyErrorKind::Other);
  // A second object plays another copy of the app, and it is refused although it is in the same
  // process.
  InstanceLock second_copy;
  auto busy = second_copy.acquire(a);
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error().display(),
            "database in use by another instance: another Nuvel Jr. is using this instance (" + a.string() + ")");
}

TEST(KeychainEntry, AccountNamesTheFolderUnlessItIsTheAppFolder) {
  Fixture f;
  fs::path app = f.share / "app";
  fs::create_directories(app);
  ASSERT_EQ(::symlink(app.c_str(), (f.share / "alias").c_str()), 0);
  // The alias resolves to the app folder, so the two count as the same and the account stays
  // plain.
  EXPECT_EQ(keychain_entry_for("s", f.share / "alias", app).account, "db-master-key");
  EXPECT_EQ(keychain_entry_for("s", app / "instances" / "x", app).account,
            "db-master-key@" + (fs::canonical(app) / "instances" / "x").string());
}

// The commands, through the command layer's test host.
TEST(StoreCommands, LockStateRecoveryAndMeta) {
  Fixture f;
  commands::TestApp app;
  bool cache_cleared = false;
  // The copied environment still points into `f`, which is declared before `app` and therefore
  // outlives it.
  auto env = std::make_shared<StoreEnv>(f.env());
  env->clear_picture_cache = [&] { cache_cleared = true; };
  app.states().manage(env);

  // Locked at start-up: the store's commands answer the missing state, recovery opens it.
  f.keychain->set_fault([](MemoryKeychain::Op, const KeychainEntry&, DeleteMode) -> std::optional<KeyError> {
    return key_error(KeyErrorKind::PermissionNeeded, "Keychain access was not authorised (locked)");
  });
  setup_store(app.states(), *env);
  auto status = commands::call(app, "encryption_status").json();
  EXPECT_EQ(status["locked"], true);
  EXPECT_EQ(status["kind"], "permission-needed");
  EXPECT_TRUE(commands::call(app, "meta_get", {{"key", "k"}}).answer.is_error());
  EXPECT_EQ(commands::call(app, "retry_unlock").json()["kind"], "permission-needed");
  // While permission is merely missing the key may still exist, so a reset here could destroy data
  // that can be recovered.
  EXPECT_EQ(commands::call(app, "reset_local_data").answer.text,
            "refused: the local data is reset only when its key is gone");

  f.keychain->set_fault(nullptr);
  EXPECT_EQ(commands::call(app, "retry_unlock").answer.text, R"({"locked":false,"kind":null,"reason":null})");
  EXPECT_EQ(commands::call(app, "encryption_status").answer.text, R"({"locked":false,"kind":null,"reason":null})");

  EXPECT_EQ(commands::call(app, "meta_get", {{"key", "never"}}).answer.text, "null");
  EXPECT_EQ(commands::call(app, "meta_set", {{"key", "k"}, {"value", "1"}}).answer.text, "null");
  // Setting an existing key replaces its value; deleting an absent one, further down, is no error
  // either.
  EXPECT_EQ(commands::call(app, "meta_set", {{"key", "k"}, {"value", "2"}}).answer.text, "null");
  EXPECT_EQ(commands::call(app, "meta_get", {{"key", "k"}}).answer.text, "\"2\"");
  EXPECT_EQ(commands::call(app, "meta_delete", {{"key", "k"}}).answer.text, "null");
  EXPECT_EQ(commands::call(app, "meta_delete", {{"key", "k"}}).answer.text, "null");
  EXPECT_EQ(commands::call(app, "meta_get", {{"key", "k"}}).answer.text, "null");
  EXPECT_EQ(commands::call(app, "app_data_dir").json(), f.dev_dir().string());
  EXPECT_GT(commands::call(app, "free_disk_space").json().get<std::uint64_t>(), 0u);

  // The key is gone: only then does a reset start over, removing the journal too.
  EXPECT_EQ(commands::call(app, "meta_set", {{"key", "k"}, {"value", "old"}}).answer.text, "null");
  ASSERT_TRUE(f.keychain->remove(f.current_entry(f.dev_dir()), DeleteMode::Normal).ok());
  // The retry looks the key up again, so a store that was open a moment ago now reports itself
  // locked.
  EXPECT_EQ(commands::call(app, "retry_unlock").json()["kind"], "locked");
  std::ofstream(f.dev_dir() / "nuvel.db-journal") << "j";
  fs::create_directories(f.dev_dir() / "workspaces" / "w");
  EXPECT_EQ(commands::call(app, "reset_local_data").answer.text, "null");
  EXPECT_FALSE(fs::exists(f.dev_dir() / "nuvel.db-journal"));
  EXPECT_FALSE(fs::exists(f.dev_dir() / "workspaces"));
  EXPECT_TRUE(cache_cleared);
  EXPECT_EQ(commands::call(app, "encryption_status").json()["locked"], false);
  // The value saved before the reset is gone: this is a new store and not the old one reopened.
  EXPECT_EQ(commands::call(app, "meta_get", {{"key", "k"}}).answer.text, "null");
}

TEST(StoreCommands, MetaSetFailureIsASaveError) {
  commands::TestApp app;
  auto db = open_test_store();
  ASSERT_TRUE(db.ok());
  // The trigger makes the insert fail inside SQLite with a known text, which must reach the caller
  // behind the kind and the action.
  ASSERT_TRUE(db->exec("CREATE TRIGGER no_writes BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'no'); END").ok());
  auto state = std::make_shared<YDocDb>();
  *state->db.lock().value() = std::move(*db);
  app.states().manage(state);
  EXPECT_EQ(commands::call(app, "meta_set", {{"key", "k"}, {"value", "v"}}).answer.text,
            "[unavailable] saving app state: no");
}

}  // namespace
}  // namespace nuvel::store

// Integration with a real Secret Service: gnome-keyring in a D-Bus session of its own. Outside
// such a session the test starts one (dbus-run-session) around itself; without the tools it skips.
#include "platform/gtk_secret_key_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/open_store.hpp"
#include "store/test_support.hpp"

namespace nuvel::platform {
namespace {

namespace fs = std::filesystem;

// The name goes into the shell command without quotes, so it must be a plain word.
bool on_path(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Gives an empty string if the link cannot be read.
std::string self_path() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).string();
}

// Runs in two processes. The outer one finds no session variable, starts a private bus and
// keyring, and runs this same binary inside them; the inner one finds the variable set and does
// the real checks. The outer one judges only the exit status.
TEST(SecretService, FirstLaunchMakesTheKeyAndTheNextOpensTheSameStore) {
  if (!std::getenv("NUVEL_KEYRING_SESSION")) {
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
      GTEST_SKIP() << "gnome-keyring-daemon or dbus-run-session is missing";
    auto home = store::make_test_dir();
    ASSERT_TRUE(home.ok());
    // A private keyring folder, unlocked with a throwaway password, in a session bus of its own.
    std::string script =
        "export XDG_DATA_HOME='" + *home + "/data' HOME='" + *home + "' NUVEL_KEYRING_SESSION=1; "
        "mkdir -p \"$XDG_DATA_HOME\"; "
        "eval \"$(printf 'nuvel-test' | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
        "'" + self_path() + "' --gtest_filter=SecretService.*";
    // The script travels in an environment variable, so its own quotes need no second round of
    // escaping for the outer shell.
    std::string cmd = "dbus-run-session -- sh -c \"$NUVEL_SCRIPT\"";
    ::setenv("NUVEL_SCRIPT", script.c_str(), 1);
    int rc = std::system(cmd.c_str());
    ::unsetenv("NUVEL_SCRIPT");
    // A child ended by a signal has no exit status to compare, so this comes first.
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << "the test inside the keyring session failed";
    return;
  }

  auto root = store::make_test_dir();
  ASSERT_TRUE(root.ok());
  // Each open gets a new environment, so the two share nothing but the folder and the keyring. The
  // variable lookup answers nothing, which keeps settings of the machine out of the test.
  auto make_env = [&] {
    store::StoreEnv env;
    env.app_identifier = "app.nuvel.desk.dev";
    env.ids = {"app.nuvel.desk", "app.nuvel.mac", "app.nuvel.mac.dev"};
    env.app_data_dir = [dir = fs::path(*root) / "app.nuvel.desk.dev"]() -> Result<fs::path> { return dir; };
    env.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    env.key_stores = secret_service_key_stores();
    return env;
  };
  auto first = store::open_ydoc_db(make_env());
  if (auto* s = std::get_if<store::LockState>(&first)) FAIL() << s->reason;
  auto key = std::get<store::OpenedYDoc>(first).attach_key;
  // Closed before the second open, as it would be between two launches.
  std::get<store::OpenedYDoc>(first).db.close();

  auto second = store::open_ydoc_db(make_env());
  if (auto* s = std::get_if<store::LockState>(&second)) FAIL() << s->reason;
  // An equal key shows that the second open found the stored master key and did not start afresh.
  EXPECT_EQ(std::get<store::OpenedYDoc>(second).attach_key, key);

  // The folder must be the one the store chose for itself, because the entry's names are derived
  // from it. With another folder the lookup below could miss the item.
  auto data_dir = fs::path(*root) / "app.nuvel.desk.dev" / "instances" / "default";
  auto entry = store::keychain_entry_for("app.nuvel.desk.dev", data_dir, fs::path(*root) / "app.nuvel.desk.dev");
  auto item = secret_service_key_store(entry);
  auto master = item->get_master_key();
  ASSERT_TRUE(master.ok()) << master.error().display();
  EXPECT_TRUE(master->has_value());
  ASSERT_TRUE(item->delete_master_key().ok());
  EXPECT_FALSE(item->get_master_key()->has_value());
  // The item is already gone, so this search comes back empty and the loop in the delete has
  // nothing to do.
  EXPECT_TRUE(item->delete_master_key_quietly().ok());  // a missing item counts as deleted
}

// Runs this test binary again, filtered to `filter`, under `shell_prefix` with NUVEL_NO_KEYRING_SESSION set.
int rerun_inside(const std::string& shell_prefix, const char* filter) {
  // The prefix stands directly before the quoted path, so it has to end in a space. It may be a
  // launcher command or variable assignments, which then hold for that run alone.
  std::string script = "export NUVEL_NO_KEYRING_SESSION=1; " + shell_prefix + "'" + self_path() + "' --gtest_filter=" + filter;
  ::setenv("NUVEL_SCRIPT", script.c_str(), 1);
  int rc = std::system("sh -c \"$NUVEL_SCRIPT\"");
  ::unsetenv("NUVEL_SCRIPT");
  // A run ended by a signal gives -1, which cannot pass for the expected 0.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

TEST(NoSecretService, TheReasonSaysWhatToInstall) {
  // The variable tells the inner run from the outer one; without it each run would start further
  // runs.
  if (!std::getenv("NUVEL_NO_KEYRING_SESSION")) {
    if (!on_path("dbus-run-session")) GTEST_SKIP() << "dbus-run-session is missing";
    // A session bus that starts no services, and no session bus at all.
    auto conf = fs::path(NUVEL_SOURCE_DIR) / "e2e" / "dbus-no-services.conf";
    // Here a bus answers but nobody owns the service's name, while in the next run the connection
    // to the bus itself fails. Both must lead to the same advice.
    EXPECT_EQ(rerun_inside("dbus-run-session --config-file='" + conf.string() + "' -- ", "NoSecretService.*"), 0);
    EXPECT_EQ(rerun_inside("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus DISPLAY= ", "NoSecretService.*"), 0);
    return;
  }
  // Both names are filled in, so the call gets past the name check and the error comes from
  // connecting.
  auto store = secret_service_key_store({"app.nuvel.desk.dev", "db-master-key@/tmp/x"});
  auto got = store->get_master_key();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, store::KeyErrorKind::Unavailable);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. The bus's own message follows it and may vary.
  EXPECT_EQ(got.error().message.rfind(NO_KEYRING_TEXT, 0), 0u) << got.error().message;
}

// A dismissed "new keyring" prompt leaves libsecret writing to a keyring that was never made, which
// the service answers with an unknown object: the person's refusal, not a missing service.
TEST(KeyringErrors, NameTheCause) {
  using K = store::KeyErrorKind;
  // `starts` holds only the beginning of the expected message, and `name` says in the output which
  // case failed.
  struct Case {
    const char* name;
    GQuark domain;
    int code;
    KeyringStep step;
    K kind;
    std::string starts;
  } cases[] = {
      {"nothing owns the name", G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN, KeyringStep::Connect, K::Unavailable, NO_KEYRING_TEXT},
      {"no session bus", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, KeyringStep::Connect, K::Unavailable, NO_KEYRING_TEXT},
      {"a name owner that is no keyring", G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, KeyringStep::Connect, K::Unavailable, NO_KEYRING_TEXT},
      {"new keyring prompt dismissed", G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, KeyringStep::CreateKeyring, K::PermissionNeeded,
       std::string("Keychain access was not authorised (") + KEYRING_DECLINED_TEXT + ")"},
      {"…or cancelled", G_IO_ERROR, G_IO_ERROR_CANCELLED, KeyringStep::CreateKeyring, K::PermissionNeeded,
       std::string("Keychain access was not authorised (") + KEYRING_DECLINED_TEXT + ")"},
      {"a locked keyring", SECRET_ERROR, SECRET_ERROR_IS_LOCKED, KeyringStep::Access, K::PermissionNeeded,
       std::string("Keychain access was not authorised (") + KEYRING_LOCKED_TEXT + ")"},
      {"an unknown object later is no missing service", G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, KeyringStep::Access,
       K::Unavailable, "Keychain access failed: "},
  };
  for (const auto& c : cases) {
    GError* e = g_error_new_literal(c.domain, c.code, "from the test");
    auto mapped = keyring_error(e, c.step, "Keychain access failed: ");
    // The mapped error holds its text in a string of its own, so the GError can go before the
    // checks.
    g_error_free(e);
    EXPECT_EQ(mapped.kind, c.kind) << c.name;
    EXPECT_EQ(mapped.message.rfind(c.starts, 0), 0u) << c.name << ": " << mapped.message;
  }
}

}  // namespace
}  // namespace nuvel::platform

/*
 * Relocates a store folder with a single rename, after finding out what the source and the target
 * hold. move_folder examines both, polls the caller's in-use check until the source is free or the
 * budget is spent, examines the target again, sets a storeless target aside and then renames. A
 * failure on the way leaves the source where it was. All waiting and naming goes through Clock, so
 * a test can run it without real delays.
 */
#include "store/legacy_move.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <thread>

#include "store/sidecar.hpp"

namespace nuvel::store {

namespace fs = std::filesystem;

namespace {
class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
  std::int64_t unix_seconds() override {
    auto t = std::time(nullptr);
    return t < 0 ? 0 : std::int64_t(t);
  }
};

// Whether a name exists in a folder, without following a final link.
KeyResult<bool> exists_in(const fs::path& dir, const char* name) {
  struct stat st;
  if (::lstat((dir / name).c_str(), &st) == 0) return true;
  // Only ENOENT means "no". Other failures, such as a denied search permission, are reported, so
  // that an unreadable folder is not taken for one without a store.
  if (errno == ENOENT) return false;
  return classify_io_error(errno, "look in the data folder");
}
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

namespace legacy_move {

KeyResult<FolderState> look(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return key_error(KeyErrorKind::Unavailable, path.string() + " is not a folder");
    NUVEL_TRY(bool db, exists_in(path, DATABASE_NAME));
    if (db) return FolderState::HoldsStore;
    // A sidecar alone also counts as a store, which keeps such a folder from being set aside as
    // empty.
    NUVEL_TRY(bool sidecar, exists_in(path, SIDECAR_NAME));
    return sidecar ? FolderState::HoldsStore : FolderState::EmptyOfStore;
  }
  if (errno != ENOENT) return classify_io_error(errno, "look at the data folder");
  // stat gives ENOENT both for a missing path and for a dangling link. lstat tells them apart: if
  // it succeeds, the link itself exists and the path must not be reported as Absent.
  if (::lstat(path.c_str(), &st) == 0)
    return key_error(KeyErrorKind::Unavailable, path.string() + " is a link to something that is not there");
  if (errno == ENOENT) return FolderState::Absent;
  return classify_io_error(errno, "look at the data folder");
}

KeyResult<fs::path> set_aside(const fs::path& path, Clock& clock) {
  std::string name = path.filename().string();
  std::string base = name + ".set-aside-" + std::to_string(clock.unix_seconds());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For a folder "data" at second 1700000000 the names tried are "data.set-aside-1700000000",
    // then the same with "-1" up to "-99". lstat also treats a dangling link as a taken name.
    fs::path candidate = path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
    struct stat st;
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    if (::rename(path.c_str(), candidate.c_str()) != 0) return classify_io_error(errno, "set the empty new folder aside");
    return candidate;
  }
  return key_error(KeyErrorKind::Unavailable, "could not find a free name to set " + path.string() + " aside");
}

KeyResult<bool> instance_in_use(const fs::path& retired_dir) {
  // Opened without O_CREAT, so the check leaves no lock file behind; a missing file means nobody
  // holds the lock.
  int fd = ::open((retired_dir / "nuvel.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    return classify_io_error(errno, "check the old instance's lock");
  }
  int rc = ::flock(fd, LOCK_EX | LOCK_NB);
  // Saved at once, because close may overwrite errno.
  int err = errno;
  ::close(fd);  // releases the lock we may have taken
  if (rc == 0) return false;
  if (err == EWOULDBLOCK) return true;
  return classify_io_error(err, "check the old instance's lock");
}

KeyResult<Outcome> move_folder(const fs::path& from, const fs::path& to, const InUseCheck& in_use,
                               std::chrono::milliseconds budget, Clock& clock) {
  NUVEL_TRY(FolderState old_state, look(from));
  if (old_state != FolderState::HoldsStore) return Outcome{};
  NUVEL_TRY(FolderState current, look(to));
  if (current == FolderState::HoldsStore) return Outcome{Outcome::TargetHoldsStore, std::nullopt};

  // The check runs before the deadline is compared, so even a zero budget asks once. With 15 s and
  // a 250 ms poll there are at most about 60 sleeps.
  auto deadline = clock.now() + budget;
  for (;;) {
    NUVEL_TRY(bool busy, in_use());
    if (!busy) break;
    if (clock.now() >= deadline)
      return key_error(KeyErrorKind::AlreadyRunning,
                       "a copy of Nuvel from before its new name still has " + from.string() + " open");
    clock.sleep(POLL);
  }

  // The wait may have lasted seconds, and the target can have gained a store or disappeared
  // meanwhile, so the first look no longer counts.
  NUVEL_TRY(current, look(to));
  if (current == FolderState::HoldsStore) return Outcome{Outcome::TargetHoldsStore, std::nullopt};
  Outcome out{Outcome::Moved, std::nullopt};
  if (current == FolderState::EmptyOfStore) {
    NUVEL_TRY(out.set_aside, set_aside(to, clock));
  }
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return classify_io_error(ec.value(), "make the new data folder's parent");
  // The target name is free by now. A rename across file systems fails with EXDEV and is reported;
  // nothing is copied instead.
  if (::rename(from.c_str(), to.c_str()) != 0) return classify_io_error(errno, "move the data folder");
  sync_folder(to.parent_path());
  return out;
}

}  // namespace legacy_move
}  // namespace nuvel::store

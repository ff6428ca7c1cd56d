#pragma once
// The one gate for every path the page names. A path is allowed when it lies in the data folder or
// the user granted it (a file dialog, a file opened with the app); the store's own files are refused
// wherever they lie and whatever was granted.
//
// The check and the operation see the same path: `check` refuses paths with "." "..", empty
// components or NUL, resolves the rest (links of the existing part followed), judges the resolved
// path, and `open_target` hands the operation a handle on the resolved path's folder, taken without
// following links, so that the operation opens only the last component (with O_NOFOLLOW).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/guarded.hpp"
#include "core/result.hpp"

namespace nuvel {
class AppHandle;
}

namespace nuvel::path_guard {

enum class AccessMode : std::uint8_t {
  Read = 0,     // read a file's contents or list a folder
  Inspect = 1,  // learn whether a path exists, its size or kind; the source of an import that checks bytes itself
  Write = 2,    // create, write, move, copy onto or delete
};

enum class Via : std::uint8_t { DataFolder, GrantedFile, GrantedFolder };

// What Nuvel writes into its data folder is the user's alone; files the user asked for elsewhere get
// the usual permissions.
inline constexpr unsigned new_file_mode(Via via) { return via == Via::DataFolder ? 0600 : 0666; }
inline constexpr unsigned new_folder_mode(Via via) { return via == Via::DataFolder ? 0700 : 0777; }

inline constexpr std::size_t MAX_GRANTS = 256;

struct Grant {
  enum class Kind : std::uint8_t { File, Folder } kind;
  // File grant: one flag per mode (index = AccessMode). Folder grant: only `folder_mode` counts.
  bool file_modes[3] = {false, false, false};
  AccessMode folder_mode = AccessMode::Read;
  std::filesystem::path path;  // absolute and resolved when granted
};

struct Checked {
  std::filesystem::path resolved;  // what the operation must act on
  Via via;
};

// An owned file descriptor; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A checked path ready for one operation: `folder` is a handle on the folder that holds the resolved
// path (every component opened without following links), `name` its last component ("." for "/").
// Open `name` with openat(folder, name, ... | O_NOFOLLOW) and friends; never reopen `resolved` by name.
struct Target {
  std::filesystem::path resolved;
  Via via;
  Fd folder;
  std::string name;
  bool folder_only = false;  // the path ended in "/": only a folder may stand there, never a file made
};

// Absolute, normalised, every existing part canonical. Failure: "not an absolute path: " + path, or
// the path so far + ": " + the system's error text.
Result<std::filesystem::path> resolve(std::string_view path);

// Refusal texts, built in one place.
std::string outside_text(std::string_view path);   // "refused: <path> is outside the folders Nuvel may use"
std::string own_file_text(std::string_view path);  // "refused: <path> is Nuvel's own database or its key, ..."

// Managed state. Thread rules: the data folder is a set-once cell behind data_mutex_; the grants list
// lies behind its own Guarded mutex, held only while searched or extended; neither is held while the
// other is taken, and no other lock is ever taken under them.
class PathGuard {
 public:
  PathGuard() = default;
  // A guard whose data folder is already known (resolved here; a failure leaves it unset).
  explicit PathGuard(const std::filesystem::path& data_folder);

  // Sets the data folder once (resolved); later calls change nothing. Failure: the resolution's text.
  Status set_data_folder(const std::filesystem::path& folder);
  std::optional<std::filesystem::path> data_folder() const;

  // Whether `path` may be used for `mode`, and the resolved path to act on; or the refusal text.
  Result<Checked> check(std::string_view path, AccessMode mode);

  // `check`, then a handle on the resolved path's folder. With `create_parents`, missing folders on
  // the way are created (mode 0777 less the umask) and the path is checked again before answering;
  // on any refusal or failure the folders made are removed again. A path ending in "/" whose last
  // component is not a folder answers "Not a directory". Failures of the file system answer the
  // system's error text.
  Result<Target> open_target(std::string_view path, AccessMode mode, bool create_parents = false);
  // The second half of open_target, for a path already checked.
  Result<Target> open_checked(const Checked& checked, std::string_view path, AccessMode mode, bool create_parents);

  // Remembers the grants that a dialog of `kind` ("open-markdown", "open-zip", "save-markdown")
  // implies for `path`. Files opened with the app are recorded as "open-markdown".
  Status record(std::string_view kind, std::string_view path);

  // A copy of the grants, oldest first (for tests and diagnostics).
  Result<std::vector<Grant>> grants();

 private:
  mutable std::mutex data_mutex_;
  std::optional<std::filesystem::path> data_folder_;  // guarded by data_mutex_; set once
  Guarded<std::vector<Grant>> grants_;
};

// The application's guard with its data folder known: the managed PathGuard; when its data folder is
// still unset, the store's data folder in use (through the managed store::StoreEnv) is stored first.
// Every path-taking command calls this before any check. Failure: that failure's text.
Result<std::shared_ptr<PathGuard>> path_guard(AppHandle& app);

// Files opened with the app: each path gets the "open-markdown" grants; failures are ignored.
void grant_opened_files(PathGuard& guard, const std::vector<std::string>& paths);

}  // namespace nuvel::path_guard

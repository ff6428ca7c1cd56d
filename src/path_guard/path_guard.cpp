/*
 * Decides whether a path may be used and turns an allowed one into a folder handle for the
 * operation. A path is checked for shape, resolved through its links, compared with the store's
 * own names, then with the data folder, and last with the grants that record() gathered from
 * dialogs. open_checked then walks the resolved path again, handle by handle and without following
 * links, so a link put in after the check makes the walk fail. The data folder and the grants are
 * the shared state, each behind its own lock.
 */
#include "path_guard/path_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <algorithm>

#include "commands/app_handle.hpp"
#include "store/open_store.hpp"

namespace fs = std::filesystem;

namespace nuvel::path_guard {

namespace {

// Names the store keeps for itself; compared with the last component, lower-cased, wherever it lies.
constexpr const char* OWN_NAMES[] = {"nuvel.db",           "nuvel.db-wal", "nuvel.db-shm", "nuvel.db-journal",
                                     "nuvel.keystore.json", "account-switch.json", "nuvel.lock"};
// Compared with the first component below the data folder, lower-cased.
constexpr const char* ACCOUNTS_FOLDER = "accounts";

// Changes A to Z only; bytes of non-ASCII characters pass through, whatever the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string system_text(int err) { return std::strerror(err); }

// Input shape: absolute, no NUL, no "." or ".." and no empty component (trailing slashes aside).
bool plain_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::string_view rest = path.substr(1);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Only slashes were given: the root itself, which is well formed.
  if (rest.empty()) return true;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    // "/a//b" fails here on the empty part between the slashes, while "/a/b//" passes because its
    // trailing slashes are already gone.
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Leaves out the root and the empty part that a trailing slash yields, so "/a/b/" and "/a/b"
// compare equal and "/" has no components.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) {
    std::string s = c.string();
    if (s.empty() || s == "/" || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

// Component-wise prefix; a path lies inside itself.
bool inside(const fs::path& inner, const fs::path& outer) {
  // Whole components are compared, not characters: "/data2/x" is not inside "/data". The root has
  // no components, so every absolute path lies inside it.
  auto i = components(inner), o = components(outer);
  if (o.size() > i.size()) return false;
  for (std::size_t k = 0; k < o.size(); ++k)
    if (o[k] != i[k]) return false;
  return true;
}

bool same(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::string last_component(const fs::path& p) {
  auto c = components(p);
  return c.empty() ? std::string() : c.back();
}

}  // namespace

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string outside_text(std::string_view path) {
  return "refused: " + std::string(path) + " is outside the folders Nuvel may use";
}

std::string own_file_text(std::string_view path) {
  return "refused: " + std::string(path) + " is Nuvel's own database or its key, which only Nuvel itself opens";
}

// Builds the path one component at a time and replaces it by its real location after each existing
// one. A ".." therefore leaves the link's target, not the link: with /a/l linking to /b/c,
// "/a/l/../x" becomes "/b/x". From the first missing component on, the rest is joined as text,
// which lets a file that is yet to be made have a resolved path.
Result<fs::path> resolve(std::string_view input) {
  if (input.empty() || input.front() != '/') return error("not an absolute path: " + std::string(input));
  fs::path result = "/";
  bool lexical = false;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('/', start);
    if (end == std::string_view::npos) end = input.size();
    std::string_view part = input.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (result != "/") result = result.parent_path();
      continue;
    }
    result /= std::string(part);
    if (lexical) continue;
    if (part.find('\0') != std::string_view::npos) return error(result.string() + ": " + system_text(EINVAL));
    struct stat st;
    // lstat sees the link itself, so a dangling link counts as existing and makes realpath fail
    // below. With stat it would pass for a missing name, and a later create could go through it.
    if (::lstat(result.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        lexical = true;
        continue;
      }
      return error(result.string() + ": " + system_text(errno));
    }
    char* real = ::realpath(result.c_str(), nullptr);
    if (!real) return error(result.string() + ": " + system_text(errno));
    result = real;
    // realpath allocated this buffer because it was given a null one.
    std::free(real);
  }
  return result;
}

PathGuard::PathGuard(const fs::path& data_folder) { (void)set_data_folder(data_folder); }

Status PathGuard::set_data_folder(const fs::path& folder) {
  {
    std::lock_guard lock(data_mutex_);
    if (data_folder_) return {};
  }
  // Resolving reads the file system, so it runs without the lock. Two threads may both get here,
  // which is why the cell is tested again before it is stored.
  NUVEL_TRY(fs::path resolved, resolve(folder.string()));
  std::lock_guard lock(data_mutex_);
  if (!data_folder_) data_folder_ = std::move(resolved);  // the first stored value wins
  return {};
}

std::optional<fs::path> PathGuard::data_folder() const {
  std::lock_guard lock(data_mutex_);
  return data_folder_;
}

Result<Checked> PathGuard::check(std::string_view path, AccessMode mode) {
  if (!plain_absolute(path)) return error(outside_text(path));
  auto resolved = resolve(path);
  // The reason for the failure is dropped: the caller sees the same refusal as for a path outside.
  if (!resolved) return error(outside_text(path));
  const fs::path& r = *resolved;

  // The name comes from the resolved path, so a link called notes.md that points to nuvel.db is
  // refused as well.
  std::string name = ascii_lower(last_component(r));
  for (const char* own : OWN_NAMES)
    if (name == own) return error(own_file_text(path));

  std::optional<fs::path> data = data_folder();
  if (data && inside(r, *data)) {
    auto rc = components(r), dc = components(*data);
    // The index dc.size() is the first component below the data folder: with data "/d" and path
    // "/d/Accounts/x" it is 1, "Accounts".
    if (rc.size() > dc.size() && ascii_lower(rc[dc.size()]) == ACCOUNTS_FOLDER) return error(own_file_text(path));
    // The data folder itself may be read and inspected but not written as a target; such a write
    // falls through to the grants.
    if (mode != AccessMode::Write || rc.size() > dc.size()) return Checked{r, Via::DataFolder};
  }

  NUVEL_TRY(auto grants, grants_.lock());
  for (auto it = grants->rbegin(); it != grants->rend(); ++it) {
    if (it->kind == Grant::Kind::File) {
      // A file grant fits one exact path and the modes flagged in it. A folder grant fits what
      // lies below the folder, not the folder itself, and one mode only: Inspect does not bring
      // Read.
      if (it->file_modes[std::size_t(mode)] && same(it->path, r)) return Checked{r, Via::GrantedFile};
    } else if (it->folder_mode == mode && !same(it->path, r) && inside(r, it->path)) {
      return Checked{r, Via::GrantedFolder};
    }
  }
  return error(outside_text(path));
}

Result<Target> PathGuard::open_target(std::string_view path, AccessMode mode, bool create_parents) {
  NUVEL_TRY(Checked checked, check(path, mode));
  return open_checked(checked, path, mode, create_parents);
}

Result<Target> PathGuard::open_checked(const Checked& checked, std::string_view path, AccessMode mode,
                                       bool create_parents) {
  auto parts = components(checked.resolved);
  Target target{checked.resolved, checked.via, Fd(), ".", false};
  // O_PATH gives a handle that serves only as a starting point for the *at calls, so the folder
  // need not be readable.
  Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return error(system_text(errno));
  // The root has no parent to hold, so the target stays "." inside the root handle.
  if (parts.empty()) {
    target.folder = std::move(root);
    return target;
  }
  // chain[i] holds parts[i]; folders made here are removed again when the path is not handed out,
  // so that a refusal or failure leaves the disk as it was.
  std::vector<Fd> chain;
  // With the root in front, chain[i] is the folder in which parts[i] is looked up.
  chain.push_back(std::move(root));
  // This value means that no folder has been made, and then undo removes nothing.
  std::size_t first_made = parts.size();
  auto undo = [&](Error failure) -> Error {
    // Goes from the deepest folder upwards, since only an empty folder can be removed. With four
    // handles and first_made 1 it removes parts[2], then parts[1]. The failure text is built
    // before the call, so errno is read before unlinkat can change it.
    for (std::size_t i = chain.size() - 1; i-- > first_made;) ::unlinkat(chain[i].get(), parts[i].c_str(), AT_REMOVEDIR);
    return failure;
  };
  // Stops before the last component, which is left to the operation and may not exist yet.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    int next = ::openat(chain.back().get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create_parents) {
      // EEXIST means that someone else made the folder in the meantime; it is opened like any
      // other and not counted as made here.
      if (::mkdirat(chain.back().get(), part, new_folder_mode(checked.via)) == 0) first_made = std::min(first_made, i);
      else if (errno != EEXIST) return undo(error(system_text(errno)));
      next = ::openat(chain.back().get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // A link met here appeared after the check resolved the path (ELOOP/ENOTDIR): never followed.
    if (next < 0) return undo(error(system_text(errno)));
    chain.emplace_back(next);
  }
  if (first_made < parts.size()) {
    // The folders now exist where the check saw nothing: judge the path again as it stands.
    auto again = check(path, mode);
    if (!again) return undo(std::move(again).take_error());
    if (!same(again->resolved, checked.resolved)) return undo(error(outside_text(path)));
  }
  target.name = parts.back();
  // A trailing slash names a folder: a file there is "not a folder", as the system would say.
  target.folder_only = path.size() > 1 && path.back() == '/';
  struct stat st;
  // The resolved path has lost the slash, so the caller's text decides. A missing last component
  // passes, and folder_only carries the demand on to the operation.
  if (target.folder_only && ::fstatat(chain.back().get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode))
    return undo(error(system_text(ENOTDIR)));
  // The last handle is the parent of the final component; the others close with the chain.
  target.folder = std::move(chain.back());
  return target;
}

// Collects the grants in a local list first, so a refused path or kind adds nothing and the lock
// is held only while they are appended.
Status PathGuard::record(std::string_view kind, std::string_view path) {
  std::vector<Grant> add;
  if (kind != "open-markdown" && kind != "open-zip" && kind != "save-markdown")
    return error("no such dialog: " + std::string(kind));
  NUVEL_TRY(fs::path r, resolve(path));
  bool has_parent = !components(r).empty();
  auto file_grant = [](fs::path p, bool read, bool inspect, bool write) {
    Grant g{Grant::Kind::File, {read, inspect, write}, AccessMode::Read, std::move(p)};
    return g;
  };
  auto folder_grant = [](fs::path p, AccessMode mode) {
    Grant g{Grant::Kind::Folder, {false, false, false}, mode, std::move(p)};
    return g;
  };
  if (kind == "open-markdown" || kind == "open-zip") {
    add.push_back(file_grant(r, true, true, false));
    // The neighbours of an opened document may be inspected, not read.
    if (kind == "open-markdown" && has_parent) add.push_back(folder_grant(r.parent_path(), AccessMode::Inspect));
  } else {
    if (!has_parent) return error("a save target needs a folder");
    std::string name = last_component(r);
    // "Notes" becomes "Notes.md" with the folder "Notes assets"; "A.MD" keeps its name and gives
    // "A assets".
    std::string md = ascii_lower(name).ends_with(".md") ? name : name + ".md";
    if (md == ".md") return error("a save target needs a name");
    std::string stem = md.substr(0, md.size() - 3);
    // The save target may be written but, by this grant, neither read nor inspected.
    add.push_back(file_grant(r.parent_path() / md, false, false, true));
    add.push_back(folder_grant(r.parent_path() / (stem + " assets"), AccessMode::Write));
  }
  NUVEL_TRY(auto grants, grants_.lock());
  for (auto& g : add) grants->push_back(std::move(g));
  // Drops the oldest grants first: 258 entries lose the first two.
  if (grants->size() > MAX_GRANTS) grants->erase(grants->begin(), grants->end() - MAX_GRANTS);
  return {};
}

Result<std::vector<Grant>> PathGuard::grants() {
  NUVEL_TRY(auto grants, grants_.lock());
  return *grants;
}

Result<std::shared_ptr<PathGuard>> path_guard(AppHandle& app) {
  auto guard = app.states().get<PathGuard>();
  if (!guard) return error("the path guard is not ready yet");
  if (guard->data_folder()) return guard;
  auto env = app.states().get<store::StoreEnv>();
  if (!env) return error("the data folder is not known yet");
  NUVEL_TRY(fs::path folder, store::effective_data_dir(*env));
  // If another thread has stored a folder since the test above, this call succeeds and changes
  // nothing.
  NUVEL_CHECK(guard->set_data_folder(folder));
  return guard;
}

void grant_opened_files(PathGuard& guard, const std::vector<std::string>& paths) {
  for (const auto& p : paths) (void)guard.record("open-markdown", p);
}

}  // namespace nuvel::path_guard

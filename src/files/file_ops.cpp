/*
 * Does the file work behind the commands. Public functions hand the path and the wanted access to
 * the guard, which gives back an open folder and a last name; the system calls then act on that
 * name relative to the folder, not on the full path. Functions with two paths check both before
 * opening either, so a refusal leaves nothing half done. Failures carry the system's own text for
 * errno, so errno has to be read or saved before another call can change it.
 */
#include "files/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "store/store_errors.hpp"

namespace nuvel::files {

using path_guard::AccessMode;
using path_guard::Fd;
using path_guard::Target;
using path_guard::Via;

// Copied into a string at once, as the buffer behind strerror may be reused by a later call.
std::string system_text(int err) { return std::strerror(err); }

namespace {

// Must be called straight after the failing system call, while errno still belongs to it.
Error sys_error() { return error(system_text(errno)); }

// write may take only part of the data: if 4 of 10 bytes go out, the loop goes on with the other
// 6. A signal that interrupts it means trying again, not failing.
Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    data.remove_prefix(std::size_t(n));
  }
  return {};
}

// A short read does not mean the end; only 0 does, so the loop goes on until then.
Result<std::string> read_all(int fd) {
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (n == 0) return out;
    out.append(buf, std::size_t(n));
  }
}

// Opens the last component of a target; O_NONBLOCK keeps a FIFO from stalling the caller.
Result<Fd> open_in(const Target& t, int flags, mode_t mode = 0) {
  // A target that can only be a folder must not be created as a file. O_NOFOLLOW below makes the
  // open fail if the last name is a link.
  if (t.folder_only && (flags & O_CREAT)) return error(system_text(EISDIR));
  int fd = ::openat(t.folder.get(), t.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return sys_error();
  return Fd(fd);
}

// Asks about the open descriptor, not the path, so the answer is for the very file that is then
// read.
Status require_regular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return sys_error();
  if (S_ISDIR(st.st_mode)) return error(system_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return error("not a regular file");
  return {};
}

// A rename changes the folder, not the file, so the folder needs its own sync for the new name to
// outlast a crash.
Status sync_folder(const Fd& folder) {
  Fd dir(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir || ::fsync(dir.get()) != 0) return sys_error();
  return {};
}

// Process id, counter and random number together keep names apart between processes and calls. For
// a.md in process 123 the first name is ".a.md.tmp-123-0-" followed by the random number.
std::string temp_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  return "." + name + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rd());
}

// Readers see the old content or the new, never a part: the data goes to a temporary file in the
// same folder, which then takes over the name. O_EXCL refuses a temporary name that already
// exists.
Status write_atomically(const Target& t, std::string_view contents) {
  std::string tmp = temp_name(t.name);
  Fd fd(::openat(t.folder.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  path_guard::new_file_mode(t.via)));
  if (!fd) return sys_error();
  Status written = write_all(fd.get(), contents);
  // Each step runs only if those before it succeeded, so the first error is kept. The data is
  // synced before the rename, or a crash could leave the name on an incomplete file.
  if (written && ::fsync(fd.get()) != 0) written = sys_error();
  if (written && ::close(fd.release()) != 0) written = sys_error();
  if (written && ::renameat(t.folder.get(), tmp.c_str(), t.folder.get(), t.name.c_str()) != 0) written = sys_error();
  if (!written) {
    ::unlinkat(t.folder.get(), tmp.c_str(), 0);
    return written;
  }
  // An error here comes after the rename, so the new content is already in place.
  return sync_folder(t.folder);
}

// Removes one entry, and for a folder its content first. Links are unlinked, not followed. The
// first failure stops it, and what was removed by then stays removed.
Status remove_tree(int parent, const std::string& name) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return sys_error();
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0) return sys_error();
    return {};
  }
  Fd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return sys_error();
  std::vector<std::string> names;
  {
    // closedir closes the descriptor it was given, so the listing gets a duplicate and dir stays
    // open for removing the children.
    int listing = ::dup(dir.get());
    if (listing < 0) return sys_error();
    DIR* d = ::fdopendir(listing);
    if (!d) {
      ::close(listing);
      return sys_error();
    }
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return error(system_text(err));
  }
  // Names were gathered first, so that entries are not deleted while the folder is still being
  // read.
  for (const auto& n : names) NUVEL_CHECK(remove_tree(dir.get(), n));
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) return sys_error();
  return {};
}

Result<std::vector<DirEntry>> read_dir(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(Target t, guard.open_target(path, AccessMode::Read));
  Fd dir(::openat(t.folder.get(), t.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return sys_error();
  // fdopendir takes the descriptor over only when it succeeds, so dir gives it up afterwards and
  // still closes it on failure.
  DIR* d = ::fdopendir(dir.get());
  if (!d) return sys_error();
  int fd = dir.release();  // owned by d from here on
  std::vector<DirEntry> out;
  // readdir returns null both at the end and on error; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || !store::valid_utf8(name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up. An entry that cannot be
    // examined counts as no folder, and so does a link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      is_dir = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(DirEntry{std::string(name), is_dir});
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) return error(system_text(err));
  return out;
}

}  // namespace

Result<std::string> read_text_file(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(Target t, guard.open_target(path, AccessMode::Read));
  NUVEL_TRY(Fd fd, open_in(t, O_RDONLY));
  // Comes before reading, so that a FIFO or device is refused instead of read.
  NUVEL_CHECK(require_regular(fd.get()));
  NUVEL_TRY(std::string text, read_all(fd.get()));
  if (!store::valid_utf8(text)) return error("stream did not contain valid UTF-8");
  return text;
}

Status write_text_file(PathGuard& guard, std::string_view path, std::string_view contents) {
  // The last argument lets the guard make missing folders on the way to the target.
  NUVEL_TRY(Target t, guard.open_target(path, AccessMode::Write, true));
  if (t.name == "." || t.folder_only) return error(system_text(EISDIR));
  // Inside the data folder the file is replaced as a whole; elsewhere it is emptied and written in
  // place.
  if (t.via == Via::DataFolder) return write_atomically(t, contents);
  NUVEL_TRY(Fd fd, open_in(t, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  return write_all(fd.get(), contents);
}

Status create_dir_all(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(Target t, guard.open_target(path, AccessMode::Write, true));
  if (t.name == ".") return {};
  if (::mkdirat(t.folder.get(), t.name.c_str(), path_guard::new_folder_mode(t.via)) == 0) return {};
  // Saved because fstatat below may overwrite errno, and the error to report is the one from
  // mkdirat.
  int err = errno;
  struct stat st;
  if (err == EEXIST && ::fstatat(t.folder.get(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return {};
  return error(system_text(err));
}

Status delete_file(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(Target t, guard.open_target(path, AccessMode::Write));
  // Without AT_REMOVEDIR this call refuses folders, so no check of its own is needed.
  if (::unlinkat(t.folder.get(), t.name.c_str(), 0) != 0) return sys_error();
  return {};
}

Result<bool> remove_dir_all(PathGuard& guard, std::string_view path) {
  // Checking and opening are separate so that a refusal is an error, while a path that cannot be
  // opened afterwards can count as already gone.
  NUVEL_TRY(auto checked, guard.check(path, AccessMode::Write));
  auto t = guard.open_checked(checked, path, AccessMode::Write, false);
  // A file named with a trailing slash is no folder, not a missing path.
  if (!t && path.ends_with('/') && t.error_text() == system_text(ENOTDIR)) return error(system_text(ENOTDIR));
  struct stat st;
  if (!t || ::fstatat(t->folder.get(), t->name.c_str(), &st, 0) != 0) return false;  // nothing there
  if (!S_ISDIR(st.st_mode)) return error(system_text(ENOTDIR));
  // The name "." means the opened folder itself, which cannot be removed by name from within.
  if (t->name == ".") return error(system_text(EBUSY));
  NUVEL_CHECK(remove_tree(t->folder.get(), t->name));
  return true;
}

Result<bool> path_exists(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(auto checked, guard.check(path, AccessMode::Inspect));
  auto t = guard.open_checked(checked, path, AccessMode::Inspect, false);
  struct stat st;
  // Flags of 0 follow links, so a link whose target is missing counts as not existing.
  return t && ::fstatat(t->folder.get(), t->name.c_str(), &st, 0) == 0;
}

Result<std::uint64_t> file_size(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(Target t, guard.open_target(path, AccessMode::Inspect));
  struct stat st;
  if (::fstatat(t.folder.get(), t.name.c_str(), &st, 0) != 0) return sys_error();
  return S_ISDIR(st.st_mode) ? 0 : std::uint64_t(st.st_size);
}

Result<std::vector<std::string>> list_dir(PathGuard& guard, std::string_view path) {
  NUVEL_TRY(auto entries, read_dir(guard, path));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return names;
}

Result<std::vector<DirEntry>> list_dir_entries(PathGuard& guard, std::string_view path) { return read_dir(guard, path); }

Result<std::uint64_t> copy_file(PathGuard& guard, std::string_view from, std::string_view to) {
  // The order matters: both checks first, then the source is opened, and only then are the
  // target's folders made, so a refusal or a missing source leaves no new folder.
  NUVEL_TRY(auto from_checked, guard.check(from, AccessMode::Read));
  NUVEL_TRY(auto to_checked, guard.check(to, AccessMode::Write));
  NUVEL_TRY(Target src_t, guard.open_checked(from_checked, from, AccessMode::Read, false));
  NUVEL_TRY(Fd src, open_in(src_t, O_RDONLY));
  NUVEL_CHECK(require_regular(src.get()));
  NUVEL_TRY(Target dst_t, guard.open_checked(to_checked, to, AccessMode::Write, true));
  // Opened without O_TRUNC, since the target may turn out to be the source; it is emptied only
  // after device and inode have been compared.
  NUVEL_TRY(Fd dst, open_in(dst_t, O_WRONLY | O_CREAT, path_guard::new_file_mode(dst_t.via)));
  struct stat a, b;
  if (::fstat(src.get(), &a) != 0 || ::fstat(dst.get(), &b) != 0) return sys_error();
  // Copying a file onto itself would truncate it first: it already holds the content.
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return std::uint64_t(a.st_size);
  if (!S_ISREG(b.st_mode)) return error("not a regular file");
  if (::ftruncate(dst.get(), 0) != 0) return sys_error();
  std::uint64_t total = 0;
  std::string buf(256 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error();
    }
    if (n == 0) break;
    NUVEL_CHECK(write_all(dst.get(), std::string_view(buf.data(), std::size_t(n))));
    total += std::uint64_t(n);
  }
  return total;
}

Status move_path(PathGuard& guard, std::string_view from, std::string_view to) {
  NUVEL_TRY(auto from_checked, guard.check(from, AccessMode::Write));
  NUVEL_TRY(auto to_checked, guard.check(to, AccessMode::Write));
  NUVEL_TRY(Target src, guard.open_checked(from_checked, from, AccessMode::Write, false));
  NUVEL_TRY(Target dst, guard.open_checked(to_checked, to, AccessMode::Write, true));
  struct stat st;
  // dst.name is passed on without the slash that was given, so a file moved to "moved/" would
  // otherwise just become "moved".
  if (dst.folder_only && ::fstatat(src.folder.get(), src.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode))
    return error(system_text(ENOTDIR));
  // An existing file at the target is replaced. A rename cannot cross file systems, and that case
  // comes back as an error with no copy tried.
  if (::renameat(src.folder.get(), src.name.c_str(), dst.folder.get(), dst.name.c_str()) != 0) return sys_error();
  return {};
}

}  // namespace nuvel::files

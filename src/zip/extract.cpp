/*
 * Unpacks a zip archive below a destination folder. extract_zip_in checks both paths, reads the
 * archive's directory and tests the declared sizes and free space before any entry is written.
 * Each entry's name then becomes a list of components, whose folders are opened one by one
 * relative to the destination, and its content goes to a temporary file that is renamed when
 * complete. Errors found while entries are being written stop the run and leave earlier entries in
 * place.
 */
#include "zip/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "zip/zip_archive.hpp"

namespace nuvel::zip {

using path_guard::AccessMode;
using path_guard::Fd;

namespace {

// Reads errno, so call it straight after the failing call. A full disk and an exhausted quota
// share the prefix that check_room uses.
Error sys_error() {
  if (errno == ENOSPC || errno == EDQUOT) return error(std::string(DISK_FULL_PREFIX) + std::strerror(errno));
  return error(std::strerror(errno));
}

// Decimal units with one decimal, as the import screens show sizes.
std::string size_text(std::uint64_t bytes) {
  static constexpr const char* UNITS[] = {"KB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double v = double(bytes) / 1000;
  int unit = 0;
  // 999.95 is where "%.1f" would round up to 1000.0. So 999950 bytes become 0.99995 of the next
  // unit and show as "1 MB".
  while (v >= 999.95 && unit < 3) {
    v /= 1000;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string number = buf;
  if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
  return number + " " + UNITS[unit];
}

// Rounds down to whole GiB.
std::string gib(std::uint64_t bytes) { return std::to_string(bytes >> 30) + " GiB"; }

// The components an entry lands on below the destination, or nothing when it must be skipped.
std::optional<std::vector<std::string>> landing(const std::string& name) {
  // An empty list means the destination itself, unlike nullopt, which means skip.
  if (name.empty()) return std::vector<std::string>{};
  // A name with a NUL would be cut short by c_str() and land somewhere else.
  if (name.front() == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    start = end + 1;
    // Drops empty and "." parts, so "a//./b/" gives a and b.
    if (part.empty() || part == ".") continue;
    // Refused wherever it appears, even in "a/../b", which would stay inside.
    if (part == "..") return std::nullopt;
    parts.push_back(std::move(part));
  }
  return parts;
}

// Opens (creating when missing) each folder of `parts[0..count)` below `base`, never following a link.
Result<Fd> open_folders(int base, const std::vector<std::string>& parts, std::size_t count) {
  // Works on a duplicate, so the caller's descriptor stays open and the result owns its own. With
  // count 0 the result is base itself.
  Fd folder(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (!folder) return sys_error();
  for (std::size_t i = 0; i < count; ++i) {
    const char* part = parts[i].c_str();
    int next = ::openat(folder.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT) {
      // EEXIST means something else made the name in between; the second openat decides whether it
      // is a real folder.
      if (::mkdirat(folder.get(), part, 0777) != 0 && errno != EEXIST) return sys_error();
      next = ::openat(folder.get(), part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) return sys_error();
    folder = Fd(next);
  }
  return folder;
}

// Writes to a temporary name and renames at the end, so a failed entry never replaces an existing
// file with partial content. total runs across all entries and grows with each write.
Status write_entry(int archive, const Entry& e, const std::string& name, int folder, const std::string& file,
                   std::uint64_t& total, const Limits& limits) {
  static std::atomic<unsigned> counter{0};
  // The process id keeps concurrent processes apart and the counter keeps calls within one process
  // apart; O_EXCL refuses a name that still exists.
  std::string part = ".nuvel-part-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  Fd out(::openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return sys_error();
  std::uint64_t written = 0;
  PushBytes push = [&](const std::uint8_t* data, std::size_t size) -> Status {
    // The declared size already passed the limits: content beyond it is a lie, never written.
    if (size > e.uncompressed - written) return error(name + ": the entry is damaged (longer than its declared size)");
    // total never exceeds the limit, so subtracting cannot wrap, whereas adding size to total
    // might.
    if (size > limits.total_bytes - total)
      return error("the archive unpacks to more than " + gib(limits.total_bytes));
    while (size > 0) {
      // write may take only part of the data, so the loop moves on by what was accepted.
      ssize_t n = ::write(out.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys_error();
      }
      data += n;
      size -= std::size_t(n);
      written += std::uint64_t(n);
      total += std::uint64_t(n);
    }
    return {};
  };
  Status s = read_entry(archive, e, push, limits.window);
  if (s && written != e.uncompressed) s = error(name + ": the entry is damaged (shorter than its declared size)");
  // release() hands over the descriptor so that Fd does not close it a second time. close can
  // report a late write error, so it is checked before the rename.
  if (s && ::close(out.release()) != 0) s = sys_error();
  // Replaces an existing file of that name; if that name is a link, the link itself is replaced
  // and not its target.
  if (s && ::renameat(folder, part.c_str(), folder, file.c_str()) != 0) s = sys_error();
  if (!s) ::unlinkat(folder, part.c_str(), 0);
  return s;
}

bool known_method(std::uint16_t m) {
  return m == STORED || m == DEFLATE || m == DEFLATE64 || m == BZIP2 || m == LZMA || m == ZSTD;
}

// Whether the target, as the destination given joined with the entry's components, fits the
// system's limits on a name and a path; checked whole, since making the folders one at a time
// would never meet the path limit.
bool fits_path_limits(std::string_view dest_dir, const std::vector<std::string>& parts) {
  while (dest_dir.size() > 1 && dest_dir.back() == '/') dest_dir.remove_suffix(1);
  std::size_t length = dest_dir.size();
  for (const auto& part : parts) {
    if (part.size() > NAME_MAX) return false;
    // The 1 is the slash: "/d" with parts a and bc gives 2 + 2 + 3 = 7, the length of "/d/a/bc".
    length += 1 + part.size();
  }
  // PATH_MAX includes the terminating NUL, hence less than and not equal.
  return length < PATH_MAX;
}

// The declared total when every limit holds.
Result<std::uint64_t> check_limits(int archive, const std::vector<Entry>& entries, const Limits& limits) {
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    // Encrypted entries and unknown methods skip the window check; extract_zip_in refuses them by
    // name when it reaches them.
    if (known_method(e.method) && !e.encrypted()) NUVEL_CHECK(check_window(archive, e, limits.window));
    std::string name = decode_name(e.raw_name);
    if (e.uncompressed > limits.entry_bytes) return error(name + " unpacks to more than " + gib(limits.entry_bytes));
    // Small entries are exempt from the ratio. Above the threshold, an entry declaring 0
    // compressed bytes always fails, since its allowance is 0.
    if (e.uncompressed > limits.ratio_checked_from && e.uncompressed > limits.ratio * e.compressed)
      return error(name + " is compressed more than " + std::to_string(limits.ratio) + " to 1");
    total += e.uncompressed;
    if (total > limits.total_bytes) return error("the archive unpacks to more than " + gib(limits.total_bytes));
  }
  return total;
}

Status check_room(int folder, std::uint64_t total, const Limits& limits) {
  NUVEL_TRY(std::uint64_t free, limits.free_bytes(folder));
  // The totals are bounded by the limits above, so none of this overflows.
  std::uint64_t needed = 2 * total + limits.room_kept;
  if (needed <= free) return {};
  return error(std::string(DISK_FULL_PREFIX) + "it needs " + size_text(needed) + " of free space, and " +
               size_text(free) + " is free");
}

}  // namespace

Result<std::uint64_t> free_bytes_at(int folder) {
  struct statvfs st;
  if (::fstatvfs(folder, &st) != 0) return sys_error();
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize.
  return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize);
}

Status extract_zip_in(path_guard::PathGuard& guard, std::string_view zip_path, std::string_view dest_dir,
                      const Limits& limits) {
  NUVEL_TRY(auto zip_target, guard.open_target(zip_path, AccessMode::Read));
  NUVEL_TRY(auto dest_checked, guard.check(dest_dir, AccessMode::Write));
  // O_NONBLOCK keeps the open from hanging when the path is a FIFO with no writer.
  Fd archive(::openat(zip_target.folder.get(), zip_target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!archive) return sys_error();
  NUVEL_TRY(auto entries, read_directory(archive.get(), limits.entries));
  NUVEL_CHECK(check_no_overlap(archive.get(), entries));
  NUVEL_TRY(std::uint64_t total_declared, check_limits(archive.get(), entries, limits));

  NUVEL_TRY(auto dest_target, guard.open_checked(dest_checked, dest_dir, AccessMode::Write, true));
  NUVEL_CHECK(check_room(dest_target.folder.get(), total_declared, limits));
  // The name "." stands for the opened folder itself, so there is nothing to make. An existing
  // name is accepted here and checked by the next open.
  if (dest_target.name != "." && ::mkdirat(dest_target.folder.get(), dest_target.name.c_str(), 0777) != 0 &&
      errno != EEXIST)
    return sys_error();
  Fd dest(::openat(dest_target.folder.get(), dest_target.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dest) return sys_error();

  // Counts bytes actually written, apart from total_declared, which rests on the archive's own
  // figures.
  std::uint64_t total = 0;
  for (const auto& e : entries) {
    std::string name = decode_name(e.raw_name);
    if (e.encrypted()) return error(name + " is encrypted, and Nuvel cannot open encrypted archives");
    if (!known_method(e.method))
      return error(name + ": unsupported compression method " + std::to_string(e.method));
    // Backslashes become separators before landing() runs, so a ".." between backslashes is
    // recognised too.
    for (char& c : name)
      if (c == '\\') c = '/';
    auto parts = landing(name);
    if (!parts) continue;  // would land outside the destination
    // A link entry is written as a plain file holding the link's text, so nothing is lost and no
    // link is ever made.
    if (!fits_path_limits(dest_dir, *parts)) return error(std::strerror(ENAMETOOLONG));
    // Either separator at the end marks a folder, which is made even if no file lies in it.
    bool folder_entry = !e.raw_name.empty() && (e.raw_name.back() == '/' || e.raw_name.back() == '\\');
    if (folder_entry) {
      NUVEL_CHECK(open_folders(dest.get(), *parts, parts->size()));
      continue;
    }
    // Reached by a name such as "."; it also keeps size() - 1 and back() below from running on an
    // empty list.
    if (parts->empty()) return error(std::strerror(EISDIR));  // the destination itself
    NUVEL_TRY(Fd folder, open_folders(dest.get(), *parts, parts->size() - 1));
    NUVEL_CHECK(write_entry(archive.get(), e, name, folder.get(), parts->back(), total, limits));
  }
  return {};
}

}  // namespace nuvel::zip

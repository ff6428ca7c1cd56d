/*
 * Writes and reads sealed attachment files relative to an open folder handle. A write hashes and
 * seals the plaintext, takes the lock for its resolved path, fills and syncs a temporary file,
 * renames it over the target, syncs the folder and only then fills the plaintext cache. The order
 * is what makes it crash-safe, since the old name keeps pointing at whole content until the new
 * content is on disk. Reads take no lock, because a rename shows them either the old file or the
 * new one. The path forms only prepare a folder and a name for the `_at` forms.
 */
#include "attachments/sealed_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "attachcrypt/attachcrypt.hpp"
#include "attachcrypt/plaintext_cache.hpp"

namespace nuvel::attachments {
namespace {

// Owns one descriptor and closes it on every way out, including the early returns inside the NUVEL
// macros; -1 means nothing to close. Do not copy it, or the same number would be closed twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// One mutex per path being written; entries go away with their last writer.
class WriteSerialiser {
 public:
  // The map holds weak pointers, so the caller must keep the returned pointer for as long as it
  // holds the lock. If it were dropped early, the next writer would get a fresh mutex and run
  // alongside. Expired entries are swept on each call, which keeps the map near the number of
  // paths now being written.
  std::shared_ptr<std::mutex> for_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (auto it = writers_.begin(); it != writers_.end();) it = it->second.expired() ? writers_.erase(it) : ++it;
    auto& weak = writers_[path];
    auto strong = weak.lock();
    if (!strong) {
      strong = std::make_shared<std::mutex>();
      weak = strong;
    }
    return strong;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> writers_;  // guarded by mutex_
};

// Never deleted, so a thread still writing while the process exits does not meet a destroyed
// mutex.
WriteSerialiser& write_serialiser() {
  static WriteSerialiser* s = new WriteSerialiser;
  return *s;
}

// One write may take only part of the bytes, so the loop goes on from `done`: after 4096 of 10000,
// the next call offers the remaining 5904. An interrupted call is simply repeated.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    done += std::size_t(n);
  }
  return {};
}

Status sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return error(os_error_text(errno));
  }
  return {};
}

// Folder handles may be O_PATH, which cannot be synced; "." opened through them can.
Status sync_folder(int folder_fd) {
  FdCloser dir(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return error(os_error_text(errno));
  return sync_fd(dir.get());
}

}  // namespace

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  static const char* HEX = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    // High half first: the byte 0xba gives "b" and then "a".
    out[2 * i] = HEX[digest[i] >> 4];
    out[2 * i + 1] = HEX[digest[i] & 15];
  }
  return out;
}

std::string os_error_text(int err) {
  char buf[256];
  // This is the GNU form of `strerror_r`, which may return a static string and leave `buf`
  // untouched, so the returned pointer must be used.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

Status create_folders(const std::filesystem::path& folder) {
  // A bare file name has an empty parent, and there is nothing to create for it.
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return error(os_error_text(ec.value()));
  return {};
}

Result<std::string> encrypt_to_disk_at(int folder_fd, const std::string& name, const std::string& resolved,
                                       std::span<const std::uint8_t> plaintext, const store::KeyBytes& key) {
  std::string hash = sha256_hex(plaintext);
  // Hashing and sealing come before the lock, so writers of one path wait only for each other's
  // disk work.
  NUVEL_TRY(auto sealed, attachcrypt::encrypt(key, plaintext));
  // `writer` is declared before the guard and so is destroyed after it; the mutex outlives its own
  // unlocking.
  auto writer = write_serialiser().for_path(resolved);
  std::lock_guard serial(*writer);
  // The temporary name is fixed per target. Without the lock two writers would truncate and fill
  // the same file.
  std::string tmp = name + ".tmp";
  {
    // O_TRUNC takes over a leftover from an interrupted write, and O_NOFOLLOW makes a link at the
    // temporary name an error instead of writing through it.
    FdCloser fd(::openat(folder_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return error(os_error_text(errno));
    NUVEL_CHECK(write_all(fd.get(), sealed));
    NUVEL_CHECK(sync_fd(fd.get()));
    // Closed by hand because close can report a late write error, which the destructor would drop.
    // `release` keeps the destructor from closing it again.
    if (::close(fd.release()) != 0) return error(os_error_text(errno));
  }
  if (::renameat(folder_fd, tmp.c_str(), folder_fd, name.c_str()) != 0) return error(os_error_text(errno));
  // A rename is durable only once its folder is.
  NUVEL_CHECK(sync_folder(folder_fd));
  // Still under the path's lock, so cache entries are replaced in the same order as the files.
  attachcrypt::attach_cache_put(resolved, Bytes(plaintext.begin(), plaintext.end()));
  return hash;
}

Result<std::string> encrypt_to_disk(const std::filesystem::path& path, std::span<const std::uint8_t> plaintext,
                                    const store::KeyBytes& key) {
  // Makes "a/./b.png" and "a/b.png" one lock and one cache key. This works on the text only; links
  // are not resolved.
  std::filesystem::path normal = path.lexically_normal();
  NUVEL_CHECK(create_folders(normal.parent_path()));
  std::filesystem::path parent = normal.has_parent_path() ? normal.parent_path() : std::filesystem::path(".");
  FdCloser folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return error(os_error_text(errno));
  return encrypt_to_disk_at(folder.get(), normal.filename().string(), normal.string(), plaintext, key);
}

Result<Bytes> read_file_at(int folder_fd, const std::string& name) {
  // O_NOFOLLOW covers only the last part of the name; links in earlier parts are followed.
  FdCloser fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return error(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return error(os_error_text(errno));
  // A folder opens for reading without error, so it is turned away here with the system's own
  // text.
  if (S_ISDIR(st.st_mode)) return error(os_error_text(EISDIR));
  Bytes out;
  // The size only saves reallocations. The loop reads to the end, so a file that grew or shrank
  // meanwhile is still handled.
  if (S_ISREG(st.st_mode)) out.reserve(std::size_t(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error(os_error_text(errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

Result<Bytes> decrypt_from_disk_at(int folder_fd, const std::string& name, const store::KeyBytes& key) {
  NUVEL_TRY(auto sealed, read_file_at(folder_fd, name));
  return attachcrypt::decrypt(key, sealed);
}

Result<Bytes> decrypt_from_disk(const std::filesystem::path& path, const store::KeyBytes& key) {
  // AT_FDCWD resolves a relative path against the working directory and has no effect on an
  // absolute one.
  return decrypt_from_disk_at(AT_FDCWD, path.string(), key);
}

}  // namespace nuvel::attachments

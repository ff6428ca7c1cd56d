/*
 * Keeps two processes from using one data folder by holding an exclusive flock on a file inside
 * it. A lock object holds at most one folder, stored with its descriptor behind a mutex: acquiring
 * that folder again succeeds, and another is refused.
 */
#include "store/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "store/identity.hpp"

namespace nuvel::store {

InstanceLock::~InstanceLock() {
  auto held = held_.lock_ignoring_poison();
  if (*held) ::close((*held)->fd);
}

std::optional<std::filesystem::path> InstanceLock::held_folder() {
  auto held = held_.lock_ignoring_poison();
  if (!*held) return std::nullopt;
  return (*held)->folder;
}

KeyStatus InstanceLock::acquire(const std::filesystem::path& folder) {
  auto guard = held_.lock();
  if (!guard) return key_error(KeyErrorKind::Other, POISONED_TEXT);
  auto& held = **guard;
  if (held) {
    if (identity::inside(held->folder, folder) && identity::inside(folder, held->folder)) return key_ok();
    return key_error(KeyErrorKind::Other, "this copy already holds " + held->folder.string() +
                                              "; it cannot also open " + folder.string());
  }
  // A flock lasts while any copy of its descriptor is open, so close-on-exec keeps a program
  // started from here from prolonging it.
  int fd = ::open((folder / "nuvel.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return classify_io_error(errno, "open the instance lock");
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return key_error(KeyErrorKind::AlreadyRunning, "another Nuvel Jr. is using this instance (" + folder.string() + ")");
    return classify_io_error(err, "lock the instance");
  }
  held = Held{folder, fd};
  return key_ok();
}

InstanceLock& process_instance_lock() {
  static InstanceLock* lock = new InstanceLock();  // never destroyed: the lock lasts until the process ends
  return *lock;
}

}  // namespace nuvel::store

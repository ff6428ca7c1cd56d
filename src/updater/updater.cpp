/*
 * Moves a release through three stages kept in one locked state: check() stores an offer,
 * download() turns the offer into a verified staged file, and install() renames that file over the
 * program. The lock is held only to read or change the state, never during network or file work;
 * the busy flag keeps a second download or install out meanwhile. Each long step works on a copy
 * taken at its start and writes its outcome back at the end, whether it succeeded or returned an
 * error.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/app_config.hpp"
#include "relaunch/relaunch.hpp"
#include "updater/http.hpp"

namespace nuvel::updater {

namespace {

// Progress is batched so that a large package does not flood the page with events.
constexpr std::uint64_t PROGRESS_BATCH_BYTES = 256 * 1024;
constexpr auto PROGRESS_BATCH_TIME = std::chrono::milliseconds(100);

Error busy() { return error("an update download or install is already running"); }
Error save_failed(int e) { return error("couldn't save the update package: " + std::string(std::strerror(e))); }
Error install_failed(const std::string& why) { return error("couldn't install the update: " + why); }

constexpr const char* PACKAGED_TEXT =
    "This copy of Nuvel was installed by your system's package manager: its updates come through it.";
constexpr const char* READ_ONLY_TEXT =
    "Nuvel can't update itself here: its program folder can't be changed by you. Install the new version the way this one was installed.";

// Whether the space-separated fields of a trusted comment hold `name:value`.
bool names(std::string_view comment, std::string_view name, std::string_view value) {
  while (!comment.empty()) {
    auto start = comment.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    comment.remove_prefix(start);
    auto end = comment.find_first_of(" \t");
    std::string_view field = comment.substr(0, end);
    // The length test comes first, so the index is in range and partial matches fail:
    // "version:1.35.0" has 7 + 1 + 6 = 14 characters, while "version:1.35.01" has 15 and is no
    // match for 1.35.0.
    if (field.size() == name.size() + 1 + value.size() && field.starts_with(name) && field[name.size()] == ':' &&
        field.substr(name.size() + 1) == value)
      return true;
    // That was the last field; remove_prefix must not be given npos.
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end);
  }
  return false;
}

// The signature must be for this release and this platform, not merely by our key.
Status check_binding(const Signature& signature, const std::string& version, const std::string& platform) {
  if (names(signature.trusted_comment, "version", version) && names(signature.trusted_comment, "platform", platform))
    return {};
  return error("the update signature is not for version " + version + " on " + platform);
}

// A plain prefix test, so the folder must end in a slash: "/opt/" does not match
// "/optional/nuvel".
bool under(const std::string& path, std::string_view folder) { return path.starts_with(folder); }

// Expects a path with a slash, which target() provides through realpath. "/home/a/nuvel" gives
// "/home/a", and "/nuvel" gives "/" where the plain substring would be empty.
std::string folder_of(const std::string& path) {
  auto at = path.rfind('/');
  return at == 0 ? "/" : path.substr(0, at);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return save_failed(errno);
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    bytes = bytes.subspan(std::size_t(n));
  }
  return {};
}

// A rename is a change to the folder, so the folder itself has to be synced for the new entry to
// survive a power loss.
Status sync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return install_failed(std::strerror(errno));
  int r = ::fsync(fd);
  // Kept before close, which may overwrite errno.
  int e = errno;
  ::close(fd);
  if (r != 0) return install_failed(std::strerror(e));
  return {};
}

// Adds up chunk sizes and reports them once 256 KiB have gathered or 100 ms have passed since the
// last batch. Three quick chunks of 100 KiB thus become one report of 300 KiB. The time is looked
// at only when a chunk arrives, so the caller must flush() at the end to report the remainder. The
// callback is held by reference and must outlive this object.
class ProgressBatch {
 public:
  ProgressBatch(const Progress& progress, std::optional<std::uint64_t> manifest_size)
      : progress_(progress), manifest_size_(manifest_size) {}

  void add(std::uint64_t bytes, std::optional<std::uint64_t> content_length) {
    if (content_length) length_ = content_length;
    pending_ += bytes;
    auto now = std::chrono::steady_clock::now();
    if (pending_ >= PROGRESS_BATCH_BYTES || now - last_ >= PROGRESS_BATCH_TIME) {
      last_ = now;
      flush();
    }
  }
  void flush() {
    if (pending_ == 0 || !progress_) return;
    // The length the server gave wins over the manifest's size; with neither, the total is
    // reported as unknown.
    progress_(pending_, length_ ? length_ : manifest_size_);
    pending_ = 0;
  }

 private:
  const Progress& progress_;
  std::optional<std::uint64_t> manifest_size_, length_;
  std::uint64_t pending_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

Options options_from_config() {
  const auto& app = config::app();
  Options options;
  options.endpoint = app.updater_endpoint;
  options.public_key = app.updater_pubkey;
  options.current_version = app.version;
  options.user_agent = app.product_name + "/" + app.version;
  return options;
}

Result<PublicKey> Updater::public_key() const {
  if (options_.public_key.empty()) return error("updates are not set up: no update public key is configured");
  auto key = parse_public_key(options_.public_key);
  if (!key) return error("updates are not set up: " + key.error_text());
  return key;
}

// An empty configured target means the running program. realpath needs the file to exist, and its
// absolute result is what folder_of() and name_of() rely on.
Result<std::string> Updater::target() const {
  std::optional<std::string> program = options_.target;
  if (program->empty()) program = relaunch::installed_program();
  if (!program) return error("couldn't find the running program to update");
  // The real file, so that a link to the program stays a link.
  char resolved[PATH_MAX];
  if (!::realpath(program->c_str(), resolved))
    return error("couldn't find the program to update: " + std::string(std::strerror(errno)));
  return std::string(resolved);
}

// Judges the resolved file and not the link to it: a link in /usr/local/bin that leads into /opt/
// counts as packaged.
std::optional<std::string> Updater::managed() const {
  auto program = target();
  if (!program) return std::nullopt;  // the download says what is wrong
  // What `make install` puts in /usr/local is no package's; it is judged by who may write it.
  if (!under(*program, "/usr/local/"))
    for (std::string_view system : {"/usr/", "/opt/", "/snap/", "/nix/", "/gnu/"})
      if (under(*program, system)) return std::string(PACKAGED_TEXT);
  std::string folder = folder_of(*program);
  // The folder must be writable because the staged file is created and renamed there. A read-only
  // program file is refused as well, although rename alone would not need that permission.
  if (::access(folder.c_str(), W_OK) != 0 || ::access(program->c_str(), W_OK) != 0) return std::string(READ_ONLY_TEXT);
  return std::nullopt;
}

Result<std::optional<Manifest>> Updater::check() {
  auto forget = [this]() -> Status {
    NUVEL_TRY(auto lock, state_.lock());
    lock->offered.reset();
    return {};
  };
  // Whatever an earlier check offered is gone once a check fails.
  auto result = check_feed();
  // An answer of "nothing newer" clears the offer too, or download() could still take a release
  // the feed has withdrawn. A package already staged is left alone and can still be installed.
  if (!result || !*result) NUVEL_CHECK(forget());
  return result;
}

Result<std::optional<Manifest>> Updater::check_feed() {
  // Said as a failure: "nothing newer" would tell the person this copy is up to date.
  if (options_.endpoint.empty()) return error("updates are not set up: this build has no update feed");
  // Only tests that the key is usable, so a bad setup is reported before any network traffic.
  NUVEL_CHECK(public_key());
  auto running = parse_version(options_.current_version);
  if (!running) return error("the running version \"" + options_.current_version + "\" is not a release version");

  FetchOptions fetch{.max_bytes = MAX_MANIFEST_BYTES,
                     .timeout_seconds = MANIFEST_TIMEOUT_SECONDS,
                     .allow_loopback_http = options_.allow_loopback_http,
                     .user_agent = options_.user_agent};
  NUVEL_TRY(std::string text, fetch_text(options_.endpoint, fetch));
  NUVEL_TRY(Manifest release, parse_manifest(text, options_.platform));
  // An equal version counts as nothing newer: running 1.35.0 and being served 1.35.0 gives an
  // empty answer, as does a release without a package for this platform.
  if (!release.entry || release.parsed_version <= *running) return std::optional<Manifest>();
  // Refused before any download; the signature itself is checked once the package is here.
  NUVEL_TRY(Signature signature, parse_signature(release.entry->signature));
  NUVEL_CHECK(check_binding(signature, release.version, options_.platform));
  release.managed = managed();
  NUVEL_TRY(auto lock, state_.lock());
  // Stored with its managed text, which begin_download() reads to refuse the download. The copy
  // must come before the move in the return.
  lock->offered = release;
  return std::optional<Manifest>(std::move(release));
}

Result<Manifest> Updater::begin_download() {
  NUVEL_TRY(auto lock, state_.lock());
  if (lock->busy) return busy();
  if (!lock->offered) return error("no update to download; check for one first");
  if (lock->offered->managed) return error(*lock->offered->managed);
  lock->busy = true;
  // The download deletes the file at the staging path, so the state must stop naming it first.
  lock->staged.reset();
  // A copy, so a check() that replaces the offer during the download does not change what is being
  // fetched.
  return *lock->offered;
}

Status Updater::download(const Progress& progress) {
  NUVEL_TRY(Manifest release, begin_download());
  std::optional<Staged> staged;
  // The work sits in a lambda so that each early return inside it still reaches the code below
  // that clears busy.
  Status result = [&]() -> Status {
    NUVEL_TRY(PublicKey key, public_key());
    NUVEL_TRY(Signature signature, parse_signature(release.entry->signature));
    NUVEL_TRY(std::string program, target());
    // For /home/a/bin/nuvel this is /home/a/bin/.nuvel.update.
    std::string path = folder_of(program) + "/." + name_of(program) + ".update";

    ::unlink(path.c_str());  // an earlier download's leftover
    // O_EXCL makes the open fail if something, even a link, has reappeared at the path since the
    // unlink. Mode 0600 keeps the file private and not executable until install() sets the
    // program's bits.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return save_failed(errno);
    std::uint64_t received = 0;
    ProgressBatch batch(progress, release.size);
    FetchOptions fetch{.max_bytes = release.size.value_or(MAX_PACKAGE_BYTES),
                       .allow_loopback_http = options_.allow_loopback_http,
                       .user_agent = options_.user_agent};
    Status fetched = updater::fetch(release.entry->url, fetch,
                                    [&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> length) -> Status {
                                      NUVEL_CHECK(write_all(fd, chunk));
                                      received += chunk.size();
                                      batch.add(chunk.size(), length);
                                      return Status{};
                                    });
    batch.flush();
    ::close(fd);
    // A transfer can end without an error and still be short: 900 bytes against a manifest size of
    // 1000 is refused here.
    if (fetched && release.size && received != *release.size)
      fetched = error("the update package is smaller than its manifest says");
    // Each test runs only if those before it passed, and the first failure is the one returned.
    // The binding is tested again, now on a signature that verify_file has accepted for this file.
    if (fetched) fetched = verify_file(key, signature, path);
    if (fetched) fetched = check_binding(signature, release.version, options_.platform);
    if (!fetched) {
      ::unlink(path.c_str());
      return fetched;
    }
    // The resolved program path is kept, so install() replaces the file this package was staged
    // beside even if a link has changed since.
    staged = Staged{path, program, signature, release.parsed_version};
    return {};
  }();
  auto lock = state_.lock_ignoring_poison();
  lock->busy = false;
  // Still empty after a failure, so install() then finds nothing to install.
  lock->staged = std::move(staged);
  return result;
}

Result<Updater::Staged> Updater::begin_install() {
  NUVEL_TRY(auto lock, state_.lock());
  if (lock->busy) return busy();
  if (!lock->staged) return error("no downloaded update to install");
  lock->busy = true;
  // The state keeps its own copy, which lets a failed install be tried again without a new
  // download.
  return *lock->staged;
}

Status Updater::install() {
  NUVEL_TRY(Staged staged, begin_install());
  bool spent = false;  // the staged file is gone or must not be used again
  Status result = [&]() -> Status {
    NUVEL_TRY(PublicKey key, public_key());
    auto running = parse_version(options_.current_version);
    // Tested here as well as in check_feed(), so this step does not depend on an earlier answer.
    if (!running || staged.version <= *running) {
      ::unlink(staged.path.c_str());
      spent = true;
      return install_failed("the downloaded version is not newer than the running one");
    }
    if (auto verified = verify_file(key, staged.signature, staged.path); !verified) {
      ::unlink(staged.path.c_str());
      spent = true;
      return verified;
    }
    struct stat target;
    if (::stat(staged.target.c_str(), &target) != 0) return install_failed(std::strerror(errno));
    int fd = ::open(staged.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return install_failed(std::strerror(errno));
    // Permission bits only: a set-id bit is never carried over to a file we wrote.
    int r = ::fchmod(fd, target.st_mode & 0777);
    // Contents and mode must reach the disk before the rename; otherwise a crash could leave the
    // program's name on an incomplete file.
    if (r == 0) r = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (r != 0) return install_failed(std::strerror(e));
    if (::rename(staged.path.c_str(), staged.target.c_str()) != 0) return install_failed(std::strerror(errno));
    // Set before the folder sync: the rename has used up the staged file, so a sync error must not
    // leave it recorded as installable.
    spent = true;
    return sync_folder(folder_of(staged.target));
  }();
  auto lock = state_.lock_ignoring_poison();
  lock->busy = false;
  // Errors from stat, open, fchmod, fsync or rename leave spent false, and the package stays ready
  // for another install().
  if (spent) lock->staged.reset();
  return result;
}

// busy is cleared between the two steps, so another caller can get in and install() may then
// answer that an update is already running.
Status Updater::download_and_install(const Progress& progress) {
  NUVEL_CHECK(download(progress));
  return install();
}

}  // namespace nuvel::updater

// The sealed-file commands: every file they write is sealed and every file they read must be. Each
// copies the attachment key out of its lock, then has each path checked by the path guard and acts
// on the folder handle and name the guard answered, never on the path by name.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "attachcrypt/attachcrypt.hpp"
#include "attachments/sealed_file.hpp"
#include "commands/table.hpp"
#include "core/base64.hpp"
#include "path_guard/path_guard.hpp"
#include "pictures/convert.hpp"
#include "pictures/kinds.hpp"
#include "pictures/metadata.hpp"
#include "store/states.hpp"

namespace nuvel::attachments {
namespace {

using commands::Answer;
using path_guard::AccessMode;
using std::string;

// The key's lock is held only while the 32 bytes are copied.
struct KeyCopy {
  store::KeyBytes bytes{};
  ~KeyCopy() { sodium_memzero(bytes.data(), bytes.size()); }
};

Result<std::unique_ptr<KeyCopy>> copy_key(const std::shared_ptr<store::AttachKey>& state) {
  auto copy = std::make_unique<KeyCopy>();
  NUVEL_TRY(auto lock, state->key.lock());
  copy->bytes = *lock;
  return copy;
}

std::span<const std::uint8_t> sniff_window(const Bytes& b) {
  return std::span(b.data(), std::min(b.size(), pictures::SNIFF_BYTES));
}

Result<string> seal_at(path_guard::PathGuard& guard, const string& path, std::span<const std::uint8_t> plain,
                       const store::KeyBytes& key) {
  NUVEL_TRY(auto target, guard.open_target(path, AccessMode::Write, true));
  if (target.folder_only) return Error{os_error_text(EISDIR)};
  return encrypt_to_disk_at(target.folder.get(), target.name, target.resolved.string(), plain, key);
}

Result<Bytes> open_sealed(path_guard::PathGuard& guard, const string& path, const store::KeyBytes& key) {
  NUVEL_TRY(auto target, guard.open_target(path, AccessMode::Read));
  return decrypt_from_disk_at(target.folder.get(), target.name, key);
}

// A big body comes in parts, so that no single hand-over holds the page's thread for long. The
// parts wait here, in memory only (the picture is the user's and not yet sealed), until the call
// that seals them takes them.
constexpr std::size_t UPLOADS_MAX_BYTES = std::size_t(1) << 30;
constexpr auto UPLOAD_ABANDONED_AFTER = std::chrono::minutes(5);
const string UPLOAD_BROKEN = "The picture didn't arrive whole. Try adding it again.";

struct Upload {
  Bytes bytes;
  std::size_t received = 0;
  std::chrono::steady_clock::time_point touched;
};

class Uploads {
 public:
  // Stores one part; the copy runs outside the lock, as parts of one upload arrive side by side.
  Status put(const string& id, std::size_t size, std::size_t at, const Bytes& part) {
    std::shared_ptr<Upload> upload;
    {
      std::lock_guard lock(mutex_);
      const auto now = std::chrono::steady_clock::now();
      std::erase_if(open_, [&](const auto& entry) {
        if (now - entry.second->touched < UPLOAD_ABANDONED_AFTER) return false;
        held_ -= entry.second->bytes.size();
        return true;
      });
      auto& slot = open_[id];
      if (!slot) {
        if (size > UPLOADS_MAX_BYTES - held_) {
          open_.erase(id);
          return Error{"That picture is too large to add."};
        }
        slot = std::make_shared<Upload>();
        slot->bytes.resize(size);
        held_ += size;
      }
      if (slot->bytes.size() != size || at > size || part.size() > size - at) return Error{UPLOAD_BROKEN};
      slot->touched = now;
      upload = slot;
    }
    std::copy(part.begin(), part.end(), upload->bytes.begin() + std::ptrdiff_t(at));
    std::lock_guard lock(mutex_);
    upload->received += part.size();
    return {};
  }

  Result<Bytes> take(const string& id) {
    std::lock_guard lock(mutex_);
    auto found = open_.find(id);
    if (found == open_.end()) return Error{UPLOAD_BROKEN};
    auto upload = std::move(found->second);
    open_.erase(found);
    held_ -= upload->bytes.size();
    if (upload->received != upload->bytes.size()) return Error{UPLOAD_BROKEN};
    return std::move(upload->bytes);
  }

 private:
  std::mutex mutex_;
  std::map<string, std::shared_ptr<Upload>> open_;
  std::size_t held_ = 0;
};

Uploads& uploads() {
  static Uploads all;
  return all;
}

NUVEL_COMMAND(write_attachment_bytes) {
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  auto path = in.path_header("x-nuvel-path");
  if (!path || path->empty()) return Error{"write_attachment_bytes needs the file's path in its header"};
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto checked, guard->check(*path, AccessMode::Write));
  (void)checked;
  NUVEL_TRY(auto body, in.body());
  if (auto upload = in.text_header("x-nuvel-upload")) {
    // A part answers once it is held; the call without a place seals the whole.
    if (auto at = in.int_header("x-nuvel-upload-at")) {
      auto size = in.int_header("x-nuvel-upload-size");
      if (*at < 0 || !size || *size < 0) return Error{UPLOAD_BROKEN};
      NUVEL_CHECK(uploads().put(*upload, std::size_t(*size), std::size_t(*at), body));
      return Answer::null();
    }
    NUVEL_TRY(auto whole, uploads().take(*upload));
    body = std::move(whole);
  }
  // A picture of a kind the app does not keep may ask to be sealed converted: the web view cannot
  // decode every such kind, so the conversion is made here, off the main thread.
  if (auto width = in.int_header("x-nuvel-convert-width")) {
    if (*width < 1 || *width > INT32_MAX) return Error{"write_attachment_bytes needs a width of at least 1 to convert"};
    auto quality = in.int_header("x-nuvel-convert-quality").value_or(90);
    pictures::ConvertOptions options{std::uint32_t(*width), int(std::clamp<std::int64_t>(quality, 1, 100))};
    NUVEL_TRY(auto converted, pictures::convert_picture(body, options));
    body = std::move(converted.bytes);
  }
  NUVEL_TRY(auto hash, seal_at(*guard, *path, body, key->bytes));
  return Answer::json(hash);
}

NUVEL_COMMAND(write_binary_file) {
  NUVEL_TRY(auto path, in.arg<string>("path"));
  NUVEL_TRY(auto data, in.arg<string>("base64Data"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto checked, guard->check(path, AccessMode::Write));
  (void)checked;
  NUVEL_TRY(auto bytes, base64::decode(data));
  NUVEL_TRY(auto hash, seal_at(*guard, path, bytes, key->bytes));
  return Answer::json(hash);
}

NUVEL_COMMAND(read_binary_file) {
  NUVEL_TRY(auto path, in.arg<string>("path"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto plain, open_sealed(*guard, path, key->bytes));
  return Answer::json(base64::encode(plain));
}

NUVEL_COMMAND(hash_file) {
  NUVEL_TRY(auto path, in.arg<string>("path"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto plain, open_sealed(*guard, path, key->bytes));
  return Answer::json(sha256_hex(plain));
}

NUVEL_COMMAND(attachment_kind) {
  NUVEL_TRY(auto path, in.arg<string>("path"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto plain, open_sealed(*guard, path, key->bytes));
  auto kind = pictures::picture_kind(sniff_window(plain));
  return kind ? Answer::json(*kind) : Answer::null();
}

NUVEL_COMMAND(import_attachment) {
  NUVEL_TRY(auto from, in.arg<string>("from"));
  NUVEL_TRY(auto to, in.arg<string>("to"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  // The source's contents are read, so it needs the read check. A picture beside an opened Markdown
  // file has only the inspect grant of that file's folder: it is admitted only when its own bytes
  // prove it a picture kind we import (checked below), so the grant never lets other files out.
  auto readable = guard->open_target(from, AccessMode::Read);
  if (!readable) {
    auto inspectable = guard->open_target(from, AccessMode::Inspect);
    if (!inspectable) return std::move(readable).take_error();
    readable = std::move(inspectable);
  }
  auto source = std::move(readable).value();
  NUVEL_TRY(auto checked_to, guard->check(to, AccessMode::Write));
  (void)checked_to;
  NUVEL_TRY(auto bytes, read_file_at(source.folder.get(), source.name));
  if (source.via != path_guard::Via::DataFolder) {
    auto kind = pictures::picture_kind(sniff_window(bytes));
    if (!kind || *kind == "svg") return Error{"refused: " + from + " is not a picture Nuvel imports"};
  }
  NUVEL_TRY(auto hash, seal_at(*guard, to, bytes, key->bytes));
  (void)hash;
  return Answer::json(std::uint64_t(bytes.size()));
}

NUVEL_COMMAND(export_attachment) {
  NUVEL_TRY(auto src, in.arg<string>("src"));
  NUVEL_TRY(auto dest, in.arg<string>("dest"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto source, guard->open_target(src, AccessMode::Read));
  NUVEL_TRY(auto checked_dest, guard->check(dest, AccessMode::Write));
  (void)checked_dest;
  NUVEL_TRY(auto plain, decrypt_from_disk_at(source.folder.get(), source.name, key->bytes));
  NUVEL_TRY(auto target, guard->open_target(dest, AccessMode::Write, true));
  if (target.folder_only) return Error{os_error_text(EISDIR)};
  int fd =
      ::openat(target.folder.get(), target.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return Error{os_error_text(errno)};
  std::size_t done = 0;
  while (done < plain.size()) {
    ssize_t n = ::write(fd, plain.data() + done, plain.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Error{os_error_text(err)};
    }
    done += std::size_t(n);
  }
  if (::close(fd) != 0) return Error{os_error_text(errno)};
  return Answer::json(std::uint64_t(plain.size()));
}

NUVEL_COMMAND(image_metadata) {
  NUVEL_TRY(auto path, in.arg<string>("path"));
  NUVEL_TRY(auto key_state, in.state<store::AttachKey>("key"));
  NUVEL_TRY(auto key, copy_key(key_state));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto plain, open_sealed(*guard, path, key->bytes));
  return Answer::ordered(pictures::image_meta_for_bytes(plain).to_json());
}

NUVEL_COMMAND(image_kind) {
  NUVEL_TRY(auto path, in.arg<string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto target, guard->open_target(path, AccessMode::Inspect));
  int fd = ::openat(target.folder.get(), target.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error{os_error_text(errno)};
  std::uint8_t buf[pictures::SNIFF_BYTES];
  ssize_t n;
  do {
    n = ::read(fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  int err = errno;
  ::close(fd);
  if (n < 0) return Error{os_error_text(err)};
  auto kind = pictures::picture_kind(std::span(buf, std::size_t(n)));
  return kind ? Answer::json(*kind) : Answer::null();
}

}  // namespace
}  // namespace nuvel::attachments

// The sealed-file commands: every file they write is sealed and every file they read must be. Each
// copies the attachment key out of its lock, then has each path checked by the path guard and acts
// on the folder handle and name the guard answered, never on the path by name.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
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
// that seals them takes them. A picture to convert is converted as its parts arrive, on a thread of
// its own: a JPEG or PNG is decoded as it comes, and each part is let go once read.
constexpr std::size_t UPLOADS_MAX_BYTES = std::size_t(1) << 30;
constexpr auto UPLOAD_ABANDONED_AFTER = std::chrono::minutes(5);
const string UPLOAD_BROKEN = "The picture didn't arrive whole. Try adding it again.";

class Upload : public pictures::ByteStream {
 public:
  explicit Upload(std::size_t size) : size_(size) {}
  // Ends the reading first, so that the conversion's thread, joined with its future, finishes.
  ~Upload() override { end(); }

  std::size_t size() const { return size_; }

  // Kept whole: for bytes sealed as they are.
  void keep_whole() { whole_.resize(size_); }

  // Converted as the parts arrive, on a thread the upload outlives (its future joins it).
  void convert(const pictures::ConvertOptions& options) {
    converted_ = std::async(std::launch::async, [this, options] {
      result_ = std::make_unique<Result<pictures::Converted>>(pictures::convert_stream(*this, size_, options));
      // A decoder can be done before the file is (bytes after a JPEG's end, or a picture that
      // fails to decode): the page must not wait for reads that will never come.
      std::lock_guard lock(mutex_);
      reading_over_ = true;
      waiting_.clear();
      current_ = {};
    });
  }
  bool converting() const { return converted_.valid(); }

  // Answers how far a conversion has read, so that the page sends no further ahead of it than a
  // few parts (they would only wait here); an empty part only asks.
  Result<std::size_t> put(std::size_t at, Bytes part) {
    std::unique_lock lock(mutex_);
    if (at > size_ || part.size() > size_ - at || ended_) return Error{UPLOAD_BROKEN};
    touched_ = std::chrono::steady_clock::now();
    const std::size_t n = part.size();
    if (reading_over_) {
      received_ += n;
      return size_;
    }
    if (n == 0) return read_;
    if (!whole_.empty()) {
      // Parts of one upload arrive side by side: the copy runs outside the lock.
      lock.unlock();
      std::copy(part.begin(), part.end(), whole_.begin() + std::ptrdiff_t(at));
      lock.lock();
    } else {
      waiting_.emplace(at, std::move(part));
      arrived_.notify_all();
    }
    received_ += n;
    return read_;
  }

  std::size_t read(std::uint8_t* out, std::size_t n) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (offset_ < current_.size()) {
        const std::size_t k = std::min(n, current_.size() - offset_);
        std::memcpy(out, current_.data() + offset_, k);
        offset_ += k;
        read_ += k;
        return k;
      }
      if (auto next = waiting_.find(read_); next != waiting_.end()) {
        current_ = std::move(next->second);
        waiting_.erase(next);
        offset_ = 0;
        continue;
      }
      if (read_ >= size_ || ended_) return 0;
      arrived_.wait(lock);
    }
  }

  // No more parts will come: a reader still waiting finds the end.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    arrived_.notify_all();
  }

  bool whole() {
    std::lock_guard lock(mutex_);
    return received_ == size_;
  }
  bool idle_since(std::chrono::steady_clock::time_point when) {
    std::lock_guard lock(mutex_);
    return touched_ < when;
  }
  Bytes take_whole() { return std::move(whole_); }
  Result<pictures::Converted> take_converted() {
    converted_.get();
    return std::move(*result_);
  }

 private:
  const std::size_t size_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::chrono::steady_clock::time_point touched_ = std::chrono::steady_clock::now();
  Bytes whole_;
  std::map<std::size_t, Bytes> waiting_;
  Bytes current_;
  std::size_t offset_ = 0, read_ = 0, received_ = 0;
  bool ended_ = false;
  bool reading_over_ = false;  // the conversion reads no more
  std::unique_ptr<Result<pictures::Converted>> result_;
  std::future<void> converted_;
};

class Uploads {
 public:
  Result<std::size_t> put(const string& id, std::size_t size, std::size_t at, Bytes part,
                          const std::optional<pictures::ConvertOptions>& convert) {
    std::shared_ptr<Upload> upload;
    {
      std::lock_guard lock(mutex_);
      const auto stale = std::chrono::steady_clock::now() - UPLOAD_ABANDONED_AFTER;
      std::erase_if(open_, [&](const auto& entry) {
        if (!entry.second->idle_since(stale)) return false;
        entry.second->end();
        held_ -= entry.second->size();
        return true;
      });
      auto& slot = open_[id];
      if (!slot) {
        if (size > UPLOADS_MAX_BYTES - held_) {
          open_.erase(id);
          return Error{"That picture is too large to add."};
        }
        slot = std::make_shared<Upload>(size);
        if (convert)
          slot->convert(*convert);
        else
          slot->keep_whole();
        held_ += size;
      }
      if (slot->size() != size) return Error{UPLOAD_BROKEN};
      upload = slot;
    }
    return upload->put(at, std::move(part));
  }

  Result<std::shared_ptr<Upload>> take(const string& id) {
    std::shared_ptr<Upload> upload;
    {
      std::lock_guard lock(mutex_);
      auto found = open_.find(id);
      if (found == open_.end()) return Error{UPLOAD_BROKEN};
      upload = std::move(found->second);
      open_.erase(found);
      held_ -= upload->size();
    }
    upload->end();
    // A conversion waiting for a part that never came finds the end; the upload's end joins it.
    if (!upload->whole()) return Error{UPLOAD_BROKEN};
    return upload;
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
  // A picture of a kind the app does not keep may ask to be sealed converted: the web view cannot
  // decode every such kind, so the conversion is made here, off the main thread.
  std::optional<pictures::ConvertOptions> convert;
  if (auto width = in.int_header("x-nuvel-convert-width")) {
    if (*width < 1 || *width > INT32_MAX) return Error{"write_attachment_bytes needs a width of at least 1 to convert"};
    auto quality = in.int_header("x-nuvel-convert-quality").value_or(90);
    convert = pictures::ConvertOptions{std::uint32_t(*width), int(std::clamp<std::int64_t>(quality, 1, 100))};
  }
  if (auto upload = in.text_header("x-nuvel-upload")) {
    // A part answers once it is held; the call without a place seals the whole.
    if (auto at = in.int_header("x-nuvel-upload-at")) {
      auto size = in.int_header("x-nuvel-upload-size");
      if (*at < 0 || !size || *size < 0) return Error{UPLOAD_BROKEN};
      NUVEL_TRY(auto read, uploads().put(*upload, std::size_t(*size), std::size_t(*at), std::move(body), convert));
      return Answer::json(read);
    }
    NUVEL_TRY(auto taken, uploads().take(*upload));
    if (taken->converting()) {
      NUVEL_TRY(auto converted, taken->take_converted());
      body = std::move(converted.bytes);
    } else {
      body = taken->take_whole();
      if (convert) {
        NUVEL_TRY(auto converted, pictures::convert_picture(body, *convert));
        body = std::move(converted.bytes);
      }
    }
  } else if (convert) {
    NUVEL_TRY(auto converted, pictures::convert_picture(body, *convert));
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

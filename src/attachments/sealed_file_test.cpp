/*
 * Checks the sealed write and read against a real folder: the hash, the size on disk, the error
 * texts, what survives a failed write, and writers racing for one path. The plaintext cache is
 * global to the process, so the fixture empties it around each test, and the tests look into it to
 * see what a write left behind. The last test builds on those entries, dropping them through a
 * path that is spelled differently from their keys.
 */
#include "attachments/sealed_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "attachcrypt/attachcrypt.hpp"
#include "attachcrypt/plaintext_cache.hpp"
#include "store/test_support.hpp"

namespace nuvel::attachments {
namespace {

namespace fs = std::filesystem;

class SealedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = store::make_test_dir();
    ASSERT_TRUE(d.ok());
    dir_ = fs::path(*d);
    key_.fill(3);
    // Entries from an earlier test would otherwise make a cache check pass or fail for the wrong
    // reason.
    attachcrypt::clear_attach_cache();
  }
  void TearDown() override {
    attachcrypt::clear_attach_cache();
    std::error_code ec;
    // The error-code form does not throw, so a failed clean-up cannot break a test that has
    // already finished.
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  store::KeyBytes key_;
};

TEST(Sha256Hex, KnownDigests) {
  // An empty span may carry a null pointer; the hash must still be that of zero bytes.
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string abc = "abc";
  EXPECT_EQ(sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SealedFile, WritesIntoNewFoldersCachesAndReadsBack) {
  Bytes plain = {1, 2, 3, 4};
  fs::path target = dir_ / "workspaces" / "ws" / "attachments" / "doc" / "img.png";
  auto hash = encrypt_to_disk(target, plain, key_);
  ASSERT_TRUE(hash.ok()) << hash.error_text();
  EXPECT_EQ(*hash, sha256_hex(plain));
  // Sealing adds 44 bytes, so 4 bytes of plaintext make a file of 48.
  EXPECT_EQ(fs::file_size(target), plain.size() + 44);
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  EXPECT_EQ(attachcrypt::attach_cache_get(target.string()), plain);
  auto back = decrypt_from_disk(target, key_);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, plain);

  store::KeyBytes other;
  other.fill(4);
  // The file is whole but the key differs, so opening fails with its own text and gives no bytes
  // back.
  auto wrong = decrypt_from_disk(target, other);
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error_text(), attachcrypt::OPEN_FAILED_TEXT);
  auto missing = decrypt_from_disk(dir_ / "nope.png", key_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text(), "No such file or directory (os error 2)");
  // An ordinary file gets another text than a wrong key does, so callers can tell "not sealed"
  // from "cannot be opened".
  std::ofstream(dir_ / "plain.png") << "\x89PNG plain";
  auto plain_file = decrypt_from_disk(dir_ / "plain.png", key_);
  ASSERT_FALSE(plain_file.ok());
  EXPECT_EQ(plain_file.error_text(), attachcrypt::BAD_MAGIC_TEXT);
}

TEST_F(SealedFile, FailedWriteKeepsTheOldFileAndTheCache) {
  fs::path target = dir_ / "pic.png";
  Bytes first = {9, 9};
  ASSERT_TRUE(encrypt_to_disk(target, first, key_).ok());
  // Empties the entry made by the first write. Whatever is found at the end could then only have
  // come from the failed one.
  attachcrypt::attach_cache_remove(target.string());
  // A folder where the temporary file goes makes the write fail before the rename.
  fs::create_directories(dir_ / "pic.png.tmp" / "inner");
  Bytes second = {7};
  auto r = encrypt_to_disk(target, second, key_);
  ASSERT_FALSE(r.ok());
  // Only the form of the text is checked, not which system error the blocked temporary name gives.
  EXPECT_NE(r.error_text().find("(os error"), std::string::npos);
  EXPECT_EQ(*decrypt_from_disk(target, key_), first);
  EXPECT_FALSE(attachcrypt::attach_cache_get(target.string()));
}

// Eight threads make five writes each, 40 in all, and all of them use the one temporary name
// "same.png.tmp". Without the lock per path, one writer could truncate or rename the file while
// another is still filling it.
TEST_F(SealedFile, ConcurrentWritesOfOnePathLeaveOneWholeFile) {
  fs::path target = dir_ / "same.png";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own fill byte. Which one wins is left open; the test asks only that
      // the file opens and has the full length.
      Bytes plain(200000, std::uint8_t(t));
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(encrypt_to_disk(target, plain, key_).ok());
    });
  }
  for (auto& t : threads) t.join();
  auto back = decrypt_from_disk(target, key_);
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(back->size(), 200000u);
}

TEST_F(SealedFile, ReadAtRefusesALinkAndAFolder) {
  fs::create_directories(dir_ / "folder");
  std::ofstream(dir_ / "real") << "x";
  fs::create_symlink(dir_ / "real", dir_ / "link");
  int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // "link" points at a readable file, so the refusal is about the link itself; "real" is read
  // without trouble below.
  EXPECT_FALSE(read_file_at(fd, "link").ok());
  auto folder = read_file_at(fd, "folder");
  ASSERT_FALSE(folder.ok());
  // The open succeeds on a folder, so this text comes from the check on the file's type.
  EXPECT_EQ(folder.error_text(), "Is a directory (os error 21)");
  EXPECT_TRUE(read_file_at(fd, "real").ok());
  ::close(fd);
}

}  // namespace
}  // namespace nuvel::attachments

#include "attachments/cache_drops.hpp"

namespace nuvel::attachments {
namespace {

TEST_F(SealedFile, CacheDropsReachEntriesKeyedByTheResolvedPath) {
  // `encrypt_to_disk` tidies its path without resolving links, so starting from the canonical
  // folder makes the cache keys the real paths.
  fs::path real = fs::canonical(dir_);
  fs::create_directories(real / "ws" / "doc1");
  // "doc10" begins with "doc1", which would catch a drop that compares prefixes without the
  // closing slash.
  fs::create_directories(real / "ws" / "doc10");
  fs::create_directory_symlink(real / "ws", real / "alias");
  Bytes plain = {1};
  ASSERT_TRUE(encrypt_to_disk(real / "ws" / "doc1" / "a.png", plain, key_).ok());
  ASSERT_TRUE(encrypt_to_disk(real / "ws" / "doc1" / "b.png", plain, key_).ok());
  ASSERT_TRUE(encrypt_to_disk(real / "ws" / "doc10" / "c.png", plain, key_).ok());
  auto drops = picture_cache_drops();
  // The file goes first, so the drop must work out the real path of something that no longer
  // exists; the folder above it still does.
  fs::remove(real / "ws" / "doc1" / "a.png");
  drops.remove((real / "alias" / "doc1" / "a.png").string());  // spelled through the link
  EXPECT_FALSE(attachcrypt::attach_cache_get((real / "ws" / "doc1" / "a.png").string()));
  EXPECT_TRUE(attachcrypt::attach_cache_get((real / "ws" / "doc1" / "b.png").string()));
  fs::remove_all(real / "ws" / "doc1");
  // Now the folder itself is gone too. The slash ends the prefix: ".../ws/doc1/" matches b.png's
  // key but not ".../ws/doc10/c.png".
  drops.remove_under((real / "alias" / "doc1").string() + "/");
  EXPECT_FALSE(attachcrypt::attach_cache_get((real / "ws" / "doc1" / "b.png").string()));
  EXPECT_TRUE(attachcrypt::attach_cache_get((real / "ws" / "doc10" / "c.png").string()));
}

}  // namespace
}  // namespace nuvel::attachments

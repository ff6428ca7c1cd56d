/*
 * Gives tests a fresh folder and, on request, an encrypted store in it with the schema applied.
 */
#include "store/test_support.hpp"

#include <sodium.h>
#include <stdlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "store/schema.hpp"

namespace nuvel::store {

Result<std::string> make_test_dir() {
  const char* base = std::getenv("NUVEL_TEST_TMP");
  std::filesystem::path root = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return error("create test folder: " + ec.message());
  std::string pattern = (root / "nuvel-test-XXXXXX").string();
  // mkdtemp replaces the X's inside the string itself, so pattern then holds the real folder name.
  if (!::mkdtemp(pattern.data())) return error(std::string("create test folder: ") + std::strerror(errno));
  return pattern;
}

Result<Db> open_test_store(std::string* dir_out) {
  NUVEL_TRY(std::string dir, make_test_dir());
  // Must come before the random key is drawn. A repeated call returns 1, so only a negative result
  // is a failure.
  if (sodium_init() < 0) return error("libsodium failed to start");
  std::array<std::uint8_t, 32> key{};
  randombytes_buf(key.data(), key.size());
  NUVEL_TRY(Db db, Db::open(dir + "/nuvel.db", key));
  // The key is not handed out, so callers work through the returned Db.
  sodium_memzero(key.data(), key.size());
  NUVEL_CHECK(db.tune_for_store());
  NUVEL_CHECK(create_schema(db));
  if (dir_out) *dir_out = dir;
  return db;
}

}  // namespace nuvel::store

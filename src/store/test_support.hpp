#pragma once
// For other modules' tests: a keyed SQLCipher store with the whole schema, in a fresh folder.
#include <string>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::store {

// A fresh temporary folder (under $NUVEL_TEST_TMP when set, else the system's temporary folder).
Result<std::string> make_test_dir();

// "nuvel.db" in a fresh temporary folder, keyed with a random raw key, the schema applied.
// `dir_out` receives the folder; the caller may delete it when done.
Result<Db> open_test_store(std::string* dir_out = nullptr);

}  // namespace nuvel::store

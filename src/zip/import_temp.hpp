#pragma once
// The folder of the data folder where a backup import unpacks its archive. An import cut short by the
// program's end (a crash, a kill) leaves its files there, on the store's own disk, until cleared.
#include <filesystem>
#include <thread>

namespace nuvel::zip {

inline constexpr const char* IMPORT_TEMP = "import-temp";

// Moves a left-over import folder aside at once, so that an import begun meanwhile never meets it,
// and removes it, with any left aside before, on the thread answered. Call it only while this
// process holds the data folder. Failures are logged.
std::thread clear_stale_imports(const std::filesystem::path& data_dir);

}  // namespace nuvel::zip

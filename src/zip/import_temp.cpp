/*
 * Clears leftovers in two steps, a quick rename before returning and the slow deletion on the
 * returned thread, which the caller must join or detach.
 */
#include "zip/import_temp.hpp"

#include <unistd.h>

#include <string>
#include <system_error>
#include <vector>

#include "core/log.hpp"

namespace nuvel::zip {

namespace fs = std::filesystem;

namespace {

const std::string ASIDE_PREFIX = std::string(IMPORT_TEMP) + ".stale-";

}  // namespace

std::thread clear_stale_imports(const fs::path& data_dir) {
  std::error_code ec;
  fs::path live = data_dir / IMPORT_TEMP;
  // The status of the name itself is taken, so a link or plain file called this stays put.
  if (fs::symlink_status(live, ec).type() == fs::file_type::directory) {
    fs::path aside = data_dir / (ASIDE_PREFIX + std::to_string(::getpid()));
    fs::rename(live, aside, ec);
    if (ec) log::line("[nuvel] setting aside a stale import folder failed: " + ec.message());
  }
  // Listed after the rename, to include the folder just moved, and before the thread starts.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(ASIDE_PREFIX)) stale.push_back(it->path());
  return std::thread([stale = std::move(stale)] {
    for (const auto& folder : stale) {
      // A fresh code for each folder lets one failure pass without stopping the rest.
      std::error_code removed;
      fs::remove_all(folder, removed);
      if (removed) log::line("[nuvel] removing a stale import folder failed: " + removed.message());
    }
  });
}

}  // namespace nuvel::zip

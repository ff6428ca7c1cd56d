/*
 * Takes a zip path and a destination folder, passes them with the app's path guard to
 * extract_zip_in, and answers null.
 */
#include "commands/table.hpp"
#include "zip/extract.hpp"

namespace nuvel::zip {

NUVEL_COMMAND(extract_zip) {
  NUVEL_TRY(auto zip_path, in.arg<std::string>("zipPath"));
  NUVEL_TRY(auto dest_dir, in.arg<std::string>("destDir"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_CHECK(extract_zip_in(*guard, zip_path, dest_dir));
  return commands::Answer::null();
}

}  // namespace nuvel::zip

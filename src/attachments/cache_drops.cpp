/*
 * Builds the two callbacks that drop one cached picture or all under a folder, first by the path
 * as given, then by its resolved form.
 */
#include "attachments/cache_drops.hpp"

#include "attachcrypt/plaintext_cache.hpp"
#include "path_guard/path_guard.hpp"

namespace nuvel::attachments {

files::PictureCacheDrops picture_cache_drops() {
  files::PictureCacheDrops drops;
  drops.remove = [](const std::string& path) {
    attachcrypt::attach_cache_remove(path);
    if (auto resolved = path_guard::resolve(path)) attachcrypt::attach_cache_remove(resolved->string());
  };
  drops.remove_under = [](const std::string& prefix) {
    attachcrypt::attach_cache_remove_under(prefix);
    std::string folder = prefix;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The slash cut before resolving is put back, so dropping "doc1" leaves "doc10" cached.
    if (auto resolved = path_guard::resolve(folder)) attachcrypt::attach_cache_remove_under(resolved->string() + "/");
  };
  return drops;
}

}  // namespace nuvel::attachments

#pragma once
// What the shell plugs in so that deletions and store changes reach the decrypted-picture cache:
//   states.manage(std::make_shared<files::PictureCacheDrops>(attachments::picture_cache_drops()));
//   store_env.clear_picture_cache = attachcrypt::clear_attach_cache;
#include "files/file_ops.hpp"

namespace nuvel::attachments {

// The cache is keyed by resolved paths; the file commands name paths as the page spelled them, so
// each drop resolves the path (the deleted part lexically, the rest through the file system) and
// drops both forms.
files::PictureCacheDrops picture_cache_drops();

}  // namespace nuvel::attachments

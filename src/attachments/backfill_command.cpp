// attachment_backfill_sizes: the sizes of sealed files on disk, each path checked by the guard.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "attachments/rows.hpp"
#include "commands/table.hpp"
#include "path_guard/path_guard.hpp"
#include "store/states.hpp"

namespace nuvel::attachments {
namespace {

NUVEL_COMMAND(attachment_backfill_sizes) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto base, in.arg<std::string>("base"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  // Refuses a bad base before the store is locked or any row is looked at.
  NUVEL_TRY(auto checked, guard->check(base, path_guard::AccessMode::Inspect));
  (void)checked;
  // Trailing slashes are cut so that the joins below add their own: "/data//" becomes "/data",
  // while a lone "/" stays.
  std::string root = base;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The store's lock is taken first, then the guard's (inside each check).
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(
      auto filled,
      backfill_sizes(*lock,
                     [&](const std::string& workspace_id, const std::string& rel_path) -> std::optional<std::uint64_t> {
                       auto target = guard->open_target(root + "/workspaces/" + workspace_id + "/" + rel_path,
                                                        path_guard::AccessMode::Inspect);
                       // A path the guard refuses yields no size for that one file instead of
                       // failing the whole command.
                       if (!target) return std::nullopt;
                       struct stat st {};
                       // Looks the name up in the folder handle the guard answered. A symbolic
                       // link is not followed, so it fails the regular-file test, as a folder
                       // does.
                       if (::fstatat(target->folder.get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                           !S_ISREG(st.st_mode))
                         return std::nullopt;
                       // The length on disk, which for a sealed file is the plaintext's plus 44
                       // bytes.
                       return std::uint64_t(st.st_size);
                     }));
  return commands::Answer::json(filled);
}

}  // namespace
}  // namespace nuvel::attachments

/*
 * Chooses the data folder for a build and refuses an instance folder that resolves into another
 * build's data. Production takes the application folder unchanged; other builds turn a checked
 * name into a child of the instances folder, which is tested for links first and by resolved paths
 * second. The lookup of the retired folder mirrors the same layout beside the application folder.
 * Nothing here creates a folder.
 */
#include "store/identity.hpp"

#include "store/store_errors.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace nuvel::store::identity {

namespace fs = std::filesystem;

namespace {

// lstat examines the link itself, so a dangling link counts too; a path that cannot be examined
// counts as no link.
bool is_link(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Dropping empty and "." components makes "a/b/" and "a/./b" equal to "a/b". A ".." is kept, not
// resolved.
std::vector<fs::path> parts(const fs::path& p) {
  std::vector<fs::path> out;
  for (auto& c : p)
    if (!c.empty() && c != ".") out.push_back(c);
  return out;
}

}  // namespace

// With neither '.' nor '/' allowed, a valid name is always a single path component and can never
// be "..".
bool valid_instance_name(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  auto ok_first = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!ok_first(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return ok_first(c) || c == '-'; });
}

bool inside(const fs::path& inner, const fs::path& outer) {
  auto i = parts(inner), o = parts(outer);
  // Must come before the comparison, which reads as many components from the inner path as the
  // outer one has.
  if (o.size() > i.size()) return false;
  return std::equal(o.begin(), o.end(), i.begin());
}

fs::path resolved(const fs::path& path) {
  fs::path existing = path;
  std::vector<fs::path> tail;
  struct stat st;
  // Strips trailing names until something exists. If only /d/app exists, /d/app/instances/x leaves
  // x and then instances in the tail, which is why the tail is put back in reverse order.
  while (::lstat(existing.c_str(), &st) != 0) {
    if (!existing.has_filename() || !existing.has_parent_path() || existing.parent_path() == existing) break;
    tail.push_back(existing.filename());
    existing = existing.parent_path();
  }
  std::error_code ec;
  fs::path out = fs::canonical(existing, ec);
  if (ec) out = existing;
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) out /= *it;
  return out;
}

Result<fs::path> data_dir(bool production, const fs::path& app_data_dir, const std::optional<std::string>& instance,
                          const std::optional<std::string>& data_dir_override, const Identifiers& ids) {
  if (production) return app_data_dir;
  if (data_dir_override)
    return error(
        "NUVEL_DATA_DIR is no longer read: Nuvel Jr. opens an instance by name. Use NUVEL_INSTANCE=<name> (NUV-62).");
  std::string name = instance.value_or(DEFAULT_INSTANCE);
  if (!valid_instance_name(name))
    return error("NUVEL_INSTANCE=" + debug_quoted(name) +
                 " is not an instance name: use 1\u201332 lowercase letters, digits and '-', starting with a letter "
                 "or a digit.");
  fs::path instances = app_data_dir / INSTANCES_FOLDER;
  fs::path folder = instances / name;
  for (const auto& p : {instances, folder}) {
    // Tested on the paths as built, because resolving them would follow the link and hide it.
    if (is_link(p))
      return error("refusing " + p.string() + ": it is a symlink, and Nuvel Jr. opens only folders of its own.");
  }
  fs::path r_instances = resolved(instances);
  fs::path r_folder = resolved(folder);
  bool outside = !inside(r_folder, r_instances);
  if (app_data_dir.has_parent_path() && app_data_dir.parent_path() != app_data_dir) {
    fs::path parent = app_data_dir.parent_path();
    fs::path r_prod = resolved(parent / ids.production);
    fs::path r_old = resolved(parent / ids.retired_release);
    // Both directions are tested, so the folder may neither lie in a release folder nor contain
    // one.
    outside = outside || inside(r_folder, r_prod) || inside(r_prod, r_folder) || inside(r_folder, r_old) ||
              inside(r_old, r_folder);
  }
  if (outside)
    return error("refusing " + folder.string() + ": it resolves to " + r_folder.string() +
                 ", outside Nuvel Jr.'s own folder.");
  return folder;
}

std::optional<fs::path> retired_data_dir(bool production, const fs::path& app_data_dir, const fs::path& data_dir,
                                         const Identifiers& ids) {
  if (!app_data_dir.has_parent_path() || app_data_dir.parent_path() == app_data_dir) return std::nullopt;
  fs::path parent = app_data_dir.parent_path();
  if (production) return parent / ids.retired_release;
  auto app = parts(app_data_dir), data = parts(data_dir);
  // Guarantees that the data path starts with all the application folder's components, so the loop
  // copies just the rest: with /d/new and /d/new/instances/default, a retired name "old" gives
  // /d/old/instances/default.
  if (!inside(data_dir, app_data_dir)) return std::nullopt;
  fs::path out = parent / ids.retired_test;
  for (std::size_t i = app.size(); i < data.size(); ++i) out /= data[i];
  return out;
}

}  // namespace nuvel::store::identity

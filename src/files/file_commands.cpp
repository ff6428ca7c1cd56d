// The file commands: decode, ask for the guard (which learns the data folder on first use), act.
#include "commands/table.hpp"
#include "files/file_ops.hpp"

namespace nuvel::files {

namespace {

using commands::Answer;
using commands::Invocation;

// Drops cached pictures after a deletion, by the path as given and as resolved.
void drop_cached(Invocation& in, const std::string& path, bool under) {
  // The drops are optional: with none registered, or with a callback left unset, the deletion
  // still succeeds and nothing is dropped.
  auto drops = in.app().states().get<PictureCacheDrops>();
  if (!drops) return;
  if (!under) {
    if (drops->remove) drops->remove(path);
    return;
  }
  // Brings the prefix to exactly one trailing slash: "/d/pics" and "/d/pics//" both become
  // "/d/pics/". The slash keeps a sibling such as "/d/pics2/1.png" from sharing the prefix.
  std::string prefix = path;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (drops->remove_under) drops->remove_under(prefix + "/");
}

// Turns a status into a command answer: the error is moved out on failure, and success, having no
// value to report, answers null.
Answer status_answer(Status s) {
  if (!s) return std::move(s).take_error();
  return Answer::null();
}

}  // namespace

// NUVEL_TRY leaves with the error at the first step that fails, so a missing argument is reported
// before the guard is asked for.
NUVEL_COMMAND(read_text_file) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto text, read_text_file(*guard, path));
  return Answer::json(text);
}

// Many files in one call, each read as read_text_file reads it; one that cannot be read gives its
// error in its place and the others are still read.
NUVEL_COMMAND(read_text_files) {
  NUVEL_TRY(auto paths, in.arg<std::vector<std::string>>("paths"));
  // Checked before the guard is fetched or a file is opened, so a list that is too long is refused
  // whole, with no partial result.
  if (paths.size() > READ_TEXT_FILES_MAX)
    return Answer::fail("read_text_files: at most " + std::to_string(READ_TEXT_FILES_MAX) + " paths a call, " + std::to_string(paths.size()) + " given");
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  // Holds one entry per path in the order given, repeats included, so the caller can match answers
  // to paths by index.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& path : paths) {
    auto text = read_text_file(*guard, path);
    if (text) out.push_back({{"text", *text}});
    else out.push_back({{"error", text.error_text()}});
  }
  return Answer::ordered(out);
}

// Both arguments are decoded before anything is written, so a call without contents leaves the
// file as it was.
NUVEL_COMMAND(write_text_file) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto contents, in.arg<std::string>("contents"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  return status_answer(write_text_file(*guard, path, contents));
}

NUVEL_COMMAND(create_dir_all) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  return status_answer(create_dir_all(*guard, path));
}

NUVEL_COMMAND(delete_file) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_CHECK(delete_file(*guard, path));
  // Reached only once the file is gone; a failed deletion returns above and keeps its cached
  // picture.
  drop_cached(in, path, false);
  return Answer::null();
}

NUVEL_COMMAND(remove_dir_all) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(bool removed, remove_dir_all(*guard, path));
  // A folder that was already missing gives false: the command still succeeds but has nothing to
  // drop.
  if (removed) drop_cached(in, path, true);
  return Answer::null();
}

NUVEL_COMMAND(path_exists) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  // A missing path is the answer false, while a path the guard refuses is an error.
  NUVEL_TRY(bool exists, path_exists(*guard, path));
  return Answer::json(exists);
}

NUVEL_COMMAND(file_size) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(std::uint64_t size, file_size(*guard, path));
  return Answer::json(size);
}

NUVEL_COMMAND(list_dir) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto names, list_dir(*guard, path));
  return Answer::json(names);
}

NUVEL_COMMAND(list_dir_entries) {
  NUVEL_TRY(auto path, in.arg<std::string>("path"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  NUVEL_TRY(auto entries, list_dir_entries(*guard, path));
  // The ordered type keeps keys as inserted, so name comes before isDir in the text sent back.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries) out.push_back({{"name", e.name}, {"isDir", e.is_dir}});
  return Answer::ordered(out);
}

NUVEL_COMMAND(copy_file) {
  NUVEL_TRY(auto from, in.arg<std::string>("from"));
  NUVEL_TRY(auto to, in.arg<std::string>("to"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  // Answers the byte count that copy_file reports, which for a file copied onto itself is its
  // present size.
  NUVEL_TRY(std::uint64_t copied, copy_file(*guard, from, to));
  return Answer::json(copied);
}

NUVEL_COMMAND(move_path) {
  NUVEL_TRY(auto from, in.arg<std::string>("from"));
  NUVEL_TRY(auto to, in.arg<std::string>("to"));
  NUVEL_TRY(auto guard, path_guard::path_guard(in.app()));
  // The two ends are passed on together because move_path checks both before it changes anything.
  return status_answer(move_path(*guard, from, to));
}

}  // namespace nuvel::files

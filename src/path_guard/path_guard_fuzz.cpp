// Fuzz target for the path guard: any text as a path, alone or after the data folder, checked for
// every access mode. Whatever it lets through must resolve inside the data folder or be the one
// granted file (or, only to look at, its folder); a link inside the data folder that points out must not carry a path out with it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "path_guard/path_guard.hpp"

namespace fs = std::filesystem;
using namespace nuvel::path_guard;

namespace {

bool inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

struct Setting {
  fs::path root, data, granted;
  PathGuard guard;
  Setting() {
    char pattern[] = "/tmp/nuvel-path-guard-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    root = fs::canonical(pattern);
    data = root / "data";
    fs::create_directories(data / "workspaces" / "w");
    fs::create_directories(root / "outside");
    granted = root / "outside" / "notes.md";
    std::ofstream(granted) << "# notes\n";
    std::ofstream(root / "outside" / "secret") << "no";
    fs::create_symlink(root / "outside", data / "workspaces" / "link");
    if (!guard.set_data_folder(data).ok() || !guard.record("open-markdown", granted.string()).ok()) std::abort();
  }
  ~Setting() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setting setting;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string path = data[0] & 1 ? setting.data.string() + "/" + text : text;
  for (auto mode : {AccessMode::Read, AccessMode::Inspect, AccessMode::Write}) {
    auto checked = setting.guard.check(path, mode);
    if (!checked.ok()) continue;
    const fs::path& resolved = checked->resolved;
    if (!resolved.is_absolute()) std::abort();
    for (const auto& part : resolved)
      if (part == "." || part == "..") std::abort();
    fs::path beside = setting.granted.parent_path();
    bool allowed = false;
    switch (checked->via) {
      case Via::DataFolder:
        allowed = resolved == setting.data || inside(resolved, setting.data);
        break;
      case Via::GrantedFile:
        allowed = resolved == setting.granted;
        break;
      case Via::GrantedFolder:  // a picked Markdown file lets its folder be looked at, nothing more
        allowed = mode == AccessMode::Inspect && (resolved == beside || inside(resolved, beside));
        break;
    }
    if (!allowed) std::abort();
  }
  return 0;
}

#ifndef NUVEL_LIBFUZZER
#include "core/fuzz_replay.hpp"
NUVEL_FUZZ_REPLAY_MAIN("path_guard_fuzz")
#endif

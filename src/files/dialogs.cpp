/*
 * Describes the dialogs by kind, turns file URLs into paths and takes in files opened from
 * outside. Opened URLs are converted one by one; the usable paths are granted, queued and then
 * announced. The event carries no paths: they wait in PendingOpenFiles.
 */
#include "files/dialogs.hpp"

#include "files/pending_open_files.hpp"
#include "path_guard/path_guard.hpp"
#include "store/store_errors.hpp"

namespace nuvel::files {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The digit's value, as 15 for 'F', or -1 for any other character.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<DialogRequest> dialog_for(std::string_view kind, const std::optional<std::string>& file_name) {
  DialogRequest r;
  r.kind = std::string(kind);
  if (kind == "open-markdown") {
    r.title = "Import Markdown";
    r.filter_name = "Markdown";
    r.extensions = {"md", "markdown"};
  } else if (kind == "open-zip") {
    r.title = "Choose Slite backup";
    r.filter_name = "Zip archive";
    r.extensions = {"zip"};
  } else if (kind == "save-markdown") {
    r.title = "Export as Markdown";
    r.filter_name = "Markdown";
    r.extensions = {"md"};
    r.save = true;
    if (file_name && !file_name->empty()) r.file_name = file_name;
  } else {
    return std::nullopt;
  }
  return r;
}

std::optional<std::string> opened_url_to_path(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || !iequals(url.substr(0, colon), "file")) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // Cut before decoding, so an encoded %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return std::nullopt;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // An incomplete or invalid escape, such as a final "%4", is kept as it stands; "%20" gives 2 *
    // 16 + 0 = 32, a space.
    if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
      path += char(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // Repaired only after decoding, as one character may span several escapes: "%C3%A9" is a single
  // "é".
  return store::lossy_utf8(path);
}

void accept_opened_files(AppHandle& app, const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  for (const auto& url : urls)
    if (auto p = opened_url_to_path(url)) paths.push_back(std::move(*p));
  if (paths.empty()) return;
  // Grants come before the queue, which moves the paths away, and both before the event, so a
  // listener that reacts at once finds them in place.
  if (auto guard = app.states().get<path_guard::PathGuard>()) path_guard::grant_opened_files(*guard, paths);
  if (auto pending = app.states().get<PendingOpenFiles>()) {
    if (auto batches = pending->batches.lock()) (*batches)->push_back(std::move(paths));
  }
  app.emit("open-files", nullptr);
}

}  // namespace nuvel::files

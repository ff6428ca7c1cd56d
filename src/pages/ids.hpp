#pragma once
// Ids are checked where they enter the back end: page and workspace ids end up in folder names
// ("workspaces/<workspace>/attachments/<page>/"), so nothing else may get through.
#include <cstdint>
#include <string_view>

#include "core/result.hpp"

namespace nuvel::pages {

// A page id is a ULID: 26 characters of upper-case Crockford base 32, the first at most "7".
bool is_page_id(std::string_view id);
// A workspace id is a safe folder name: 1 to 64 ASCII letters, digits, "-" and "_".
bool is_workspace_id(std::string_view id);

// Fail with a text that names the argument and the expected form; the store is not touched.
Status check_page_id(std::string_view id, std::string_view what = "page id");
Status check_workspace_id(std::string_view id, std::string_view what = "workspace id");

// Unix milliseconds; 0 when the clock reads before 1970.
std::int64_t now_ms();

}  // namespace nuvel::pages

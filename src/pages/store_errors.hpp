#pragma once
// How a failed store write is explained to the user: "[<lock kind>] <stage>: <error>".
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::pages {

// Reads the connection's last primary result code, so call it right after the failing statement.
Error save_failure(const store::Db& db, std::string_view stage, const std::string& text);

}  // namespace nuvel::pages

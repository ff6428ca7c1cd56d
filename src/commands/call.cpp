#include "commands/call.hpp"

#include <strings.h>

namespace nuvel::commands {

Answer Answer::json(const Json& value) {
  // Results may carry page text that is not valid UTF-8; it must never fail the answer.
  return Answer(Kind::Json, value.dump(-1, ' ', false, Json::error_handler_t::replace), {});
}

Answer Answer::ordered(const nlohmann::ordered_json& value) {
  return Answer(Kind::Json, value.dump(-1, ' ', false, Json::error_handler_t::replace), {});
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
  for (const auto& [n, v] : entries_) {
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace nuvel::commands

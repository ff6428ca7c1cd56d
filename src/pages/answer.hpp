#pragma once
// Records answer with their keys in field order, so they are serialized from an insertion-ordered
// JSON value (the shared Answer::json sorts keys).
#include <nlohmann/json.hpp>

#include "commands/call.hpp"

namespace nuvel::pages {

inline commands::Answer ordered_answer(const nlohmann::ordered_json& value) {
  return commands::Answer(commands::Answer::Kind::Json,
                          value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {});
}

}  // namespace nuvel::pages

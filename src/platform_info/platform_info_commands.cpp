#include "commands/table.hpp"
#include "platform_info/platform_info.hpp"

namespace nuvel::platform_info {

NUVEL_COMMAND(platform_info) {
  // Ordered keys: the record's fields go out in their declared order.
  return commands::Answer(commands::Answer::Kind::Json,
                          platform_info().to_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {});
}

}  // namespace nuvel::platform_info

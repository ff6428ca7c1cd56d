#pragma once
// A command request as the page sends it, turned into a call before dispatch. The body is the
// arguments: a JSON value (an empty body is {}), or the raw bytes when the content type is
// application/octet-stream. Of the headers only the x-nuvel-* ones reach the command, with their
// names lower-cased, and never the invoke key.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/call.hpp"
#include "core/result.hpp"

namespace nuvel::commands {

// `content_type` is the media type without parameters, as the transport gives it ("" when absent).
// A body that is neither raw nor valid JSON is refused with "<command>: the arguments are not valid JSON".
Result<Call> call_from_request(std::string command, std::string_view content_type, Bytes body,
                               const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace nuvel::commands

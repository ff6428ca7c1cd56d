/*
 * Builds a Call from a transport request: the content type picks the payload form, then headers
 * are filtered and the name is moved in last, since the JSON error still needs it.
 */
#include "commands/request.hpp"

namespace nuvel::commands {

Result<Call> call_from_request(std::string command, std::string_view content_type, Bytes body,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  Call call;
  if (content_type == "application/octet-stream") {
    call.payload = std::move(body);
  } else if (body.empty()) {
    call.payload = Json::object();
  } else {
    // The final false makes a parse failure return a discarded value instead of throwing.
    auto parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded()) return error(command + ": the arguments are not valid JSON");
    call.payload = std::move(parsed);
  }
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (auto& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower.rfind("x-nuvel-", 0) == 0 && lower != "x-nuvel-invoke-key") call.headers.add(std::move(lower), value);
  }
  call.name = std::move(command);
  return call;
}

}  // namespace nuvel::commands

#pragma once
// The answer of the "natt" picture scheme for one request.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/states.hpp"

namespace nuvel::pictures {

struct NattResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Serves one "natt" request (the whole URI) with a copy of the attachment key. Runs off the main thread.
NattResponse serve_natt(std::string_view uri, const store::KeyBytes& key);

// The empty plain-text answer with a status, never cached by the web view.
NattResponse natt_status(int status);

}  // namespace nuvel::pictures

#include "pictures/natt.hpp"

namespace nuvel::pictures {

NattResponse natt_status(int status) {
  NattResponse r;
  r.status = status;
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

// Pictures are not served yet: every existing key answers "not found".
NattResponse serve_natt(std::string_view, const store::KeyBytes&) { return natt_status(404); }

}  // namespace nuvel::pictures

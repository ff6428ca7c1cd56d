#pragma once
// The build's identity stage, decided once at start-up from the configured identifier: the production
// identifier runs as "release", a retired identifier must not start at all, anything else is "test".
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace nuvel::identity {

struct Decision {
  std::string stage;    // "release" or "test"; empty when refused
  std::string refusal;  // the line to write to standard error (without its line end); empty unless refused
  bool refused() const { return !refusal.empty(); }
};

// The exit status of a refused start.
inline constexpr int REFUSED_EXIT_STATUS = 1;

// Compares byte for byte with the production and retired identifiers of `config`.
Decision decide(std::string_view identifier, const config::AppConfig& config);
// The same against the compiled-in configuration.
Decision decide(std::string_view identifier);

}  // namespace nuvel::identity

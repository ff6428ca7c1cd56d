/*
 * Tests the production identifier first, then the retired list, and lets everything else fall
 * through to "test"; the one-argument form supplies the compiled-in configuration.
 */
#include "identity/identity.hpp"

namespace nuvel::identity {

Decision decide(std::string_view identifier, const config::AppConfig& config) {
  if (identifier == config.production_identifier) return Decision{"release", ""};
  for (const std::string& retired : config.retired_identifiers) {
    if (identifier != retired) continue;
    std::string line = "[nuvel] refusing to start: this build carries a retired identifier (";
    line += identifier;
    line += "). The real Nuvel is ";
    line += config.production_identifier;
    line += " and every other build is Nuvel Jr. — build from ";
    line += config.config_source_path;
    line += " (NUV-102).";
    // The stage stays empty and the line does not, which is what makes refused() answer true.
    return Decision{"", std::move(line)};
  }
  return Decision{"test", ""};
}

Decision decide(std::string_view identifier) { return decide(identifier, config::app()); }

}  // namespace nuvel::identity

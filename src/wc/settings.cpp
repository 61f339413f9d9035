/*
 * Reads the relay settings from the environment on each call; an unset project id falls back at
 * once, while an unset URL stays absent until effective_relay_url fills it in.
 */
#include "wc/settings.hpp"

#include <cstdlib>

#ifndef ZAZU_WC_DEFAULT_PROJECT_ID
#define ZAZU_WC_DEFAULT_PROJECT_ID "00000000000000000000000000000000"
#endif

namespace zazu_wc::settings {

std::string default_project_id() { return ZAZU_WC_DEFAULT_PROJECT_ID; }

std::string project_id_from_env() {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* v = std::getenv(std::string(kProjectIdVariable).c_str());
  return v ? std::string(v) : default_project_id();
}

std::optional<std::string> relay_url_from_env() {
  const char* v = std::getenv(std::string(kRelayUrlVariable).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string effective_relay_url(const std::optional<std::string>& relay_url) {
  return relay_url ? *relay_url : std::string(kDefaultRelayUrl);
}

}  // namespace zazu_wc::settings

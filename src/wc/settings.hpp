#pragma once
// Where the wallet meets the WalletConnect relay: the project id presented to
// it and the relay's URL, each with a built-in default that the environment
// overrides.
#include <optional>
#include <string>
#include <string_view>

namespace zazu_wc::settings {

inline constexpr std::string_view kProjectIdVariable = "ZAZU_WC_PROJECT_ID";
inline constexpr std::string_view kRelayUrlVariable = "ZAZU_WC_RELAY_URL";
// The public relay's secure WebSocket endpoint.
inline constexpr std::string_view kDefaultRelayUrl = "wss://relay.walletconnect.org";

// The built-in project id (32 lower-case hexadecimal characters), fixed when
// the program is built (CMake cache variable ZAZU_WC_DEFAULT_PROJECT_ID).
std::string default_project_id();
// ZAZU_WC_PROJECT_ID when it is set (also when empty), else the built-in id.
std::string project_id_from_env();
// ZAZU_WC_RELAY_URL when it is set, as given.
std::optional<std::string> relay_url_from_env();
// The relay URL to connect to: the given one, else the public relay.
std::string effective_relay_url(const std::optional<std::string>& relay_url);

}  // namespace zazu_wc::settings

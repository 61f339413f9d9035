#pragma once
// Registration with the remote relay service, the WebSocket address it leads
// to, and the relay members of the settings section kept in step with it.
//
// Nothing here holds the service state's lock across the network: a caller
// takes the base address from the settings (`base_address`), releases the
// lock, registers (`register_at`, blocking, with time-outs), and records the
// outcome under the write lock (`apply_registration`, then storing the
// settings section).
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.hpp"
#include "service/relay_address.hpp"

namespace zazu_service::relay_ops {

// What a registration hands out.
struct Registration {
  std::string code;
  std::string secret;
  std::string ws_url;  // the WebSocket address to connect to, secret included
};

// The settings' `relay_url`, else the default base address.
std::string base_address(const zazu_config::Settings& settings);

// "https://" becomes "wss://" and "http://" becomes "ws://", wherever they stand.
std::string to_ws_scheme(std::string url);
// The base address under the WebSocket scheme, then "/v1/ws?secret=" and the
// secret percent-encoded.
std::string default_ws_url(std::string_view base, std::string_view secret);

// The reply to a registration: its status, reason phrase and body.
std::expected<Registration, std::string> read_registration(long status, std::string_view body,
                                                           std::string_view base);

// POST base + "/v1/register"; every failure is one of the texts
// "Relay registration failed: ...", "Relay registration failed (500 Internal
// Server Error): ...", "Invalid relay response: ...", "Missing relay_code in
// response", "Missing relay_secret in response". Blocking, with time-outs.
std::expected<Registration, std::string> register_at(std::string_view base,
                                                     std::chrono::milliseconds timeout = std::chrono::seconds(15));
// DELETE base + "/v1/register"; the outcome is ignored. Blocking, with time-outs.
void unregister_at(std::string_view base, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The settings after a registration: the relay wanted, its code and secret
// kept, and the default base address recorded when none was set.
void apply_registration(zazu_config::Settings& settings, const Registration& registration);
// The settings after unregistering: the relay off, code and secret cleared
// (the base address stays).
void apply_unregistration(zazu_config::Settings& settings);

// Where the daemon connects at start: only when the relay is wanted and a
// secret is saved, the base address under the WebSocket scheme followed by
// "/v1/ws?secret=" and the secret percent-encoded.
std::optional<std::string> saved_ws_url(const zazu_config::Settings& settings);

// The URL as it may be logged: the value of every `secret` query member, and
// every occurrence of `secret` itself (as given or percent-encoded), replaced.
std::string redacted_url(std::string_view url, std::string_view secret = {});

}  // namespace zazu_service::relay_ops

#pragma once
// Pairing URIs: "wc:" topic "@2?" query, as a dapp offers a pairing.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "wc/error.hpp"
#include "wc/types.hpp"

namespace zazu_wc::pairing {

// Reads `symKey`, `relay-protocol`, `expiryTimestamp` and `methods` from the
// query and ignores every other parameter. The "wc:" prefix is optional.
std::expected<types::PairingUri, WcError> parse_pairing_uri(std::string_view text);

// The URI as it may be shown, stored or logged: every `symKey` parameter
// (the pairing's secret, whatever its case) left out of the query, the rest
// as given.
std::string without_sym_key(std::string_view uri);

// True when the offer carries an expiry and the clock has reached it.
bool is_pairing_expired(const types::PairingUri& uri);
bool is_pairing_expired_at(const types::PairingUri& uri, std::uint64_t now_unix);

}  // namespace zazu_wc::pairing

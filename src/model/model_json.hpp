#pragma once
// JSON forms of the wallet records: the wallet list and token holdings that
// front ends read from the daemon, and the stored and JSON texts of networks,
// protection levels and request statuses.
#include <expected>
#include <string_view>

#include "json/json.hpp"
#include "model/model.hpp"

namespace zazu_wallet {

// Exactly "solana", "bitcoin", "ethereum".
constexpr auto json_enum(Network) { return zazu_json::enum_table<Network>({"solana", "bitcoin", "ethereum"}); }
// Exactly "cleartext", "password", "keyfile".
constexpr auto json_enum(ProtectionLevel) {
  return zazu_json::enum_table<ProtectionLevel>({"cleartext", "password", "keyfile"});
}
// Exactly "pending", "approved", "denied"; anything else is an unknown variant.
constexpr auto json_enum(RequestStatus) {
  return zazu_json::enum_table<RequestStatus>({"pending", "approved", "denied"});
}

// A wallet object (or the array of its fields in declared order). The address
// is read under "public_address" or "address"; private_key_hash,
// auto_refresh_secs and pinned default to "", 0 and false.
std::expected<Wallet, zazu_json::Error> read_wallet(std::string_view json);
std::expected<TokenBalance, zazu_json::Error> read_token_balance(std::string_view json);

}  // namespace zazu_wallet

// Wallet is read only: it has no writer of its own.
template <>
struct zazu_json::Codec<zazu_wallet::Wallet> {
  static std::string expected();
  static bool read(const Reader& r, std::uint32_t& i, zazu_wallet::Wallet& out);
};

template <>
struct zazu_json::Codec<zazu_wallet::TokenBalance> {
  static std::string expected();
  static bool read(const Reader& r, std::uint32_t& i, zazu_wallet::TokenBalance& out);
  static void write(std::string& out, const zazu_wallet::TokenBalance& v);
};

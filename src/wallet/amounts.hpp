#pragma once
// Amount texts to integer base units and back, in exact integer arithmetic:
// the one way from a typed or transmitted amount to lamports or raw token
// units.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "wallet/model.hpp"

namespace zazu_wallet::rpc {

// "1.005" -> 1,005,000,000. Digits beyond the ninth are cut, never rounded.
std::expected<std::uint64_t, WalletError> sol_to_lamports(std::string_view amount);
// Raw units of a token with `decimals` fraction digits.
std::expected<std::uint64_t, WalletError> token_ui_to_raw(std::string_view amount, std::uint8_t decimals);
// The raw amount as decimal text with exactly `decimals` fraction digits.
std::string token_raw_to_ui(std::uint64_t raw, std::uint8_t decimals);
// "0.000005000 SOL", "0.050000 SOL", "1234.5679 SOL".
std::string format_lamports_as_sol(std::uint64_t lamports);

}  // namespace zazu_wallet::rpc

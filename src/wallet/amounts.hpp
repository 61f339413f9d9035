#pragma once
// Amount texts to integer base units and back, in exact integer arithmetic:
// the one way from a typed or transmitted amount to lamports or raw token
// units. An amount finer than the asset allows (non-zero digits beyond its
// decimals) is refused, never cut; zeros beyond them are fine.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "model/model.hpp"

namespace zazu_wallet::rpc {

// A failed result: an RPC error with this text.
inline std::unexpected<WalletError> fail(std::string text) { return std::unexpected(WalletError::rpc(std::move(text))); }

// "1.005" -> 1,005,000,000; "0.0000000001" is refused.
std::expected<std::uint64_t, WalletError> sol_to_lamports(std::string_view amount);
// Raw units of a token with `decimals` fraction digits.
std::expected<std::uint64_t, WalletError> token_ui_to_raw(std::string_view amount, std::uint8_t decimals);
// The raw amount as decimal text with exactly `decimals` fraction digits.
std::string token_raw_to_ui(std::uint64_t raw, std::uint8_t decimals);
// "0.000005000 SOL", "0.050000 SOL", "1234.5679 SOL".
std::string format_lamports_as_sol(std::uint64_t lamports);
// Lamports as SOL, exactly and without trailing zeros: "0.000005", "1.5",
// "2" (no unit).
std::string exact_sol_text(std::uint64_t lamports);

// ---- the amount grammar of the program's interfaces (client socket, agent
// requests): an optional sign, digits with an optional fraction (not both
// parts empty), an optional exponent; or inf, infinity, nan in any case.
// Nothing around it.
bool is_amount_text(std::string_view text);

// An amount of that grammar written without exponent and without a plus
// sign, exactly ("1e3" is "1000", "5e-3" is "0.005", "0.50" stays); none for
// text outside the grammar, inf and nan, and amounts beyond 20 whole digits.
std::optional<std::string> plain_amount_text(std::string_view text);

// Why an amount of that grammar can never be sent, checked when a request
// arrives (before it is stored or shown to anyone): not of the grammar, inf
// or nan, too large, zero or negative; none when it may be (its decimals are
// checked once the asset is known). The texts are the converters' own.
std::optional<std::string> amount_refusal(std::string_view text);

// An amount of that grammar to base units, exactly: an exponent moves the
// point ("5e-3" is 0.005), no floating point is involved. Zero and negative
// amounts are refused. Every refusal's text (the error's detail) begins with
// "Invalid amount" and names the amount as given, e.g. "Invalid amount: 1.5
// (this token has 0 decimal places)", "Invalid amount: 0 (must be greater
// than zero)".
std::expected<std::uint64_t, WalletError> amount_text_to_lamports(std::string_view amount);
std::expected<std::uint64_t, WalletError> amount_text_to_raw(std::string_view amount, std::uint8_t decimals);

}  // namespace zazu_wallet::rpc

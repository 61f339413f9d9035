#pragma once
// The two swap platforms' clients and the dispatcher that asks one and falls
// back to the other. Every call blocks for its HTTPS exchange.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "solana/keys.hpp"
#include "solana/message.hpp"
#include "wallet/effects.hpp"
#include "wallet/swap/types.hpp"

namespace zazu_wallet::rpc {
struct SolanaRpc;
}

namespace zazu_wallet::swap {

inline constexpr std::string_view kJupiterPublicUrl = "https://lite-api.jup.ag/swap/v1";
inline constexpr std::string_view kJupiterKeyedUrl = "https://api.jup.ag/swap/v1";
inline constexpr std::string_view kRaydiumUrl = "https://transaction-v1.raydium.io";

// Decimals of a mint that the well-known table does not know: read from the
// mint account. The error is the cause.
using DecimalsLookup = std::function<std::expected<std::uint8_t, std::string>(std::string_view mint)>;
// The lookup through an endpoint (rpc::get_mint_decimals, cached).
DecimalsLookup decimals_from(const rpc::SolanaRpc& rpc);

// Checks what a transaction would do to the wallet before it is signed; the
// error is the reason for a refusal (rpc::check_transaction_effect).
using EffectCheck = std::function<std::expected<rpc::EffectCost, std::string>(
    const zazu_solana::VersionedTransaction& tx, const zazu_solana::Pubkey& wallet, const rpc::AllowedEffect& allowed)>;
// The check through an endpoint: simulated there.
EffectCheck effects_from(const rpc::SolanaRpc& rpc);
// The least a swap may bring: `out_amount` less `slippage_bps`, rounded up
// to a whole raw unit and never less than 1 (a swap never binds a minimum of
// nothing).
std::uint64_t minimum_output(std::uint64_t out_amount, std::uint16_t slippage_bps);
// The least a quote binds: the platform's threshold, never less than what
// the slippage it was asked with allows.
std::uint64_t bound_minimum(const SwapQuote& quote);
// What a swap transaction may do: spend at most the quote's input and bring
// at least its minimum output (`bound_minimum`).
rpc::AllowedEffect allowed_by(const SwapQuote& quote);

// How far a quote's expected output may fall below the reference's,
// whatever slippage it was asked with: 2 %.
inline constexpr std::uint16_t kQuoteMarginBps = 200;

// The most slippage a swap may be asked with: 10,000 bps (all of the
// output) or more would accept receiving nothing.
inline constexpr std::uint16_t kMaxSlippageBps = 9'999;

// The independent reference a quote is checked against: the other
// platform's quote for the same pair, amount and slippage, or why there is
// none (that platform unreachable or not quoting the pair).
struct QuoteReference {
  std::optional<SwapQuote> reference;
  std::string unavailable;
};

// A platform's swap transaction that passed the effect check, with what it
// costs the wallet beyond the swap (its fee).
struct CheckedSwap {
  zazu_solana::VersionedTransaction tx;
  rpc::EffectCost cost;
};

struct JupiterClient {
  std::optional<std::string> api_key;
  // Without a key the keyless public service, with one the keyed API.
  std::string public_url = std::string(kJupiterPublicUrl);
  std::string keyed_url = std::string(kJupiterKeyedUrl);
  DecimalsLookup mint_decimals;
  zazu_http::Options http;

  std::expected<SwapQuote, SwapError> quote(std::string_view input_mint, std::string_view output_mint, std::uint64_t amount,
                                            std::uint16_t slippage_bps) const;
  // The unsigned transaction, checked: the wallet pays its fee and is its
  // only signer.
  std::expected<zazu_solana::VersionedTransaction, SwapError> swap_transaction(const SwapQuote& quote,
                                                                               const zazu_solana::Pubkey& wallet) const;
};

struct RaydiumClient {
  std::optional<std::string> api_key;
  std::string base_url = std::string(kRaydiumUrl);
  DecimalsLookup mint_decimals;
  zazu_http::Options http;

  std::expected<SwapQuote, SwapError> quote(std::string_view input_mint, std::string_view output_mint, std::uint64_t amount,
                                            std::uint16_t slippage_bps) const;
  std::expected<zazu_solana::VersionedTransaction, SwapError> swap_transaction(const SwapQuote& quote,
                                                                               const zazu_solana::Pubkey& wallet) const;
};

// 50 -> "0.50"
std::string bps_to_percent(std::uint16_t bps);

struct SwapDispatcher {
  JupiterClient jupiter;
  RaydiumClient raydium;
  // Without it every swap transaction is refused.
  EffectCheck check_effect;

  // Both clients with their keys, the mint decimals read through `rpc` and
  // swap transactions simulated there.
  static SwapDispatcher create(std::optional<std::string> jupiter_api_key, std::optional<std::string> raydium_api_key,
                               const rpc::SolanaRpc& rpc);

  // The preferred platform first (Raydium without a preference), then the
  // other; both failing gives AllPlatformsFailed naming both failures.
  std::expected<SwapQuote, SwapError> quote(std::optional<SwapPlatform> preferred, std::string_view input_mint,
                                            std::string_view output_mint, std::uint64_t amount, std::uint16_t slippage_bps) const;
  // Checks `quote` itself, then against the other platform's quote for the
  // same pair and amount: refused (Refused) when it promises nothing or its
  // own minimum output is 0, when the reference promises nothing, or
  // (naming both figures) when its expected output falls below the
  // reference's by more than kQuoteMarginBps (rounded up to a whole raw
  // unit), whatever its slippage. No reference to be had is no refusal
  // here: the caller decides (`unavailable` says why).
  std::expected<QuoteReference, SwapError> check_reference(const SwapQuote& quote) const;
  // The platform's transaction for the quote, refused ("<Platform> swap
  // transaction refused: ...") when the quote's own threshold is 0 or below
  // what the slippage it was asked with allows, or unless its simulated
  // effect on the wallet matches the quote (bringing at least
  // bound_minimum).
  std::expected<CheckedSwap, SwapError> checked_transaction(const SwapQuote& quote, const zazu_solana::Pubkey& wallet) const;
  std::expected<zazu_solana::VersionedTransaction, SwapError> swap_transaction(const SwapQuote& quote,
                                                                               const zazu_solana::Pubkey& wallet) const;
};

}  // namespace zazu_wallet::swap

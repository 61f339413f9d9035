#pragma once
// Records shared by the swap clients and the token look-ups: the platforms,
// the normalised quote and the one error type with its user-visible texts.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zazu_wallet::swap {

enum class SwapPlatform { Jupiter, Raydium };

// "Jupiter", "Raydium": what users see.
std::string_view display_name(SwapPlatform p);
// "jupiter", "raydium": the quote's `platform` text.
std::string_view platform_text(SwapPlatform p);

struct SwapQuote {
  std::string platform;  // "jupiter" or "raydium"
  std::string input_mint;
  std::string output_mint;
  std::uint64_t in_amount = 0;
  std::uint64_t out_amount = 0;
  std::uint64_t min_out_amount = 0;  // the platform's own threshold
  // The slippage the quote was asked with.
  std::uint16_t slippage_bps = 0;
  std::string price_impact;
  std::string route_label;
  nlohmann::json raw_response;
  std::uint16_t platform_fee_bps = 0;
  std::uint8_t input_decimals = 0;
  std::uint8_t output_decimals = 0;
};

struct SwapError {
  enum class Kind {
    Http,
    NoRoute,
    QuoteExpired,
    Deserialize,
    Signing,
    SlippageExceeded,
    PlatformNotConfigured,
    AllPlatformsFailed,
    AmbiguousSymbol,
    UnknownToken,
    Refused,  // the answer was read and refused by a check: the reason alone
  };
  Kind kind;
  std::string detail;  // empty for the variants that carry nothing

  static SwapError http(std::string t) { return {Kind::Http, std::move(t)}; }
  static SwapError no_route() { return {Kind::NoRoute, {}}; }
  static SwapError deserialize(std::string t) { return {Kind::Deserialize, std::move(t)}; }
  static SwapError platform_not_configured(std::string t) { return {Kind::PlatformNotConfigured, std::move(t)}; }
  static SwapError all_platforms_failed(std::string t) { return {Kind::AllPlatformsFailed, std::move(t)}; }
  static SwapError ambiguous_symbol(std::string t) { return {Kind::AmbiguousSymbol, std::move(t)}; }
  static SwapError unknown_token(std::string t) { return {Kind::UnknownToken, std::move(t)}; }
  static SwapError refused(std::string t) { return {Kind::Refused, std::move(t)}; }

  // The user-visible text.
  std::string text() const;
  friend bool operator==(const SwapError&, const SwapError&) = default;
};

}  // namespace zazu_wallet::swap

/*
 * Supplies the wording for swap platforms and swap errors. SwapError::text picks a fixed phrase by
 * kind and, where the phrase calls for it, joins on the error's own detail.
 */
#include "wallet/swap/types.hpp"

namespace zazu_wallet::swap {

namespace texts {
// The phrases that take a detail end in a colon and a space because text() appends it directly.
inline constexpr std::string_view kHttp = "HTTP request failed: ";
inline constexpr std::string_view kNoRoute = "no route found for this token pair";
inline constexpr std::string_view kQuoteExpired = "quote has expired";
inline constexpr std::string_view kDeserialize = "failed to deserialize transaction: ";
inline constexpr std::string_view kSigning = "signing failed: ";
inline constexpr std::string_view kSlippage = "slippage exceeded";
inline constexpr std::string_view kNotConfigured = "platform not configured: ";
inline constexpr std::string_view kAllFailed = "all platforms failed: ";
inline constexpr std::string_view kAmbiguousOpen = "ambiguous symbol '";
inline constexpr std::string_view kAmbiguousClose = "': multiple tokens match";
inline constexpr std::string_view kUnknown = "unknown symbol or mint: ";
}  // namespace texts

// Every value other than Jupiter reads as Raydium, here and in platform_text, so a further
// platform needs its own branch in both.
std::string_view display_name(SwapPlatform p) { return p == SwapPlatform::Jupiter ? "Jupiter" : "Raydium"; }
std::string_view platform_text(SwapPlatform p) { return p == SwapPlatform::Jupiter ? "jupiter" : "raydium"; }

std::string SwapError::text() const {
  using namespace texts;
  switch (kind) {
    case Kind::Http: return std::string(kHttp) + detail;
    // This kind, like QuoteExpired and SlippageExceeded, has a complete phrase; any detail set on
    // the error is not shown.
    case Kind::NoRoute: return std::string(kNoRoute);
    case Kind::QuoteExpired: return std::string(kQuoteExpired);
    case Kind::Deserialize: return std::string(kDeserialize) + detail;
    case Kind::Signing: return std::string(kSigning) + detail;
    case Kind::SlippageExceeded: return std::string(kSlippage);
    case Kind::PlatformNotConfigured: return std::string(kNotConfigured) + detail;
    case Kind::AllPlatformsFailed: return std::string(kAllFailed) + detail;
    // The detail goes between the two halves: "ABC" gives "ambiguous symbol 'ABC': multiple tokens
    // match".
    case Kind::AmbiguousSymbol: return std::string(kAmbiguousOpen) + detail + std::string(kAmbiguousClose);
    case Kind::UnknownToken: return std::string(kUnknown) + detail;
    // A refusal gets no prefix, so its detail must already read as a whole message.
    case Kind::Refused: return detail;
  }
  // Reached only when `kind` matches none of the cases; without it such a value would run off the
  // end of the function.
  return detail;
}

}  // namespace zazu_wallet::swap
